// Decoding entries without writing them: what `list` and `test` do with an
// archive's data to learn its sizes and find its damage.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/entry_cursor.h"

namespace bv::cli {

// Counts the bytes it is given, and tells `onWrite` about each batch.
class CountingSink final : public DataSink {
 public:
  bool Write(const std::uint8_t*, std::int32_t count) override {
    written += count;
    if (onWrite) onWrite(count);
    return true;
  }
  std::int64_t written = 0;
  std::function<void(std::int32_t)> onWrite;
};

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

// How many of the chunks decoded carried a checksum (deflate) and how many
// did not (stored, LZRW1KH), and which framing the data had.
struct ChunkChecks {
  std::int64_t checked = 0;
  std::int64_t unchecked = 0;
  bool ec2 = false;  // an EC2 chunk or end mark was seen
  bool ecs = false;  // an ECS block was seen
  // Every chunk was checked, and there was at least one.
  bool Verified() const { return checked > 0 && unchecked == 0; }
  // The method the data was written with, as pack names it: "deflate" when
  // any chunk was deflated, "store" for EC2 data with none, "lzrw1kh" for
  // ECS data. An EC2 stream always ends with an end mark, so data with no
  // chunk at all is an empty ECS stream.
  const char* Method() const {
    if (ecs || !ec2) return "lzrw1kh";
    return checked > 0 ? "deflate" : "store";
  }
};

// Decodes the cursor's current entry into `sink`, its continuations in later
// volumes included. A damaged chunk sets `damaged` and ends the decode as
// kStopped, or, with `goOn`, decodes on to the entry's end (its framing is
// intact), so that the walk can go on with the next entry. Once `stop`
// (when given) is non-zero, the decode ends after the chunk in hand, as
// kStopped. `checks`, when given, counts the chunks by whether they carried
// a checksum.
[[nodiscard]] Step DecodeInto(EntryCursor& cursor, DataSink& sink, bool& damaged,
                              const volatile std::sig_atomic_t* stop = nullptr,
                              ChunkChecks* checks = nullptr, bool goOn = false);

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

  // "" when `name` decoded to `size` bytes and carries `stamp` as its line
  // says (each line answers once, in the order of the list); else why not.
  std::string Compare(std::string_view name, std::int32_t stamp, std::int64_t size);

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

}  // namespace bv::cli
