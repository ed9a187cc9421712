// Finding a seal (backup/seal.h) from the end of what it seals. The archive's
// reader of a file, the installer's settings and the builder that adds
// settings to an archive each look for it so, and through this one routine:
// a block they read differently would give one file two verdicts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/seal.h"
#include "platform/classes.h"

namespace bv::seal {

struct Found {
  Read read = Read::kNone;
  std::int64_t start = 0;           // kOk: where the block begins
  std::vector<std::uint8_t> block;  // kOk: the whole block, head to foot
  VolumeSeal seal;                  // kOk: the block parsed
  std::string why;                  // kDamaged, kNewer: what is wrong
};

// The seal whose block ends at `end` in `file`, or up to kMaxPadding zero
// bytes before it, and begins at `floor` or after (the first byte it could
// seal). kNone when those bytes end in no foot of ours; kDamaged when they
// do but the block cannot be read, is longer than the room, or does not hold
// together; kNewer for a later version. Reads at positions of its own and
// puts `file` back where it was; what the stream throws goes through, for
// the caller to judge.
Found FindFromEnd(TStream& file, std::int64_t floor, std::int64_t end);

}  // namespace bv::seal
