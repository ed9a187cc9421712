// Standard input as an archive source (`-` as SOURCE).
//
// Reading an archive needs a stream that can seek (passing over data,
// finding an installer's trailer at its end), and a pipe cannot. Standard
// input that is a file is read in place; anything else is read to its end
// first: into memory up to kInMemory bytes, beyond that into a temporary
// file that no name refers to (unlinked at once on POSIX, deleted on close
// on Windows), so memory stays bounded and nothing is left behind. More than
// kMaxSpooled bytes are refused, so disk use is bounded too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classes.h"

namespace bv::cli {

inline constexpr std::int64_t kInMemory = 1 << 20;
inline constexpr std::int64_t kMaxSpooled = std::int64_t{4} << 30;

// Standard input, positioned at its start (where it stood when the tool
// started, for a file). Raises Exception with a message for the user when it
// is a terminal, cannot be read or stored, or is larger than kMaxSpooled;
// writer::Stopped when an interrupt came while it was read.
std::unique_ptr<TStream> OpenStdin();

// The regular file `path` for reading, by its name exactly as the system
// spells it: TFileStream takes archive spelling, in which a backslash is a
// separator on POSIX too, and a name the user typed may hold one. Raises
// Exception naming the file and the system's reason (or what stands there
// instead of a file: a folder, a device, a FIFO).
std::unique_ptr<TStream> OpenNamedFile(const std::string& path);

}  // namespace bv::cli
