// Text, path and date routines shared by both systems; the file-system half
// lives in files_posix.cpp and files_win32.cpp.
#include "platform/sysutils.h"

#include <charconv>
#include <cstddef>
#include <system_error>

namespace bv {

// Works in one pass over `fmt`; the text of `arg` is appended without being scanned, so percent
// signs inside it come through unchanged. A later "%s", an unknown pair or a lone '%' at the end
// is copied as it stands: "%s of %s, 5%%" with "a" gives "a of %s, 5%".
std::string Format(std::string_view fmt, std::string_view arg) {
  std::string out;
  out.reserve(fmt.size() + arg.size());
  bool used = false;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (fmt[i + 1] == 's' && !used) {
        out += arg;
        used = true;
        ++i;
        continue;
      }
    }
    out += fmt[i];
  }
  return out;
}

std::int32_t StrToInt(std::string_view text) {
  auto fail = [&]() -> EConvertError {
    // Appended piece by piece: GCC 12 warns falsely about operator+ here.
    std::string msg(1, '\'');
    msg.append(text);
    msg.append("' is not a valid integer value");
    return EConvertError(std::move(msg));
  };
  // from_chars takes a '-' but not a '+'; the '+' is ours to skip, and a
  // second sign after it must still fail ("+-5").
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') throw fail();
  }
  std::int32_t value = 0;
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  // The error covers empty text and overflow such as "2147483648"; the end check covers leftovers,
  // since "12x" parses as 12 and stops at the 'x'.
  if (error != std::errc{} || stop != end) throw fail();
  return value;
}

namespace {

// Index of the last separator or colon, or npos.
std::size_t LastDelimiter(std::string_view path) {
  // The test reads `i` before the decrement, so index 0 is still examined and the unsigned counter
  // ends the loop without wrapping into it.
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsPathDelimiter(path[i]) || path[i] == ':') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string ExtractFileDir(std::string_view path) {
  std::size_t i = LastDelimiter(path);
  if (i == std::string_view::npos) return {};
  // In "C:\a" the separator at 2 follows the colon, so three characters stay: "C:\" is the root,
  // while "C:" would mean the drive's current folder.
  if (i > 0 && IsPathDelimiter(path[i]) && !IsPathDelimiter(path[i - 1]) && path[i - 1] != ':') {
    return std::string(path.substr(0, i));
  }
  return std::string(path.substr(0, i + 1));
}

std::string ExtractFileName(std::string_view path) {
  std::size_t i = LastDelimiter(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::size_t delim = LastDelimiter(path);
  std::size_t dot = path.rfind('.');
  std::string out(path);
  // A dot in a folder name is no extension: "a.b\c" has its dot at 1 and its separator at 3, so
  // `ext` is appended to the whole path.
  if (dot != std::string_view::npos && (delim == std::string_view::npos || dot > delim)) {
    out.resize(dot);
  }
  out += ext;
  return out;
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !IsPathDelimiter(out.back())) out += '\\';
  return out;
}

bool DecodeDosStamp(std::int32_t stamp, DosDateTime* out) {
  // Unsigned, so that the shift brings in zeros: stamps from 2044 on have the top bit set and are
  // negative as signed numbers.
  const auto u = static_cast<std::uint32_t>(stamp);
  DosDateTime dt{static_cast<int>(u >> 25) + 1980, static_cast<int>((u >> 21) & 15),
                 static_cast<int>((u >> 16) & 31), static_cast<int>((u >> 11) & 31),
                 static_cast<int>((u >> 5) & 63),  static_cast<int>(u & 31) * 2};
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table. This also rejects -1, the failure value of
  // EncodeDosStamp, whose month bits read 15.
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > kDays[dt.month - 1]) return false;
  const bool leap = (dt.year % 4 == 0 && dt.year % 100 != 0) || dt.year % 400 == 0;
  if (dt.month == 2 && dt.day == 29 && !leap) return false;
  // Five bits of doubled seconds reach 62, so 60 and 62 are refused here.
  if (dt.hour > 23 || dt.minute > 59 || dt.second > 59) return false;
  *out = dt;
  return true;
}

// Only the year is checked; the other fields must be in range, as a larger value would run into
// its neighbour's bits. Odd seconds round down: 59 is stored as 29 and decodes to 58.
std::int32_t EncodeDosStamp(const DosDateTime& dt) {
  if (dt.year < 1980 || dt.year > 2107) return -1;
  const std::uint32_t u =
      static_cast<std::uint32_t>(dt.year - 1980) << 25 |
      static_cast<std::uint32_t>(dt.month) << 21 | static_cast<std::uint32_t>(dt.day) << 16 |
      static_cast<std::uint32_t>(dt.hour) << 11 | static_cast<std::uint32_t>(dt.minute) << 5 |
      static_cast<std::uint32_t>(dt.second / 2);
  return static_cast<std::int32_t>(u);
}

}  // namespace bv
