/*
 * Builds byte sequences, scratch folders and dialog replies that tests feed to the code they
 * exercise. The archive helpers stack: small pieces come from the builder, data streams wrap them
 * in a signature and signed counts, and an entry record takes a finished stream as is. Lengths and
 * totals are written as given or computed, without validation, so malformed archives can be built
 * as easily as sound ones. File helpers accept backslash paths and throw on failure, while
 * generated data depends only on size and seed.
 */
#include "tests/test_support.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace fs = std::filesystem;

namespace bvtest {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "bvtest-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer, and tmpl holds the real
  // folder name only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing. A failed permission change also
  // ends the loop through the shared ec, but remove_all is still tried.
  std::error_code ec;
  // Tests make files read-only; make everything writable again first.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

static std::string Native(const std::string& p) {
  std::string out = p;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(Native(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const Bytes& data) {
  std::ofstream out(Native(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> ListTree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(Native(dir))) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), Native(dir)).generic_string());
  }
  // Directory iteration order is unspecified; sorting lets tests compare the list with a fixed
  // one.
  std::sort(out.begin(), out.end());
  return out;
}

B& B::i32(std::int32_t v) {
  // Shifting the unsigned copy gives two's complement bytes, low byte first: -3 becomes FD FF FF
  // FF.
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b_.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
  return *this;
}
B& B::str(std::string_view s) {
  // GCC 12 warns about the copy once it sees an empty view inlined here.
  if (s.empty()) return *this;
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}
B& B::text(std::string_view s) { return i32(static_cast<std::int32_t>(s.size())).str(s); }
B& B::raw(const Bytes& b) {
  b_.insert(b_.end(), b.begin(), b.end());
  return *this;
}
B& B::zeros(std::size_t n) {
  b_.insert(b_.end(), n, 0);
  return *this;
}

Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

B Head(std::string_view text, std::int32_t total, std::int32_t count) {
  // Returns the builder itself, so callers can append records to the header.
  return B().text(text).i32(total).i32(count);
}

Bytes EntryRecord(std::string_view name, std::int32_t stamp, const Bytes& stream) {
  return B().text(name).i32(stamp).raw(stream);
}

Bytes Stored(std::string_view data) {
  // A negative count marks a stored chunk: "abc" gives the signature, -3, the three bytes, then
  // the zero count that ends the stream.
  return B().raw(kEC2).i32(-static_cast<std::int32_t>(data.size())).str(data).i32(0);
}

Bytes Deflated(const Bytes& chunk) {
  return B().raw(kEC2).i32(static_cast<std::int32_t>(chunk.size())).raw(chunk).i32(0);
}

Bytes Ecs(std::int32_t total, const Bytes& block) {
  return B().raw(kECS).i32(total).i32(static_cast<std::int32_t>(block.size())).raw(block);
}

Bytes EcsExact(const Bytes& block) {
  // The total also covers the block's 4-byte length field: a 3-byte block gives 7.
  return Ecs(static_cast<std::int32_t>(block.size()) + 4, block);
}

Bytes EcsStored(std::string_view data) { return EcsExact(Cat({{0x80}, Str(data)})); }

Bytes Zlib(const Bytes& data, int level) {
  uLongf n = compressBound(static_cast<uLong>(data.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(n);
  return out;
}

Bytes Deflate(const Bytes& data, int level, int windowBits, int strategy) {
  z_stream d{};
  if (deflateInit2(&d, level, Z_DEFLATED, windowBits, 8, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound depends on the settings given to deflateInit2, so it is asked for afterwards; it
  // leaves room to finish in a single deflate call.
  Bytes out(deflateBound(&d, static_cast<uLong>(data.size())));
  d.next_in = const_cast<Bytef*>(data.data());
  d.avail_in = static_cast<uInt>(data.size());
  d.next_out = out.data();
  d.avail_out = static_cast<uInt>(out.size());
  deflate(&d, Z_FINISH);
  out.resize(out.size() - d.avail_out);
  deflateEnd(&d);
  return out;
}

Bytes Pattern(std::size_t n, unsigned seed) {
  static const char* kWords[] = {"archive ", "volume ", "restore ", "chunk ",
                                 "the ",     "of ",     "data\r\n", "file "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = kWords[rng() % 8];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  // The last word may overshoot n, so the tail is cut off, possibly mid-word.
  out.resize(n);
  return out;
}

Bytes Noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Installs itself and keeps the pointer SetDialogs returns, which the destructor puts back. Nested
// instances must therefore end in reverse order.
ScriptDialogs::ScriptDialogs() : previous_(bv::SetDialogs(this)) {}
ScriptDialogs::~ScriptDialogs() { bv::SetDialogs(previous_); }

int ScriptDialogs::MessageDlg(const std::string& msg, bv::TMsgDlgType type, bv::TMsgDlgButtons,
                              int) {
  shown.push_back(msg);
  types.push_back(type);
  // The message is already recorded here, so unscripted dialogs show up in `shown` too.
  if (answers.empty()) return bv::mrCancel;
  const int a = answers.front();
  answers.pop_front();
  return a;
}

}  // namespace bvtest
