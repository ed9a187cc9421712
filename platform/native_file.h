// The operating-system half of TFileStream, one implementation per system.
// Internal to the platform layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes.h"

namespace bv::detail {

#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif

// Raises EFOpenError / EFCreateError naming the file and the reason.
NativeHandle OpenNative(const std::string& fileName, TFileMode mode);
// Opens a regular file for reading without waiting on what stands at the
// name (TFileStream::OpenRegular): kOpened with `h`, or why not.
TOpenVerdict OpenRegularNative(const std::string& fileName, NativeHandle& h, std::string& why);
void CloseNative(NativeHandle h) noexcept;
// Bytes moved, 0 at the end of the file or on failure.
std::int32_t ReadNative(NativeHandle h, void* buffer, std::int32_t count) noexcept;
std::int32_t WriteNative(NativeHandle h, const void* buffer, std::int32_t count) noexcept;
// Why the calling thread's last WriteNative failed, in the system's words.
std::string WriteErrorText();
// The new position, or -1 with the position unchanged.
std::int64_t SeekNative(NativeHandle h, std::int64_t offset, TSeekOrigin origin) noexcept;
bool TruncateNative(NativeHandle h, std::int64_t size) noexcept;
bool SetWriteTimeNative(NativeHandle h, std::int32_t stamp) noexcept;
bool IdentityNative(NativeHandle h, std::uint64_t& volume, std::uint64_t& file) noexcept;
#ifdef _WIN32
// The system's text for the calling thread's last error, without its full stop.
std::string LastErrorText();
#endif

}  // namespace bv::detail
