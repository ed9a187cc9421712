/*
 * Turns the list entry's decoded text into a lookup by name and ticks off its lines as files are
 * reported. Parse checks every line before it builds the index and sets usable_ last; while that
 * is false, Compare, Answer and ForEachUnanswered do nothing. Compare and Answer both spend a line
 * through TakeLine, which marks it in answered_, so ForEachUnanswered tells what is absent only
 * once the last file has been reported.
 */
#include "backup/file_list.h"

#include <charconv>

#include "backup/name_hash.h"

namespace bv {
namespace {

template <typename T>
bool ParseNumber(std::string_view s, T& value) {
  // The number must fill `s` and fit T: "12x", an empty text and a value out of range all fail.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool FileList::ParseLine(std::string_view line, std::int32_t& stamp, std::int64_t& size) const {
  // The last tab and the last '=' count, so a name may hold either: for the name "x=1", a tab,
  // then "5=10", the stamp is 5 and the size 10.
  const std::size_t tab = line.rfind('\t');
  const std::size_t eq = line.rfind('=');
  return tab != std::string_view::npos && eq != std::string_view::npos && eq > tab &&
         ParseNumber(line.substr(tab + 1, eq - tab - 1), stamp) &&
         ParseNumber(line.substr(eq + 1), size);
}

std::string_view FileList::NameAt(std::uint32_t at) const {
  std::string_view line(text_);
  line.remove_prefix(at);
  line = line.substr(0, line.find("\r\n"));
  return line.substr(0, line.rfind('\t'));
}

std::string FileList::Parse() {
  // The sink keeps at most one byte past the limit but counts them all, so the count shows a list
  // that is too long.
  const bool whole = collected_.written <= static_cast<std::int64_t>(kMaxBytes);
  return Parse(std::move(collected_.text), whole);
}

std::string FileList::Parse(std::string text, bool whole) {
  present_ = true;
  usable_ = false;
  lines_.clear();
  starts_.clear();
  answered_.clear();
  text_.clear();
  if (!whole) return "the file list is too long to compare with";
  text_ = std::move(text);
  std::string_view rest(text_);
  std::size_t n = 0;
  while (!rest.empty()) {
    // Counted before the check below, so that the line's own index cost is in the sum.
    ++n;
    // Text and index within the bound, whatever the count of lines.
    if (text_.size() + n * (sizeof(Line) + sizeof(std::uint32_t)) > kMaxBytes) {
      text_.clear();
      starts_.clear();
      return "the file list is too long to compare with";
    }
    const std::size_t eol = rest.find("\r\n");
    if (eol == std::string_view::npos) {
      text_.clear();
      starts_.clear();
      return "line " + std::to_string(n) + " of the file list is cut off";
    }
    std::int32_t stamp = 0;
    std::int64_t size = 0;
    if (!ParseLine(rest.substr(0, eol), stamp, size)) {
      text_.clear();
      starts_.clear();
      return "line " + std::to_string(n) + " of the file list cannot be read";
    }
    // The offset fits 32 bits because the text is at most kMaxBytes, 64 MiB.
    starts_.push_back(static_cast<std::uint32_t>(rest.data() - text_.data()));
    rest.remove_prefix(eol + 2);
  }
  lines_.reserve(starts_.size());
  for (std::uint32_t i = 0; i < starts_.size(); ++i) {
    lines_.push_back({NameHash(NameAt(starts_[i])), starts_[i], i});
  }
  // TakeLine's binary search needs the order by hash; the order within a hash makes repeated names
  // answer from first to last.
  std::sort(lines_.begin(), lines_.end(), [](const Line& a, const Line& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
  });
  answered_.assign(starts_.size(), false);
  // An empty text gets here too: it is usable with no lines, and Compare then finds no file
  // listed.
  usable_ = true;
  return {};
}

const FileList::Line* FileList::TakeLine(std::string_view name) {
  const std::uint64_t h = NameHash(name);
  auto it = std::lower_bound(lines_.begin(), lines_.end(), h,
                             [](const Line& l, std::uint64_t v) { return l.hash < v; });
  for (; it != lines_.end() && it->hash == h; ++it) {
    // Different names can share a hash, so the name itself decides. With two lines for one name,
    // the first two calls take one each and a third gets null.
    if (answered_[it->order] || NameAt(it->at) != name) continue;
    answered_[it->order] = true;
    return &*it;
  }
  return nullptr;
}

std::string FileList::Compare(std::string_view name, std::int32_t stamp, std::int64_t size) {
  if (!usable_) return {};
  // The line is spent even if size or date differ below, so a contradicted file is not also
  // reported as unanswered.
  const Line* taken = TakeLine(name);
  if (!taken) return "not in the archive's file list";
  std::string_view line(text_);
  line.remove_prefix(taken->at);
  std::int32_t listedStamp = 0;
  std::int64_t listedSize = 0;
  // The result needs no check: Parse accepted this same line before usable_ was set.
  ParseLine(line.substr(0, line.find("\r\n")), listedStamp, listedSize);
  std::string why;
  if (listedSize != size) {
    why = "decoded to " + std::to_string(size) + " bytes; the file list says " +
          std::to_string(listedSize);
  }
  if (listedStamp != stamp) {
    if (!why.empty()) why += "; ";
    why += "its date differs from the file list's";
  }
  return why;
}

void FileList::Answer(std::string_view name) {
  if (usable_) TakeLine(name);
}

void FileList::ForEachUnanswered(const std::function<void(std::string_view)>& each) const {
  if (!usable_) return;
  for (std::uint32_t i = 0; i < starts_.size(); ++i) {
    if (!answered_[i]) each(NameAt(starts_[i]));
  }
}

}  // namespace bv
