// The journal of a file transaction (backup/transaction.h): what a later run
// needs to finish a transaction whose process was killed.
//
// A journal is a head and records appended one at a time; each record is
// written before the step it describes, so a journal read after a kill
// names everything the transaction may have left. A record is its body's
// length (32 bits, little-endian), the body (a type byte and its fields)
// and a CRC-32 of the body: a record cut short by the kill, or anything
// after it, is not read.
//
// Records:
//   'T' a temporary made beside its target (where the transaction's own
//       folder is on another volume): its spot;
//   'P' the plan, written once every file is held and before the first is
//       put in place: for each file, where it waits, where it goes, where
//       the file it replaces is kept, and which file it is (FileId); a
//       removal is a row with no waiting file (both its parts empty): the
//       file at its target, which it names (FileId), is to be kept aside;
//   'C' the transaction was committed: the placing stands.
// A spot is its folder and name, each a 16-bit length and the bytes.
//
// The head holds the format's version: 2 since plans hold removals. A
// version 1 journal (left by a killed run of an older build) reads as
// before, and in it a row without a waiting file is not understood.
//
// Journals are read from the destination, which anybody who can write there
// can change: Parse bounds every length, and refuses a spot that is not a
// name the engine could write (backup/safepath.h: no root, drive or ".."), so
// a forged journal can only name files below the destination, and the
// transaction then only ever removes its own kinds of names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/target_folder.h"

namespace bv::journal {

inline constexpr std::size_t kMaxSize = 64u << 20;  // a journal of more is not read

struct Item {
  Spot held, target, aside;
  FileId id;
  // A removal: nothing waits, and `id` is the file at `target` to go.
  bool Removal() const { return held.folder.empty() && held.name.empty(); }
};

struct Contents {
  std::vector<Spot> temps;  // 'T'
  bool planned = false;
  std::vector<Item> plan;  // 'P'
  bool committed = false;  // 'C'
};

// The bytes a journal starts with.
std::string Head();
std::string TempRecord(const Spot& temp);
std::string PlanRecord(const std::vector<Item>& plan);
std::string CommitRecord();

// Reads a journal. False when `bytes` do not start with Head() (not a
// journal, or cut before its head was whole); otherwise every whole record
// up to the first that is cut, damaged or not understood is in `out`.
bool Parse(std::string_view bytes, Contents& out);

}  // namespace bv::journal
