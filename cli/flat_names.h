// `extract --flat`: which file names the flattened entries took, so that a
// name taken by two entries is said, and only when it is true: the later
// file was put in place over the earlier one.
//
// Every file goes directly into DEST, and an archive may hold millions of
// them: the names placed are kept as 64-bit hashes only, and text is kept
// for the names that were taken twice and for the entry in hand. Two
// different names whose hashes agree (about one chance in 30 million for a
// million files, or an archive made to that end) are said to be one name
// taken twice: a run may be failed that need not be, never the reverse.
// Lookups take constant time whatever the names: the hashes are spread
// over the table with a key drawn afresh for each run.
//
// The engine tells of each file in order (TBackupFile): WrapTarget as it
// starts writing, OnEntryError when it fails (before the next file starts),
// and a file that neither failed nor ended the walk was put in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace bv::cli {

class FlatNames {
 public:
  FlatNames();
  ~FlatNames();
  FlatNames(const FlatNames&) = delete;
  FlatNames& operator=(const FlatNames&) = delete;

  // The entry `from` starts writing the file `path`, whose name compares as
  // `key`; the entry before it, unless it failed, was put in place.
  void Start(std::string key, std::string path, std::string from);
  // The engine failed the file `path`: when it is the one in hand, it
  // replaced nothing.
  void Failed(const std::string& path);
  // The restore ended with `restored` files put in place (the engine's
  // count): the entry in hand was put in place when that counts it. Nothing
  // is said of a restore that put no file in place.
  void End(std::int64_t restored);

  // A file that more than one entry was put in place as, the last one kept.
  struct Collision {
    std::string path;
    std::string last;      // the entry whose file is kept
    std::int64_t entries;  // how many were put in place there
  };
  // In the order the names were first taken twice; complete after End.
  const std::vector<Collision>& Collisions() const { return collisions_; }

 private:
  class HashSet;
  void Settle();  // the entry in hand was put in place

  std::unique_ptr<HashSet> placed_;
  std::unordered_map<std::string, std::size_t> colliding_;  // key -> index in collisions_
  std::vector<Collision> collisions_;
  std::int64_t settled_ = 0;  // entries put in place before the one in hand
  bool inHand_ = false;
  std::string key_, path_, from_;  // the entry in hand
};

}  // namespace bv::cli
