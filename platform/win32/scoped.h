// Owners for the few Win32 resources the window layer and the installer hold:
// kernel handles, registry keys, GDI objects and COM interface pointers. Each
// is non-copyable and movable, and releases what it holds exactly once.
#pragma once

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

}  // namespace bv::win
