// Ctrl+C (and SIGTERM, and Ctrl+Break on Windows) for the commands that read
// an archive: the handler only raises a flag, and the command stops at the
// next chunk or record, says so and exits with 130, the status a shell gives
// a program that a SIGINT ended. Stopping there rather than dying lets the
// restore close (and remove) the file it is writing.
#pragma once

#include <csignal>

namespace bv::cli {

// Installs the handlers. On POSIX a signal that was ignored when the tool
// started (a background job of a script, nohup) stays ignored.
void CatchInterrupts();

// The flag the handlers raise, for TBackupFile::SetStopSignal and DecodeInto.
const volatile std::sig_atomic_t* InterruptFlag();

inline bool Interrupted() { return *InterruptFlag() != 0; }

}  // namespace bv::cli
