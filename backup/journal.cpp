/*
 * Builds and reads the journal's bytes: a head of eight bytes, then records, each framed by its
 * body's length and CRC. The first letter of a body tells its kind: T a temporary spot, P the
 * plan, C the commit. Parse takes the records in order and stops at the first that is cut, fails
 * its CRC or is not understood. A commit counts only after a plan, so the plan has to be written
 * first.
 */
#include "backup/journal.h"

#include "backup/safepath.h"
#include "backup/seal.h"

namespace bv::journal {
namespace {

// The head, its version the fifth byte.
constexpr std::string_view kHead{"BVTJ\x02\0\0\0", 8};
// Parse accepts this head too, but then refuses a plan item whose held spot is empty. Both heads
// must stay the same length, since Parse strips either by the size of kHead.
constexpr std::string_view kHeadV1{"BVTJ\x01\0\0\0", 8};
constexpr std::size_t kMaxField = 0xFFFF;

// Low byte first on every machine: 0x1234 is written as 34 12. PutU32 and PutU64 build on this
// order, and Fields reads it back.
void PutU16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
void PutU64(std::string& out, std::uint64_t v) {
  PutU32(out, static_cast<std::uint32_t>(v));
  PutU32(out, static_cast<std::uint32_t>(v >> 32));
}
void PutText(std::string& out, std::string_view s) {
  // Names come from the archive's judged names and the transaction's own:
  // far below the bound, which only a forged journal reaches.
  const std::size_t n = s.size() < kMaxField ? s.size() : kMaxField;
  PutU16(out, static_cast<std::uint32_t>(n));
  out.append(s.substr(0, n));
}
void PutSpot(std::string& out, const Spot& s) {
  PutText(out, s.folder);
  PutText(out, s.name);
}

// The body framed: its length, itself, its CRC.
std::string Record(const std::string& body) {
  std::string out;
  // The length counts the body alone, so a record takes 8 bytes more: the commit, whose body is
  // one letter, takes 9.
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  out += body;
  PutU32(out, seal::Crc32(0, body.data(), body.size()));
  return out;
}

// Reads fields from a record's body; every read checked against what is left.
class Fields {
 public:
  explicit Fields(std::string_view b) : b_(b) {}
  bool U8(std::uint8_t& v) {
    return Take(1, [&](const unsigned char* p) { v = p[0]; });
  }
  bool U16(std::uint32_t& v) {
    return Take(2, [&](const unsigned char* p) { v = p[0] | (p[1] << 8); });
  }
  bool U32(std::uint32_t& v) {
    return Take(4, [&](const unsigned char* p) {
      // The top byte is widened before its shift, since from 0x80 up it would not fit a signed
      // int.
      v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    });
  }
  bool U64(std::uint64_t& v) {
    std::uint32_t lo = 0, hi = 0;
    if (!U32(lo) || !U32(hi)) return false;
    v = lo | (static_cast<std::uint64_t>(hi) << 32);
    return true;
  }
  bool Text(std::string& s) {
    std::uint32_t n = 0;
    // The length is already consumed when this fails, so a reader that returned false cannot be
    // tried again; the callers give up the whole record.
    if (!U16(n) || n > b_.size()) return false;
    s.assign(b_.substr(0, n));
    b_.remove_prefix(n);
    return true;
  }
  std::size_t Left() const { return b_.size(); }

 private:
  template <typename F>
  bool Take(std::size_t n, F&& f) {
    // Checked before `f` sees the pointer, so a field that is cut neither reads past the body nor
    // consumes anything.
    if (n > b_.size()) return false;
    f(reinterpret_cast<const unsigned char*>(b_.data()));
    b_.remove_prefix(n);
    return true;
  }
  std::string_view b_;
};

bool ReadSpot(Fields& in, Spot& s) {
  // The engine's own verdict on names it writes: a spot it could not have
  // made is not read.
  return in.Text(s.folder) && in.Text(s.name) && IsSafeRelativePath(s.folder) &&
         IsSafeFileName(s.name);
}

// A removal's empty spot, where a file would wait.
bool ReadHeld(Fields& in, Spot& s, bool removals) {
  if (!in.Text(s.folder) || !in.Text(s.name)) return false;
  // Both parts must be empty to pass here; a spot with only one empty part goes on to the path and
  // name checks.
  if (removals && s.folder.empty() && s.name.empty()) return true;
  return IsSafeRelativePath(s.folder) && IsSafeFileName(s.name);
}

bool ReadPlan(Fields& in, std::vector<Item>& plan, bool removals) {
  std::uint32_t count = 0;
  if (!in.U32(count)) return false;
  // Each item takes at least 6 lengths and 16 bytes of identity.
  if (count > in.Left() / 28) return false;
  // The count is already held to the bytes left, so it cannot ask for more memory than the
  // record's size justifies: 280 bytes left allow at most 10 items.
  plan.resize(count);
  for (Item& item : plan) {
    if (!ReadHeld(in, item.held, removals) || !ReadSpot(in, item.target) ||
        !ReadSpot(in, item.aside) || !in.U64(item.id.volume) || !in.U64(item.id.index)) {
      // Items read so far stay in `plan`; Parse clears it.
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Head() { return std::string(kHead); }

std::string TempRecord(const Spot& temp) {
  std::string body = "T";
  PutSpot(body, temp);
  return Record(body);
}

std::string PlanRecord(const std::vector<Item>& plan) {
  std::string body = "P";
  PutU32(body, static_cast<std::uint32_t>(plan.size()));
  for (const Item& item : plan) {
    PutSpot(body, item.held);
    PutSpot(body, item.target);
    PutSpot(body, item.aside);
    PutU64(body, item.id.volume);
    PutU64(body, item.id.index);
  }
  return Record(body);
}

std::string CommitRecord() { return Record("C"); }

// False means only that the head is unknown. True may come with no record read at all, so the
// caller has to look at `planned` and `committed`.
bool Parse(std::string_view bytes, Contents& out) {
  out = {};
  const bool removals = bytes.substr(0, kHead.size()) == kHead;
  if (!removals && bytes.substr(0, kHeadV1.size()) != kHeadV1) return false;
  bytes.remove_prefix(kHead.size());
  // The cut may fall inside a record; the length check below then ends the reading there.
  if (bytes.size() > kMaxSize) bytes = bytes.substr(0, kMaxSize);
  while (bytes.size() >= 8) {
    Fields frame(bytes);
    std::uint32_t length = 0;
    frame.U32(length);
    // At least 8 bytes are left, so the subtraction cannot wrap: with 9 left a length of 1 passes
    // and 2 does not. A length of 0 is refused because the body's first byte is read below.
    if (length == 0 || length > bytes.size() - 8) break;
    const std::string_view body = bytes.substr(4, length);
    Fields crc(bytes.substr(4 + length, 4));
    std::uint32_t stored = 0;
    crc.U32(stored);
    if (stored != seal::Crc32(0, body.data(), body.size())) break;
    // `body` stays valid after this, being a view of the caller's bytes.
    bytes.remove_prefix(8 + static_cast<std::size_t>(length));
    Fields in(body.substr(1));
    // This is the commit's test, that nothing follows its letter; the other kinds replace it with
    // their own.
    bool understood = in.Left() == 0;
    switch (body[0]) {
      case 'T': {
        Spot s;
        understood = ReadSpot(in, s) && in.Left() == 0;
        if (understood) out.temps.push_back(std::move(s));
        break;
      }
      case 'P':
        // One plan per journal: a second is not this format.
        understood = !out.planned && ReadPlan(in, out.plan, removals) && in.Left() == 0;
        out.planned = understood;
        if (!understood) out.plan.clear();
        break;
      case 'C':
        // A commit with no plan before it leaves `committed` false and ends the reading.
        out.committed = understood && out.planned;
        understood = out.committed;
        break;
      default:
        understood = false;
    }
    if (!understood) break;
  }
  return true;
}

}  // namespace bv::journal
