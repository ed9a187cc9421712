// One hash of a stored name, for the tables that look names up: FNV-1a,
// 64 bits, the same on every build (std::hash is 32 bits on 32-bit Windows,
// where a million names would collide). Its users compare names in full after
// a hash matches, or key their table's places with a secret of the run, so a
// collision costs a comparison and names chosen to collide cannot pile up.
#pragma once

#include <cstdint>
#include <string_view>

namespace bv {

inline std::uint64_t NameHash(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3u;
  }
  return h;
}

}  // namespace bv
