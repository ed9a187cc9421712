// Archive writer: produces archives the restore engine reads, for the
// command-line tool and for tests.
//
// Usage: construct with the first volume's path (or a stream), add entries,
// Finish(). Every entry goes through one of the data framings below; the
// FILE:LIST entry, the header's total size and file count are worked out by
// the writer. Because the header comes first and holds totals, the writer
// collects the entries' metadata first: AddFile streams the file's bytes when
// the archive is finished, so a file is read once and never held whole.
//
// The writer also lays out deliberately odd archives for tests (stored chunks
// mixed with deflate, filler records, a chosen list text), but it never writes
// anything the format forbids unless a test asks through RawRecord.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/format.h"
#include "backup/threads.h"
#include "platform/classes.h"
#include "platform/sysutils.h"

namespace bv::writer {

enum class Method {
  Deflate,  // EC2: 16 KiB pieces, each deflated, stored when that is not smaller
  Store,    // EC2: every piece a stored chunk
  Lzrw1kh,  // ECS: 32 KiB pieces, each one LZRW1KH block
};

// The earliest date the format holds, 1980-01-01 00:00:00, as a DOS stamp:
// what an entry is stamped with unless it is given a date (a stamp of 0 has
// month and day 0, and reads as no date at all: 1980-00-00).
inline constexpr std::int32_t kEarliestStamp = 0x00210000;

struct EntrySource {
  std::string storedName;               // e.g. "d:\\app\\bin\\x.exe"
  std::int32_t stamp = kEarliestStamp;  // DOS date-time
  // Exactly one of the two: the bytes, or a file to read when writing.
  std::vector<std::uint8_t> bytes;
  std::string filePath;
  std::int64_t size = 0;  // filled in by the writer for a file
};

// The Deflate level when none is chosen (see docs/command-line.md, "Threads
// and compression levels": the smallest archives that still pack at several
// times zip's speed).
inline constexpr int kDefaultLevel = 9;

struct Options {
  Method method = Method::Deflate;
  // Deflate's level, 1 (fastest) to 12 (smallest): libdeflate's levels where
  // the build has its compressor (Linux); zlib's 1 to 9 otherwise (Windows),
  // 10 to 12 counting as 9. Every level's chunks inflate with zlib.
  int level = kDefaultLevel;
  // Threads that compress pieces, the caller's among them (at most
  // kMaxThreads are used; builds without threads use one). The bytes written
  // do not depend on it.
  int threads = 1;
  std::int32_t pieceSize = 0;  // 0: 16,384 (EC2) or 32,768 (ECS)
  std::string title;           // header text
  // 0: one volume; else no volume is larger (at least LeastVolumeSize)
  std::int64_t volumeSize = 0;
  bool writeFileList = true;  // the FILE:LIST entry first
  // After each volume's closing record, its seal (backup/seal.h): the checks
  // of the entries completed in it and the volume's digest. Off only to make
  // archives as they were written before it.
  bool seal = true;
  // An installer's settings section body (SerializeSettings,
  // backup/installer_settings.h), put in the last volume's seal; empty: no
  // section. Needs the seal.
  std::vector<std::uint8_t> settings;
  // When given, raised (non-zero) by a signal handler: the write stops at
  // the next piece with Stopped, and a file output stays as it was.
  const volatile std::sig_atomic_t* stop = nullptr;
  // When given, called on the calling thread after each piece of entry data
  // is taken in, with the bytes of entry data (the list entry's included)
  // taken in so far in all: for a progress display.
  std::function<void(std::int64_t consumed)> progress;
  // When given, called on the calling thread as each entry's data is about
  // to be read (never for the list entry), so a front end can name the files
  // as it packs them.
  std::function<void(const EntrySource&)> onEntry;
};

// The format's limits, checked before anything is written. Sizes and totals
// are signed 32-bit fields, and readers in the field take them as such.
inline constexpr std::size_t kMaxNameLength = format::kMaxNameLength;  // what readers accept
inline constexpr std::size_t kMaxTitleLength = 4096;      // ours: a header is not a document
inline constexpr std::int64_t kMaxFileSize = 0x7FFFFFFF;  // and the most in all

// Raised when Options::stop was seen.
class Stopped : public Exception {
 public:
  Stopped() : Exception("Stopped") {}
};

// Raises Exception, naming the entry, when the entries and options cannot be
// written faithfully: a title past kMaxTitleLength, a stored name that is
// empty, longer than readers accept or taken for another kind of record
// ("FILE:LIST", "NEXT:DISK..."), a file of kMaxFileSize or more, totals
// past the header's 32-bit fields, or a volume size below LeastVolumeSize. Files are measured
// (EntrySource::size is filled in). The writers below call it first; a front end may call it early
// to refuse before it creates anything.
void CheckLimits(std::vector<EntrySource>& entries, const Options& opt);

// The least volume size `entries` (measured by CheckLimits) can be split
// into with `opt`: every volume must take the header and first record, the
// longest record, or the largest chunk the method makes of the largest
// entry, with room kept to close it (the stream's end, the volume-change
// record and the seal). CheckLimits refuses a smaller Options::volumeSize.
std::int64_t LeastVolumeSize(const std::vector<EntrySource>& entries, const Options& opt);

// Writes the data stream of `data` (signature, chunks, end) to `out`: no
// record and no seal.
void WriteDataStream(TStream& out, const std::uint8_t* data, std::size_t size, const Options& opt);

// The FILE:LIST text for these entries: "name<TAB>stamp=size<CR><LF>" each.
std::string FileListText(const std::vector<EntrySource>& entries);

// Writes a whole archive, each volume closed with its seal (unless
// opt.seal is off). With opt.volumeSize set, `path` is the first volume
// and later volumes get the extensions .002, .003, ...; returns the volume
// file names. A file that cannot be read, or changes while it is read,
// raises an Exception. Whole or not at all: every volume is written to a
// temporary beside its name, and only when the last one is complete are they
// flushed and renamed into place, so a failure or a stop leaves whatever
// stood at those names as it was.
std::vector<std::string> WriteArchiveFile(const std::string& path, std::vector<EntrySource> entries,
                                          const Options& opt);

// Writes a single-volume archive to a stream, from its position (where the
// seal's digest starts).
void WriteArchive(TStream& out, std::vector<EntrySource> entries, const Options& opt);

// Writes an installer to `out`, from its position: the stub's bytes, the
// archive `writeArchive` writes after them (with its seal; from the position
// it is given, never before it), zero bytes so that the installer ends on an
// 8-byte boundary (a signer appends its certificate table there, and adds
// no padding of its own), and the four-byte trailer that holds the archive's
// offset, the stub's size. The one writer of this layout (docs/format.md).
// Raises what the stream and `writeArchive` raise.
void WriteInstaller(TStream& out, const std::vector<std::uint8_t>& stub,
                    const std::function<void(TStream&)>& writeArchive);

// WriteInstaller in memory, with the archive's bytes as given.
std::vector<std::uint8_t> MakeInstallerImage(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& archive);

// A file output written whole or not at all: a temporary beside `path`
// (created exclusively, never through a link) that Commit flushes and
// renames over `path`. Destroyed uncommitted, the temporary is removed and
// whatever stood at `path` stays. Raises Exception when it cannot be made.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  TStream& Stream();
  // Forces the bytes to the disk; raises Exception on failure.
  void Flush();
  // Renames the temporary over `path`; raises Exception on failure (the
  // temporary is then gone and `path` as it was).
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Little-endian helpers for hand-built fixtures.
void PutI32(std::vector<std::uint8_t>& out, std::int32_t v);
void PutBytes(std::vector<std::uint8_t>& out, std::string_view s);

}  // namespace bv::writer
