// The list entry (FILE:LIST) as a witness: the writer makes it of every
// file's name, stamp and size, and a reader compares each file it decodes
// with it. The walk (backup/entry_cursor.h) keeps one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive_reader.h"

namespace bv {

// Keeps the first `cap` bytes it is given (the list entry's text), and
// counts them all.
class TextSink final : public DataSink {
 public:
  explicit TextSink(std::size_t cap) : cap_(cap) {}
  bool Write(const std::uint8_t* data, std::int32_t count) override {
    const auto n = std::min(static_cast<std::size_t>(count), cap_ - std::min(cap_, text.size()));
    text.append(reinterpret_cast<const char*>(data), n);
    written += count;
    return true;
  }
  std::string text;
  std::int64_t written = 0;

 private:
  std::size_t cap_;
};

// The list entry (FILE:LIST), which the writer makes of every file's name,
// stamp and size, "name<TAB>stamp=size<CR><LF>" each. It is outside input like
// the rest of the archive and is never trusted: decoding decides, and the
// list is only compared with what decoding found.
//
// What it costs is bounded by its text, never by what the text claims: the
// text is kept as it came (at most kMaxBytes) with an index of 16 bytes a
// line, and text and index together stay within kMaxBytes; a longer list is
// not compared, and says so.
class FileList {
 public:
  static constexpr std::size_t kMaxBytes = 64u << 20;

  // Where the list entry's data is decoded to: the text is kept (at most
  // kMaxBytes) for Parse, and every byte counted.
  DataSink& Text() { return collected_; }
  std::int64_t TextBytes() const { return collected_.written; }
  // Parses the text decoded into Text(), once it is whole. Returns "" when
  // every line parsed, else what is wrong with it (a list longer than
  // kMaxBytes among them); a list that did not parse whole is compared with
  // nothing.
  std::string Parse();
  bool Present() const { return present_; }
  // Whether it parsed whole, and so witnesses.
  bool Usable() const { return usable_; }

  // "" when `name` decoded to `size` bytes and carries `stamp` as its line
  // says (each line answers once, in the order of the list); else why not.
  std::string Compare(std::string_view name, std::int32_t stamp, std::int64_t size);

  // Marks the first line of `name` that no file answered yet as answered,
  // without comparing: its entry was not decoded whole.
  void Answer(std::string_view name);

  // Calls `each` with the name of every line that no file answered, in the
  // order of the list.
  void ForEachUnanswered(const std::function<void(std::string_view)>& each) const;

 private:
  struct Line {
    std::uint64_t hash;  // of the name
    std::uint32_t at;    // where the line starts in text_
    std::uint32_t order;
  };
  std::string_view NameAt(std::uint32_t at) const;
  // The first line of `name` no file answered yet, marked answered; null
  // when there is none.
  const Line* TakeLine(std::string_view name);
  bool ParseLine(std::string_view line, std::int32_t& stamp, std::int64_t& size) const;

  // Parses `text`; `whole` false when it was longer than kMaxBytes.
  std::string Parse(std::string text, bool whole);

  TextSink collected_{kMaxBytes + 1};
  bool present_ = false;
  bool usable_ = false;
  std::string text_;
  std::vector<Line> lines_;            // by hash, then order
  std::vector<bool> answered_;         // by order
  std::vector<std::uint32_t> starts_;  // by order: where each line starts
};

}  // namespace bv
