#include "cli/flat_names.h"

#include <random>
#include <string_view>
#include <utility>

#include "backup/name_hash.h"

namespace bv::cli {

// Distinct 64-bit values, open addressing at most half full: 16 to 32 bytes
// a value, 48 while the table doubles. A value's place comes from it mixed with the run's key (the
// splitmix64 finaliser), so names cannot be chosen to pile onto one place;
// names chosen to share a hash are one value and take one place.
class FlatNames::HashSet {
 public:
  HashSet() {
    std::random_device random;
    key_ = static_cast<std::uint64_t>(random()) << 32 ^ random();
  }

  // False when `v` was there already.
  bool Insert(std::uint64_t v) {
    v |= v == 0;  // 0 marks an empty place
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t at = Place(v);
    while (slots_[at] != 0) {
      if (slots_[at] == v) return false;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = v;
    ++count_;
    return true;
  }

 private:
  std::size_t Place(std::uint64_t v) const {
    std::uint64_t z = v ^ key_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return static_cast<std::size_t>(z ^ (z >> 31)) & (slots_.size() - 1);
  }

  void Grow() {
    std::vector<std::uint64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t v : old) {
      if (v == 0) continue;
      std::size_t at = Place(v);
      while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = v;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t count_ = 0;
  std::uint64_t key_ = 0;
};

FlatNames::FlatNames() : placed_(std::make_unique<HashSet>()) {}
FlatNames::~FlatNames() = default;

void FlatNames::Settle() {
  inHand_ = false;
  ++settled_;
  if (placed_->Insert(NameHash(key_))) return;
  const auto [it, first] = colliding_.try_emplace(key_, collisions_.size());
  if (first) {
    // The entry that took the name first is known by its hash alone.
    collisions_.push_back({std::move(path_), std::move(from_), 2});
  } else {
    Collision& c = collisions_[it->second];
    c.last = std::move(from_);
    ++c.entries;
  }
}

void FlatNames::Start(std::string key, std::string path, std::string from) {
  if (inHand_) Settle();
  inHand_ = true;
  key_ = std::move(key);
  path_ = std::move(path);
  from_ = std::move(from);
}

void FlatNames::Failed(const std::string& path) {
  if (inHand_ && path == path_) inHand_ = false;
}

void FlatNames::End(std::int64_t restored) {
  if (inHand_ && restored > settled_) Settle();
  inHand_ = false;
  if (restored == 0) collisions_.clear();
}

}  // namespace bv::cli
