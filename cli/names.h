// Stored names and the code page they are written in.
//
// An archive made on Windows stores names as bytes in that system's ANSI code
// page (most often Windows-1252). On POSIX the tool reads them through the
// code page named by --names-encoding (default windows-1252) into UTF-8 when
// it lists or extracts, and writes UTF-8 names back into that code page when
// it packs; "raw" keeps the bytes as they are. On Windows the tool, like the
// installer, uses names as ANSI bytes: the option is checked and otherwise
// has no effect.
//
// A name is converted one component at a time, between the separators '\'
// and '/' as the restore splits them, so that a converted character can
// never become a separator (a component that would convert into one is
// refused) and the name the safety rules judge (backup/safepath.h) is the
// final one. Only code pages that keep ASCII as it is are accepted: the drive
// prefix, the separators and the record names of the format are ASCII.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backup/safepath.h"

namespace bv::cli {

class NameCodec {
 public:
  // The code page's default, and the name that keeps bytes as they are.
  static constexpr std::string_view kDefault = "windows-1252";
  static constexpr std::string_view kRaw = "raw";

  // A codec that keeps names as they are.
  NameCodec();
  ~NameCodec();
  NameCodec(NameCodec&&) noexcept;
  NameCodec& operator=(NameCodec&&) noexcept;

  // The codec for `name` (a code page the system's iconv knows, or "raw").
  // Returns false with `why` for a name the system does not convert, one
  // that carries iconv's "//" suffixes (they would make conversion lossy),
  // or a code page that changes ASCII.
  static bool Open(std::string_view name, NameCodec& codec, std::string& why);

  // Whether names are kept as stored.
  bool Raw() const { return !impl_; }
  // The bytes that begin a two-byte character in the code page, which cut a
  // stored name as the installer does on a system whose code page it is
  // (JudgeInstalled): on Windows the system's own (names are ANSI bytes
  // there); on POSIX those of a code page whose characters are one or two
  // bytes, as this system's tables have them, and the bytes from 0x81 to
  // 0xFE that are no character alone (none for "raw", UTF-8 or another code
  // page of longer characters, as Windows has none for them either). Exact
  // for the names that read as text in the code page.
  const LeadBytes& Lead() const { return lead_; }
  // The name it was opened with.
  const std::string& Name() const { return name_; }

  // Stored bytes to UTF-8 (`out`), component by component; false with `why`
  // when a component does not convert or would convert into a separator.
  bool ToUtf8(std::string_view stored, std::string& out, std::string& why) const;
  // UTF-8 to the code page, the same way; false also when the result would
  // not read back to the same text.
  bool FromUtf8(std::string_view utf8, std::string& out, std::string& why) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string name_{kRaw};
  LeadBytes lead_;
};

// A file name's key for comparing names as a Windows folder does, letter
// case aside: `stored` (a name without folders, in the code page of
// `codec`) read as characters, each folded by Unicode's simple case folding
// for the letters of the scripts the Windows code pages hold (Latin, Greek,
// Cyrillic, full-width Latin). A byte that does not convert stands for
// itself, apart from every character.
std::u32string FoldedFileName(const NameCodec& codec, std::string_view stored);

// Simple case folding of one character (the scripts above; any other
// character is its own fold).
char32_t FoldCase(char32_t c);

// A stored name as this system sees it.
struct MemberName {
  std::string path;  // after the drive prefix, converted (separators as stored)
  bool converted = true;
  std::string why;  // when not converted: why; `path` then holds the bytes as stored
};

// The part of a stored name after its drive prefix ("d:\"), which the
// restore places under the destination, read through `codec`.
MemberName ReadMemberName(const NameCodec& codec, std::string_view stored);

// The part after the drive prefix, as stored.
std::string_view StoredPath(std::string_view stored);

// The whole stored name as read: its drive prefix as stored and the rest
// converted, or the bytes as stored when the rest does not convert.
std::string StoredNameAsRead(std::string_view stored, const MemberName& member);

}  // namespace bv::cli
