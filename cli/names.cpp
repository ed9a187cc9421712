#include "cli/names.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <utility>

#include "backup/safepath.h"
#include "cli/printable.h"
#include "cli/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace bv::cli {

#ifdef _WIN32

// The Windows tool uses names as ANSI bytes, as the installer does; the
// option is only checked to name a code page Windows knows.
struct NameCodec::Impl {};

bool NameCodec::Open(std::string_view name, NameCodec& codec, std::string& why) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  codec = NameCodec();
  codec.name_ = std::string(name);
  codec.lead_ = LeadBytes::Of([](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; });
  if (lower == kRaw) return true;
  std::string_view digits = lower;
  if (lower == "utf-8" || lower == "utf8") return true;
  for (std::string_view prefix : {"windows-", "cp"}) {
    if (digits.starts_with(prefix)) digits.remove_prefix(prefix.size());
  }
  UINT page = 0;
  bool number = !digits.empty() && digits.size() <= 5;
  for (const char c : digits) {
    if (c < '0' || c > '9') number = false;
    page = page * 10 + static_cast<UINT>(c - '0');
  }
  if (number && IsValidCodePage(page)) return true;
  why = Quote(name) + " is not a code page Windows knows (e.g. windows-1252, cp437)";
  return false;
}

bool NameCodec::ToUtf8(std::string_view stored, std::string& out, std::string&) const {
  out.assign(stored);
  return true;
}

bool NameCodec::FromUtf8(std::string_view utf8, std::string& out, std::string&) const {
  out.assign(utf8);
  return true;
}

#else

// Two conversion descriptors, one each way. iconv keeps shift state between
// calls; every conversion starts from the initial state.
struct NameCodec::Impl {
  iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
  iconv_t fromUtf8 = reinterpret_cast<iconv_t>(-1);
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (toUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8);
    if (fromUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8);
  }

  // One component, whole; false when any byte does not convert (or the
  // input ends inside a character).
  static bool Convert(iconv_t cd, std::string_view in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string buf(in.size() * 4 + 16, '\0');
    // iconv's interface takes a non-const input pointer; it does not write
    // through it.
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = buf.data();
    std::size_t dstLeft = buf.size();
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return false;
    // A stateful code page ends with a shift back to its initial state.
    if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) return false;
    out.append(buf.data(), buf.size() - dstLeft);
    return true;
  }

  // Converts `in` component by component: the separators stay, and no
  // component may gain one.
  static bool ConvertPath(iconv_t cd, std::string_view in, std::string& out, std::string& why,
                          std::string_view from, std::string_view to) {
    out.clear();
    if (std::all_of(in.begin(), in.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      out.assign(in);
      return true;
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t end = start;
      while (end < in.size() && !IsSeparator(in[end])) ++end;
      const std::string_view part = in.substr(start, end - start);
      const std::size_t before = out.size();
      if (!Convert(cd, part, out)) {
        why =
            Quote(part) + " does not convert from " + std::string(from) + " to " + std::string(to);
        return false;
      }
      if (std::any_of(out.begin() + static_cast<std::ptrdiff_t>(before), out.end(), IsSeparator)) {
        why = Quote(part) + " would convert into a path separator";
        return false;
      }
      if (end == in.size()) return true;
      out.push_back(in[end]);
      start = end + 1;
    }
  }

  static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

  // What `bytes` read alone are: whole characters, the start of one, or no
  // text in the code page.
  enum class Read : unsigned char { kWhole, kStart, kInvalid };
  static Read ReadAlone(iconv_t cd, std::string_view bytes) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(bytes.data());
    std::size_t srcLeft = bytes.size();
    char buf[16];
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) {
      return Read::kWhole;
    }
    return errno == EINVAL ? Read::kStart : Read::kInvalid;
  }

  // The lead bytes of a code page of one- and two-byte characters: the bytes
  // that alone start a character which any second byte ends, and with them
  // the bytes from 0x81 to 0xFE that are no character alone (Windows counts
  // its user-defined ranges as lead bytes where this system has no
  // characters; the names that read as text never start a character with
  // one). A code page with longer characters (UTF-8, GB18030) has none, as
  // on Windows.
  static LeadBytes LeadsOf(iconv_t cd) {
    LeadBytes lead;
    bool any = false;
    for (int b = 0x80; b <= 0xFF; ++b) {
      const char first = static_cast<char>(b);
      if (ReadAlone(cd, std::string_view(&first, 1)) != Read::kStart) continue;
      for (int t = 0; t <= 0xFF; ++t) {
        const char pair[2] = {first, static_cast<char>(t)};
        if (ReadAlone(cd, std::string_view(pair, 2)) == Read::kStart) return {};
      }
      lead.Set(static_cast<unsigned char>(b));
      any = true;
    }
    for (int b = 0x81; any && b <= 0xFE; ++b) {
      const char alone = static_cast<char>(b);
      if (ReadAlone(cd, std::string_view(&alone, 1)) == Read::kInvalid) {
        lead.Set(static_cast<unsigned char>(b));
      }
    }
    return lead;
  }
};

bool NameCodec::Open(std::string_view name, NameCodec& codec, std::string& why) {
  codec = NameCodec();
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == kRaw) return true;
  const std::string quoted = Quote(name);
  // "//TRANSLIT" and "//IGNORE" would change or drop characters in silence.
  if (name.empty() || name.find('/') != std::string_view::npos) {
    why = quoted + " is not a code page name (such as windows-1252, cp437 or cp932)";
    return false;
  }
  auto impl = std::make_unique<Impl>();
  const std::string cp(name);
  impl->toUtf8 = iconv_open("UTF-8", cp.c_str());
  impl->fromUtf8 = iconv_open(cp.c_str(), "UTF-8");
  if (impl->toUtf8 == reinterpret_cast<iconv_t>(-1) ||
      impl->fromUtf8 == reinterpret_cast<iconv_t>(-1)) {
    why = quoted + " is not a code page this system converts (see iconv -l)";
    return false;
  }
  // Every ASCII character must stay itself both ways: the drive prefix,
  // separators and record names are ASCII, and names that are ASCII are not
  // converted at all.
  std::string ascii;
  for (int c = 1; c < 0x80; ++c) ascii.push_back(static_cast<char>(c));
  std::string there, back;
  if (!Impl::Convert(impl->toUtf8, ascii, there) || there != ascii ||
      !Impl::Convert(impl->fromUtf8, ascii, back) || back != ascii) {
    why = quoted + " changes ASCII characters; stored names need a code page that keeps them";
    return false;
  }
  codec.lead_ = Impl::LeadsOf(impl->toUtf8);
  codec.impl_ = std::move(impl);
  codec.name_ = std::string(name);
  return true;
}

bool NameCodec::ToUtf8(std::string_view stored, std::string& out, std::string& why) const {
  if (!impl_) {
    out.assign(stored);
    return true;
  }
  return Impl::ConvertPath(impl_->toUtf8, stored, out, why, name_, "UTF-8");
}

bool NameCodec::FromUtf8(std::string_view utf8, std::string& out, std::string& why) const {
  if (!impl_) {
    out.assign(utf8);
    return true;
  }
  if (!Impl::ConvertPath(impl_->fromUtf8, utf8, out, why, "UTF-8", name_)) return false;
  // What is stored must read back as what was given: no best-fit mapping.
  std::string back, ignored;
  if (!Impl::ConvertPath(impl_->toUtf8, out, back, ignored, name_, "UTF-8") || back != utf8) {
    why = Quote(utf8) + " does not read back the same from " + name_;
    return false;
  }
  return true;
}

#endif

NameCodec::NameCodec() = default;
NameCodec::~NameCodec() = default;
NameCodec::NameCodec(NameCodec&&) noexcept = default;
NameCodec& NameCodec::operator=(NameCodec&&) noexcept = default;

std::string_view StoredPath(std::string_view stored) {
  // Without a drive prefix the first three characters are the name's own:
  // patterns see, and messages show, the whole of it.
  return HasDrivePrefix(stored) ? StoredRemainder(stored) : stored;
}

char32_t FoldCase(char32_t c) {
  // Runs of pairs, the capital at an even (true) or odd code point, each
  // folding to the one after it.
  const auto pairs = [c](char32_t first, char32_t last, bool even) {
    return c >= first && c <= last && ((c % 2 == 0) == even);
  };
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A)) {
    return c + 32;
  }
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38E || c == 0x38F) return c + 63;
  switch (c) {
    case 0x178:
      return 0xFF;
    case 0x17F:
      return 's';
    case 0x191:
      return 0x192;
    case 0x386:
      return 0x3AC;
    case 0x38C:
      return 0x3CC;
    case 0x3C2:
      return 0x3C3;
    case 0x4C0:
      return 0x4CF;
    case 0x1E9E:
      return 0xDF;
    default:
      break;
  }
  // U+0130 and U+0131, the Turkish dotted and dotless I, have no simple
  // folding: each is a name of its own.
  if (pairs(0x100, 0x12F, true) || pairs(0x132, 0x137, true) || pairs(0x139, 0x148, false) ||
      pairs(0x14A, 0x177, true) || pairs(0x179, 0x17E, false) || c == 0x1A0 || c == 0x1AF ||
      pairs(0x1CD, 0x1DC, false) || pairs(0x1DE, 0x1EF, true) || pairs(0x1F8, 0x21F, true) ||
      pairs(0x460, 0x481, true) || pairs(0x48A, 0x4BF, true) || pairs(0x4C1, 0x4CE, false) ||
      pairs(0x4D0, 0x52F, true) || pairs(0x1E00, 0x1E95, true) || pairs(0x1EA0, 0x1EFF, true)) {
    return c + 1;
  }
  return c;
}

std::u32string FoldedFileName(const NameCodec& codec, std::string_view stored) {
  // A byte that is no character is kept apart from every character.
  constexpr char32_t kByte = 0x110000;
  std::u32string key;
#ifdef _WIN32
  // Names are ANSI bytes here, as the installer reads them.
  (void)codec;
  const int n = stored.empty() ? 0
                               : MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                                                     static_cast<int>(stored.size()), nullptr, 0);
  if (n > 0) {
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, stored.data(),
                        static_cast<int>(stored.size()), wide.data(), n);
    for (const wchar_t w : wide) key.push_back(FoldCase(static_cast<char32_t>(w)));
    return key;
  }
  for (const char c : stored) key.push_back(kByte + static_cast<unsigned char>(c));
  return key;
#else
  std::string utf8, why;
  // Raw names are read as UTF-8 where they are; so is a name that does not
  // convert, each byte that is no character standing for itself.
  if (codec.Raw() || !codec.ToUtf8(stored, utf8, why)) utf8.assign(stored);
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Char ch = DecodeUtf8(utf8, at);
    key.push_back(ch.valid ? FoldCase(ch.cp) : kByte + ch.cp);
    at += ch.size;
  }
  return key;
#endif
}

std::string StoredNameAsRead(std::string_view stored, const MemberName& member) {
  if (!member.converted) return std::string(stored);
  std::string name(stored.substr(0, stored.size() - StoredPath(stored).size()));
  return name + member.path;
}

MemberName ReadMemberName(const NameCodec& codec, std::string_view stored) {
  MemberName m;
  const std::string_view rest = StoredPath(stored);
  if (!codec.ToUtf8(rest, m.path, m.why)) {
    m.converted = false;
    m.path.assign(rest);
  }
  return m;
}

}  // namespace bv::cli
