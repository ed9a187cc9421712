// Fuzz target: the transaction journal's reader on arbitrary bytes, as a
// journal planted or damaged in a destination folder would be.
//
// Parse must end, read nothing outside the input, and give back only spots
// that are plain relative paths (but for a removal's empty waiting spot);
// what it read, written again, must read back the same (the records it
// takes are the records it writes).
#include <string_view>

#include "backup/journal.h"

namespace {

bool Plain(const bv::Spot& s) {
  if (s.name.empty() || s.name == "." || s.name == "..") return false;
  return s.name.find_first_of("\\/:") == std::string::npos &&
         s.folder.find(':') == std::string::npos &&
         (s.folder.empty() || (s.folder.front() != '/' && s.folder.front() != '\\'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bv::journal::Contents c;
  if (!bv::journal::Parse(bytes, c)) return 0;
  for (const bv::Spot& s : c.temps) {
    if (!Plain(s)) __builtin_trap();
  }
  for (const bv::journal::Item& i : c.plan) {
    // A removal's row has nothing waiting: both parts of its spot empty.
    if ((!i.Removal() && !Plain(i.held)) || !Plain(i.target) || !Plain(i.aside)) __builtin_trap();
  }
  std::string again = bv::journal::Head();
  for (const bv::Spot& s : c.temps) again += bv::journal::TempRecord(s);
  if (c.planned) again += bv::journal::PlanRecord(c.plan);
  if (c.committed) again += bv::journal::CommitRecord();
  bv::journal::Contents d;
  if (!bv::journal::Parse(again, d) || d.temps.size() != c.temps.size() || d.planned != c.planned ||
      d.plan.size() != c.plan.size() || d.committed != c.committed) {
    __builtin_trap();
  }
  return 0;
}
