// Objects, components and byte streams.
//
// Streams follow one contract: Read and Write move up to `count` bytes and
// return how many moved (short counts are not errors); ReadBuffer and
// WriteBuffer move exactly `count` bytes or raise EReadError ("Stream read
// error") / EWriteError ("Stream write error"). Positions are 64-bit; seeking
// before the start fails and leaves the position unchanged, seeking past the
// end succeeds and the next read returns 0 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysutils.h"

namespace bv {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A component has an optional owner that destroys it, and a name. Destroying
// a component destroys the components it owns, the last inserted first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  std::int32_t Tag() const { return tag_; }
  void SetTag(std::int32_t tag) { tag_ = tag; }
  const std::vector<TComponent*>& Components() const { return components_; }

 private:
  void Remove(TComponent* child);

  TComponent* owner_;
  std::vector<TComponent*> components_;
  std::string name_;
  std::int32_t tag_ = 0;
};

class EStreamError : public Exception {
  using Exception::Exception;
};
class EReadError : public EStreamError {
 public:
  EReadError() : EStreamError("Stream read error") {}
};
class EWriteError : public EStreamError {
 public:
  EWriteError() : EStreamError("Stream write error") {}
  // The system's words for why, e.g. "No space left on device".
  explicit EWriteError(std::string why) : EStreamError(std::move(why)) {}
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TFileStream;
class TAtomicFile;

class TStream;
// Reads a 32-bit little-endian two's-complement integer (ReadBuffer's rules).
std::int32_t ReadLE32(TStream& s);

class TStream : public TObject {
 public:
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  // Returns the new position, or -1 (position unchanged) when the target lies
  // before the start or the stream cannot seek.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t size);

  void ReadBuffer(void* buffer, std::int32_t count);
  // Raises EWriteError with WriteFailure's words when the stream has them.
  void WriteBuffer(const void* buffer, std::int32_t count);

  // Why the last Write moved fewer bytes than asked, in the system's words
  // ("No space left on device"), or "" when the stream cannot tell: a full
  // disk is then named as such rather than as a bare write error.
  virtual std::string WriteFailure() { return {}; }

  // The stream as a file on disk, or null: a restore dates and counts files,
  // not other streams. Virtual queries instead of run-time type information,
  // which the installer is built without.
  virtual TFileStream* AsFileStream() { return nullptr; }
  virtual TAtomicFile* AsAtomicFile() { return nullptr; }
};

// File open modes: the three the system uses.
enum class TFileMode {
  fmOpenReadShareDenyNone,   // read only, others may read and write, must exist
  fmCreate,                  // read and write, no sharing, replaces a file
  fmOpenWriteShareExclusive  // write only, no sharing, must exist
};

// How opening a file that must be a regular one went (TFileStream::OpenRegular).
enum class TOpenVerdict : std::uint8_t {
  kOpened,
  kMissing,     // nothing at the name
  kNotRegular,  // a folder, a named pipe, a socket, a device
  kFailed,      // there, but the system refused it (permission, a link loop, ...)
};

// A stream on a file. Reads are buffered (a file opened for reading is read
// ahead in 64 KiB blocks, so the many small reads of a record walk cost no
// system call each); writes go straight to the file.
class TFileStream : public TStream {
 public:
  // Raises EFOpenError / EFCreateError with the file name and the reason.
  TFileStream(const std::string& fileName, TFileMode mode);
  ~TFileStream() override;

  // Opens `fileName` for reading (fmOpenReadShareDenyNone's sharing) only
  // when it is a regular file. For a name that data chose (a later volume):
  // a named pipe there would block the open until a writer came, a device
  // may never end, and the name may change between a look and the open, so
  // the open itself never waits and what was opened is what is judged.
  // Throws nothing for a file that cannot be used: null, with `verdict` and
  // `why` (the system's words, or what stands there: "Is a named pipe").
  static std::unique_ptr<TFileStream> OpenRegular(const std::string& fileName,
                                                  TOpenVerdict& verdict, std::string& why);

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  TFileStream* AsFileStream() override { return this; }
  std::string WriteFailure() override { return writeError_; }

  const std::string& FileName() const { return fileName_; }

  // Sets the file's last-write time from a local DOS stamp; other times stay.
  // Returns false (changing nothing) for a stamp that is not a valid date.
  bool SetFileDate(std::int32_t stamp);

  // Which file this is, whatever name it was opened by (device and file
  // number): two streams on one file give the same pair. False when the
  // system cannot tell.
  bool Identity(std::uint64_t& volume, std::uint64_t& file) const;

 private:
  struct Impl;
  TFileStream(std::string fileName, std::unique_ptr<Impl> impl);
  std::int32_t RawRead(void* buffer, std::int32_t count);
  void DropReadAhead();

  std::string fileName_;
  std::string writeError_;  // WriteFailure's
  std::unique_ptr<Impl> impl_;
  std::int64_t pos_ = 0;  // logical position
  std::unique_ptr<std::uint8_t[]> ahead_;
  std::int32_t aheadLen_ = 0;  // valid bytes in ahead_
  std::int32_t aheadOff_ = 0;  // next unread byte in ahead_
};

// A growable stream in memory, for tests and small tools.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  void SetSize(std::int64_t size) override;

  const std::vector<std::uint8_t>& Data() const { return data_; }
  // Makes every later write short by refusing bytes past this many in total
  // (a full disk, for tests); -1 lifts the limit.
  void SetWriteLimit(std::int64_t limit) { writeLimit_ = limit; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t pos_ = 0;
  std::int64_t writeLimit_ = -1;
};

}  // namespace bv
