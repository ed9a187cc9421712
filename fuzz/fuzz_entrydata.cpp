// Fuzz target: one entry's data stream, decoded and passed over.
//
// The input is the data stream itself (signature, then chunks). It is decoded
// into a memory target and, separately, passed over; both must end in an
// exception of the engine's own class or return normally. The two walks read
// the same framing, so they must agree on where the stream ends: a stream the
// decoder finishes without an error is one the pass-over finishes at the same
// position, and framing the pass-over refuses is never decoded cleanly.
//
// For EC2 streams the decoded bytes are also compared with a plain decoder
// below that uses zlib alone, one inflate call per chunk: whatever faster
// path the engine takes for deflate chunks must give the same bytes, the
// same compression errors and the same stopping point.
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "fuzz/fuzz_support.h"
#include "tests/backup_probe.h"

namespace {

using Probe = bv::TBackupFileProbe;

// What decoding an EC2 stream gives by the rules alone.
struct Ec2Reference {
  bool raises = false;  // the framing breaks (or the data ends) at some chunk
  bool compressionError = false;
  std::vector<std::uint8_t> out;  // what is written before the stream ends or fails
};

std::int32_t LoadI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

Ec2Reference DecodeEc2(const std::uint8_t* data, std::size_t size) {
  Ec2Reference ref;
  std::size_t at = 4;  // after the signature
  for (;;) {
    if (size - at < 4) {
      ref.raises = true;
      return ref;
    }
    const std::int32_t c = LoadI32(data + at);
    at += 4;
    if (c == 0) return ref;
    if (c < -16384 || c > 16384) {
      ref.raises = true;
      return ref;
    }
    const auto length = static_cast<std::size_t>(c < 0 ? -c : c);
    if (size - at < length) {
      ref.raises = true;
      return ref;
    }
    const std::uint8_t* chunk = data + at;
    at += length;
    if (c < 0) {
      ref.out.insert(ref.out.end(), chunk, chunk + length);
      continue;
    }
    std::vector<std::uint8_t> window(16384);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) bvfuzz::Fail("inflateInit");
    zs.next_in = const_cast<Bytef*>(chunk);
    zs.avail_in = static_cast<uInt>(length);
    zs.next_out = window.data();
    zs.avail_out = 16384;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    ref.out.insert(ref.out.end(), window.data(), window.data() + (16384 - zs.avail_out));
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
      ref.compressionError = true;
      return ref;
    }
  }
}

struct Outcome {
  bool raised = false;
  std::string message;
  std::int64_t position = 0;
  std::int32_t errorCode = 0;
  bool continues = true;
};

Outcome Run(const std::uint8_t* data, std::size_t size, bool restore, std::uint64_t pick,
            bv::TMemoryStream* target) {
  Probe b;
  b.FContinue = true;
  b.FTotalSize = static_cast<std::int32_t>(pick >> 32);
  // A progress handler that resumes after a compression error now and then,
  // which keeps the loop going past a failed chunk.
  if (pick & 1) {
    b.OnProgress = [resume = (pick & 2) != 0](bv::TObject*, const std::string&, bv::TPercentage,
                                              bool& cont) {
      if (resume) cont = true;
    };
  }
  bv::TMemoryStream source(std::vector<std::uint8_t>(data, data + size));
  Outcome o;
  try {
    b.RestoreEntryData(&source, target, restore);
  } catch (const bv::Exception& e) {
    o.raised = true;
    o.message = e.Message();
  }
  o.position = source.Position();
  o.errorCode = b.FErrorCode;
  o.continues = b.FContinue;
  // Passing over seeks, and a seek may go past the end (the read after it
  // fails); a walk that returns normally has read only what is there.
  if (o.position < 0 || (!o.raised && o.position > static_cast<std::int64_t>(size))) {
    bvfuzz::Fail("source left outside the input");
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bvfuzz::InstallQuietDialogs();
  const std::uint64_t pick = bvfuzz::Digest(data, size);

  bv::TMemoryStream out;
  // Sometimes the target fills up, so a write fails part way.
  if (pick & 4) out.SetWriteLimit(static_cast<std::int64_t>((pick >> 8) % 40000));
  const Outcome restored = Run(data, size, true, pick, &out);
  const Outcome passed = Run(data, size, false, pick, nullptr);

  if (passed.errorCode != 0) bvfuzz::Fail("passing over set an error code");
  // Every chunk costs at least four bytes of input and yields at most one
  // block buffer of output.
  if (out.Size() > 32783 * static_cast<std::int64_t>(size / 4 + 1)) {
    bvfuzz::Fail("more output than the framing allows");
  }
  // Plain rules, same bytes: only without handlers and with room to write.
  if (size >= 4 && std::memcmp(data, "EC2", 4) == 0 && (pick & 1) == 0 && (pick & 4) == 0) {
    const Ec2Reference want = DecodeEc2(data, size);
    if (restored.raised != want.raises) bvfuzz::Fail("EC2: raised differs from plain zlib");
    if ((restored.errorCode == 6) != want.compressionError) {
      bvfuzz::Fail("EC2: compression error differs from plain zlib");
    }
    if (out.Data() != want.out) bvfuzz::Fail("EC2: bytes differ from plain zlib");
  }
  // With a resuming handler or a full target the walks may legitimately part.
  const bool comparable = (pick & 3) != 3 && (pick & 4) == 0;
  if (comparable && !restored.raised && restored.errorCode == 0 && restored.continues) {
    if (passed.raised) bvfuzz::Fail("decoded cleanly but the pass-over refused:", passed.message);
    if (passed.position != restored.position) {
      bvfuzz::Fail("decoding and passing over ended at different positions");
    }
  }
  return 0;
}
