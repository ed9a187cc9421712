// The seal: a block of ours after each volume's last record, which readers
// of the format never reach (they stop at the end record, L = 0, and at a
// NEXT:DISK record), holding what the format itself lacks: a check of every
// entry's bytes and a digest of every byte of the volume.
//
// Layout (integers little-endian, unsigned 32 or 16 bits):
//
//   head     4  tag "BVSL"
//            2  version (1)
//            2  flags (0; readers of version 1 ignore them)
//            4  B, the block's length, head and foot included
//   sections, each: 4 tag, 4 length n, n bytes. Unknown tags are passed
//            over, so that later settings (an installer's) can join the
//            block without a new version. Version 1 writes one:
//     "DGST" 1  algorithm (1: CRC-32, as zlib's crc32 and libdeflate's)
//            3  zero
//            4  the volume's number, the first being 1
//            4  F, the ordinal of the first entry checked here (entries are
//               counted from 0 in archive order, the list entry included)
//            4  N, the entries checked here
//            4N each entry's check: CRC-32 of its stored name, its four
//               stamp bytes and its decoded data, in that order
//            4  the volume's digest: CRC-32 of every byte of the volume
//               before the block (from the header, or offset 0 of a later
//               volume; an installer's from the archive's first byte)
//   foot     4  CRC-32 of the block before the foot
//            4  B again
//            4  tag "BVSL"
//
// An entry is checked in the volume whose record after its data shows it is
// whole (the next entry's record or the end record): an entry that goes on
// in the next volume is checked there. A reader of a file finds the block
// from its end (the foot), before it reads the volume; a reader of a pipe
// meets it right after the last record. An installer puts zero bytes after
// the block so that its trailer ends on an 8-byte boundary; a reader looking
// from the trailer passes over up to 7 of them.
//
// Why CRC-32: the seal guards against accidental damage (a bad download, a
// disk, a cut copy), which it catches always for bursts up to 32 bits and
// otherwise but once in 2^32; against a forger no checksum kept beside the
// data helps, and a signature covers the whole file. zlib (in the installer)
// and libdeflate (in the tool) are linked already and give the same value,
// libdeflate's at memory speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::seal {

inline constexpr std::string_view kTag{"BVSL", 4};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::string_view kDigestTag{"DGST", 4};
inline constexpr std::string_view kSettingsTag{"INST", 4};
inline constexpr std::uint8_t kCrc32 = 1;
inline constexpr std::size_t kHeadSize = 12;
inline constexpr std::size_t kFootSize = 12;
// The least block: head, an empty digest section (8 + 20) and foot.
inline constexpr std::size_t kMinBlock = kHeadSize + 8 + 20 + kFootSize;
// The most a reader takes; a writer leaves the seal out rather than write
// more (some 16 million entries in one volume).
inline constexpr std::uint32_t kMaxBlock = 64u << 20;
// The zero bytes an installer may put between the block and its trailer.
inline constexpr std::size_t kMaxPadding = 7;

// CRC-32 (zlib's): Crc32(0, ...) starts one, and a running value goes on.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
// CRC-32 of A followed by B, from their CRCs and B's length (zlib's
// crc32_combine), for a writer that patches bytes it wrote earlier.
std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::int64_t lengthB);
// The same, for a caller that appends many pieces of a few lengths (decoded
// chunks): the operator for each length is made once and kept.
class Crc32Appender {
 public:
  std::uint32_t Append(std::uint32_t a, std::uint32_t b, std::int64_t lengthB);

 private:
  std::int64_t length_[2] = {-1, -1};
  unsigned long op_[2] = {0, 0};
  int next_ = 0;
};

// An entry's check, begun with its record: name and stamp; its decoded data
// goes on with Crc32.
std::uint32_t BeginEntryCheck(std::string_view storedName, std::int32_t stamp);

struct VolumeSeal {
  std::uint32_t volume = 1;
  std::uint32_t firstEntry = 0;
  std::vector<std::uint32_t> checks;  // entries firstEntry, firstEntry + 1, ...
  std::uint32_t digest = 0;
  // The body of an installer's settings section (its bytes after tag and
  // length), when the block has one: Parse takes the first, unjudged;
  // Serialize writes it after the digest.
  bool hasSettings = false;
  std::vector<std::uint8_t> settings;
};

// The whole block for `seal`.
std::vector<std::uint8_t> Serialize(const VolumeSeal& seal);

enum class Read : std::uint8_t {
  kOk,
  kNone,     // no seal there (archives made before it, or by other writers)
  kDamaged,  // a seal whose own bytes do not hold together
  kNewer,    // a seal of a later version, or a digest algorithm not known here
};

// The block's length from the foot, the last kFootSize bytes before where it
// ends: kOk and `length`, kNone when the bytes are no foot of ours, kDamaged
// when they are but the length cannot be.
Read FootLength(const std::uint8_t* foot, std::uint32_t& length);
// The block's length from the head, its first kHeadSize bytes: kNone when
// they are no head of ours.
Read HeadLength(const std::uint8_t* head, std::uint32_t& length);
// Parses a whole block; `why` says what is wrong when it is not kOk.
Read Parse(const std::uint8_t* block, std::size_t size, VolumeSeal& seal, std::string& why);
// A whole block (kOk from Parse) with its settings section replaced by
// `settings` (none when empty), every other section kept as it is, its
// lengths and CRC made anew: for a builder that puts settings into an
// archive written before.
std::vector<std::uint8_t> WithSettings(const std::uint8_t* block, std::size_t size,
                                       const std::vector<std::uint8_t>& settings);

}  // namespace bv::seal
