/*
 * Implements component ownership and byte streams over native files and memory. A component
 * deletes the children registered with it, while the checked stream calls turn short transfers
 * from the virtual Read and Write into exceptions. A file stream opened read-only adds a
 * read-ahead buffer, so the OS file position can be further on than pos_, the position callers
 * see. Writing, sizing and truncating therefore go through DropReadAhead first, which brings the
 * two back together. A memory stream keeps its bytes in data_ and grows on write, up to an
 * optional limit.
 */
#include "platform/classes.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/native_file.h"

namespace bv {

// --- TComponent ----------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  // The owner will delete this object, so an owned component must be on the heap or be destroyed
  // before its owner. With a null owner, whoever created it must delete it.
  if (owner_) owner_->components_.push_back(this);
}

// Deletes children from the back of the list, so the last one registered goes first. The list is
// read afresh each round, which lets a child's destructor remove siblings from it.
TComponent::~TComponent() {
  while (!components_.empty()) {
    TComponent* child = components_.back();
    components_.pop_back();
    // Cleared before the delete so that the child's destructor does not call Remove on the list
    // being emptied here.
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_) owner_->Remove(this);
}

// Unlinks without deleting; a child that is not in the list is ignored.
void TComponent::Remove(TComponent* child) {
  auto it = std::find(components_.begin(), components_.end(), child);
  if (it != components_.end()) components_.erase(it);
}

// --- TStream ---------------------------------------------------------------------

std::int64_t TStream::Size() {
  // The end is found by moving there, so the old position must be saved first and restored
  // afterwards.
  const std::int64_t pos = Position();
  const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(std::int64_t) { throw EStreamError("Stream cannot change its size"); }

// All or nothing for the caller: a short read throws, though the buffer may already be partly
// filled. A count of 0 succeeds without calling Read.
void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count < 0 || (count != 0 && Read(buffer, count) != count)) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count < 0) throw EWriteError();
  if (count != 0 && Write(buffer, count) != count) {
    const std::string why = WriteFailure();
    if (why.empty()) throw EWriteError();
    throw EWriteError(why);
  }
}

// Bytes 78 56 34 12 (hex) give 0x12345678 on any host. Widening to unsigned before the shift
// matters for a top byte of 0x80 or more, which would not fit a signed int; FF FF FF FF gives -1.
std::int32_t ReadLE32(TStream& s) {
  std::uint8_t b[4];
  s.ReadBuffer(b, 4);
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

// --- TFileStream -------------------------------------------------------------------

namespace {
constexpr std::int32_t kReadAhead = 64 * 1024;
}

struct TFileStream::Impl {
  detail::NativeHandle handle;
  bool readOnly;
};

TFileStream::TFileStream(const std::string& fileName, TFileMode mode)
    : fileName_(fileName),
      impl_(new Impl{detail::OpenNative(fileName, mode),
                     mode == TFileMode::fmOpenReadShareDenyNone}) {
  // A null ahead_ also serves as the flag by which Read recognizes an unbuffered stream.
  if (impl_->readOnly) ahead_.reset(new std::uint8_t[kReadAhead]);
}

TFileStream::TFileStream(std::string fileName, std::unique_ptr<Impl> impl)
    : fileName_(std::move(fileName)), impl_(std::move(impl)) {
  ahead_.reset(new std::uint8_t[kReadAhead]);
}

std::unique_ptr<TFileStream> TFileStream::OpenRegular(const std::string& fileName,
                                                      TOpenVerdict& verdict, std::string& why) {
  auto impl = std::make_unique<Impl>(Impl{detail::NativeHandle{}, true});
  why.clear();
  verdict = detail::OpenRegularNative(fileName, impl->handle, why);
  if (verdict != TOpenVerdict::kOpened) return nullptr;
  return std::unique_ptr<TFileStream>(new TFileStream(fileName, std::move(impl)));
}

TFileStream::~TFileStream() { detail::CloseNative(impl_->handle); }

// Repeats short native reads until count is reached. End of file and a failed read both just end
// the loop, so the caller sees a smaller count. pos_ is left for the caller to advance.
std::int32_t TFileStream::RawRead(void* buffer, std::int32_t count) {
  std::int32_t done = 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    std::int32_t n = detail::ReadNative(impl_->handle, out + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// After a 10-byte read from the start of a 100-byte file, the OS position is 100 and pos_ is 10;
// this seeks back to 10. It must run before pos_ changes.
void TFileStream::DropReadAhead() {
  if (aheadOff_ < aheadLen_) {
    // The OS position is ahead of the logical one by the unread bytes.
    detail::SeekNative(impl_->handle, pos_, TSeekOrigin::soBeginning);
  }
  aheadLen_ = aheadOff_ = 0;
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  if (!ahead_) {
    std::int32_t n = RawRead(buffer, count);
    pos_ += n;
    return n;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    if (aheadOff_ == aheadLen_) {
      // Large reads bypass the buffer; small ones refill it.
      if (count - done >= kReadAhead) {
        std::int32_t n = RawRead(out + done, count - done);
        done += n;
        pos_ += n;
        break;
      }
      aheadOff_ = 0;
      aheadLen_ = RawRead(ahead_.get(), kReadAhead);
      // Nothing more came from the file, so return what has been gathered so far.
      if (aheadLen_ == 0) break;
    }
    const std::int32_t n = std::min(count - done, aheadLen_ - aheadOff_);
    std::memcpy(out + done, ahead_.get() + aheadOff_, static_cast<std::size_t>(n));
    aheadOff_ += n;
    done += n;
    pos_ += n;
  }
  return done;
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  // Without this the data would land after the bytes read ahead instead of at pos_.
  DropReadAhead();
  std::int32_t done = 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  while (done < count) {
    std::int32_t n = detail::WriteNative(impl_->handle, in + done, count - done);
    if (n <= 0) {
      writeError_ = detail::WriteErrorText();
      break;
    }
    done += n;
  }
  // Bytes written before a failure still count, so pos_ matches what reached the file and the
  // short result tells the caller.
  pos_ += done;
  return done;
}

// Returns the new position, or -1 for a target before the start, leaving the stream as it was.
// Relative moves are first turned into absolute ones, since the OS position may differ from pos_;
// with pos_ at 10, an offset of -11 is refused.
std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (origin != TSeekOrigin::soEnd) {
    if (origin == TSeekOrigin::soCurrent) {
      if (offset == 0) return pos_;
      if (offset < -pos_) return -1;
      offset += pos_;
    }
    if (offset < 0) return -1;
    if (offset == pos_) return pos_;  // e.g. a new file "positioned" at 0
    // A move inside the read-ahead needs no system call.
    const std::int64_t bufStart = pos_ - aheadOff_;
    if (aheadLen_ > 0 && offset >= bufStart && offset <= bufStart + aheadLen_) {
      aheadOff_ = static_cast<std::int32_t>(offset - bufStart);
      pos_ = offset;
      return pos_;
    }
    origin = TSeekOrigin::soBeginning;
  }
  aheadLen_ = aheadOff_ = 0;  // the native seek below is absolute
  const std::int64_t r = detail::SeekNative(impl_->handle, offset, origin);
  if (r >= 0) {
    pos_ = r;
  } else {
    // The buffer is already discarded, so the OS position must return to pos_ or the next read
    // would start in the wrong place.
    detail::SeekNative(impl_->handle, pos_, TSeekOrigin::soBeginning);
  }
  return r;
}

std::int64_t TFileStream::Size() {
  DropReadAhead();
  const std::int64_t end = detail::SeekNative(impl_->handle, 0, TSeekOrigin::soEnd);
  detail::SeekNative(impl_->handle, pos_, TSeekOrigin::soBeginning);
  return end;
}

void TFileStream::SetSize(std::int64_t size) {
  DropReadAhead();
  if (size < 0 || !detail::TruncateNative(impl_->handle, size)) {
    throw EStreamError("Cannot change the size of \"" + fileName_ + "\"");
  }
}

bool TFileStream::SetFileDate(std::int32_t stamp) {
  return detail::SetWriteTimeNative(impl_->handle, stamp);
}

bool TFileStream::Identity(std::uint64_t& volume, std::uint64_t& file) const {
  return detail::IdentityNative(impl_->handle, volume, file);
}

// --- TMemoryStream -------------------------------------------------------------------

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
  const std::int64_t size = Size();
  // Seek allows positions past the end; reading there yields 0 bytes.
  if (count <= 0 || pos_ >= size) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size - pos_));
  std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  std::int64_t n = count;
  // The limit bounds the end position, not the bytes per call: with a limit of 100 and pos_ at 90,
  // a count of 20 stores 10, and WriteBuffer then throws. A position already past the limit clamps
  // to 0; a negative limit means none.
  if (writeLimit_ >= 0) n = std::clamp<std::int64_t>(writeLimit_ - pos_, 0, count);
  if (n == 0) return 0;
  // After a seek past the end, this also creates the bytes in the gap.
  if (pos_ + n > Size()) data_.resize(static_cast<std::size_t>(pos_ + n));
  std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(n));
  pos_ += n;
  return static_cast<std::int32_t>(n);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? pos_
                                                         : Size();
  // Moving past the end is allowed and leaves the data alone until something is written.
  if (offset < -base) return -1;
  pos_ = base + offset;
  return pos_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Cannot change the size of a memory stream");
  data_.resize(static_cast<std::size_t>(size));
  // Shrinking pulls the position back to the new end; growing leaves it in place.
  pos_ = std::min(pos_, size);
}

}  // namespace bv
