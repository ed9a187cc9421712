// Owners for the few Win32 resources the window layer and the installer hold:
// kernel handles, registry keys, GDI objects, COM interface pointers and the
// thread's use of COM. Each is non-copyable and releases what it holds exactly
// once; all but the COM guard are movable.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <utility>

namespace bv::win {

// Holds one resource of type T released by Close(T); `Invalid` means "nothing
// held".
template <typename T, auto Close, T Invalid = T{}>
class Scoped {
 public:
  Scoped() = default;
  explicit Scoped(T value) : value_(value) {}
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;
  Scoped(Scoped&& other) noexcept : value_(std::exchange(other.value_, Invalid)) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.value_, Invalid));
    return *this;
  }
  ~Scoped() { Reset(); }

  T Get() const { return value_; }
  explicit operator bool() const { return value_ != Invalid; }
  // For out-parameters of creating calls; releases what was held first.
  T* Put() {
    Reset();
    return &value_;
  }
  void Reset(T value = Invalid) {
    if (value_ != Invalid) Close(value_);
    value_ = value;
  }

 private:
  T value_ = Invalid;
};

inline void CloseHandleValue(HANDLE h) { ::CloseHandle(h); }
inline void CloseKey(HKEY k) { ::RegCloseKey(k); }
inline void DeleteGdiObject(HGDIOBJ h) { ::DeleteObject(h); }

using ScopedHandle = Scoped<HANDLE, CloseHandleValue>;
using ScopedKey = Scoped<HKEY, CloseKey>;
using ScopedFont = Scoped<HFONT, DeleteGdiObject>;

// One reference to a COM interface.
template <typename I>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { Reset(); }

  I* Get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For CoCreateInstance and QueryInterface.
  void** PutVoid() {
    Reset();
    return reinterpret_cast<void**>(&p_);
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }

 private:
  I* p_ = nullptr;
};

// COM on the calling thread for the guard's lifetime, in a single-threaded
// apartment. CoInitialize answers S_OK (COM is now initialised) or S_FALSE
// (it already was, on this thread): both count one use, which the guard's
// CoUninitialize balances. RPC_E_CHANGED_MODE means the thread is already in
// the multithreaded apartment: COM is usable there, but the guard does not own
// that use and leaves it alone. Any other answer: COM is not usable. The guard
// belongs to the thread and scope that made it, so it is not movable either.
// Declare it before the COM pointers it serves: they must be released first.
class ScopedComInit {
 public:
  ScopedComInit() : hr_(::CoInitialize(nullptr)) {}
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;
  ~ScopedComInit() {
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }

  // True when COM may be used on this thread.
  bool Usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

}  // namespace bv::win
