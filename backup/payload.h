// Finding the archive that an installer carries after its program image.
//
// An installer is a program image, the archive, and a four-byte trailer: the
// archive's offset from the start of the file, 32-bit little-endian, in the
// file's last four bytes. This is the one place that reads the trailer; the
// installer itself, the command-line tool, the tests and programs built
// against the installed library all use it (FindArchive, for a file that
// may be either an archive or an installer).
#pragma once

#include <cstdint>

#include "platform/classes.h"

namespace bv {

struct Payload {
  std::int64_t offset = 0;  // where the archive starts
  std::int64_t end = 0;     // where it must end: the trailer's first byte
  bool signedFile = false;  // a certificate table follows the trailer
  bool installer = false;   // FindArchive: the archive follows a program image
};

enum class PayloadResult : std::uint8_t {
  kOk,
  kNoTrailer,   // the file is too short to hold a trailer, or cannot be read
  kOutOfRange,  // the trailer points outside the space between image and trailer
};

// Reads the trailer of `file` (in its last four bytes or, for a signed file
// whose certificate table ends it, the last four before that table and its
// zero padding) and checks that the archive it points at starts
// after the program image (after the end of the last section of a PE image;
// after the "MZ" mark when the file has no PE headers) and at or before the
// trailer. `payload.offset` holds the trailer's value whenever one could be
// read, also for kOutOfRange. Moves the stream's position.
[[nodiscard]] PayloadResult LocatePayload(TStream& file, Payload& payload);

// Where the archive in `file` begins, whatever the user named. An installer
// (a PE image, IsPeImage) carries it where its trailer says: LocatePayload,
// whose result this returns, with `payload.installer` set even when the
// trailer cannot be used. Any other file is taken for an archive from its
// first byte: kOk, `payload.offset` 0, `payload.end` the file's size (-1
// when the stream cannot tell it). On kOk the stream is left at the
// archive's first byte, ready for TBackupFile::RestoreFromStream or an
// ArchiveReader, and an installer's `payload.end` is what
// TBackupFile::SetArchiveEnd takes. A program with no archive attached, or
// an installer cut short, is kNoTrailer or kOutOfRange: never taken for an
// archive. Raises only what the stream raises when it is positioned.
[[nodiscard]] PayloadResult FindArchive(TStream& file, Payload& payload);

// Whether `file` is a PE image: the "MZ" mark, and at the offset its DOS
// header gives (e_lfanew, at 0x3C) the signature "PE\0\0". Two bytes alone
// prove nothing: an archive may begin with them. Moves the stream's position.
bool IsPeImage(TStream& file);

// The end of the program image in `file`: the end of its furthest section
// for a PE image, 2 (just the "MZ" mark) for other files that start with it,
// 0 for any other file.
std::int64_t ProgramImageEnd(TStream& file);

}  // namespace bv
