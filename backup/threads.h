// The most threads a restore reads and decodes on, or a pack compresses on,
// the caller's own included, whatever it is asked for (a thread for each
// core of a large machine, or a mistyped count). The rings that hand the
// threads their work (units, pieces) hold at most 128 (backup/read_ahead.cpp,
// writer/compressor.cpp), so past this count more threads would mostly
// wait, each with its own stack and decoder or compressor.
#pragma once

namespace bv {

inline constexpr int kMaxThreads = 64;

}  // namespace bv
