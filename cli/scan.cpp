#include "cli/scan.h"

#include <charconv>

namespace bv::cli {
namespace {

// Notes damage, and clears the reader's continue flag once `stop` is raised:
// the reader looks at that flag before every chunk.
class DamageWatch final : public DataObserver {
 public:
  DamageWatch(bool& proceed, const volatile std::sig_atomic_t* stop, ChunkChecks* checks)
      : proceed_(proceed), stop_(stop), checks_(checks) {}
  void ChunkDone(Framing framing, std::int64_t, bool) override {
    if (checks_) (framing == Framing::kEcs ? checks_->ecs : checks_->ec2) = true;
    if (stop_ && *stop_ != 0) proceed_ = false;
  }
  void ChunkChecked(bool checksum) override {
    if (checks_) ++(checksum ? checks_->checked : checks_->unchecked);
  }
  void ChunkDamaged() override { damaged = true; }
  bool damaged = false;

 private:
  bool& proceed_;
  const volatile std::sig_atomic_t* stop_;
  ChunkChecks* checks_;
};

template <typename T>
bool ParseNumber(std::string_view s, T& value) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

Step DecodeInto(EntryCursor& cursor, DataSink& sink, bool& damaged,
                const volatile std::sig_atomic_t* stop, ChunkChecks* checks) {
  bool proceed = !(stop && *stop != 0);
  DamageWatch watch(proceed, stop, checks);
  const Step st = cursor.Read(&sink, proceed, &watch);
  damaged = watch.damaged;
  if (damaged && st.ok()) return {Status::kStopped, true};  // the last chunk was the damaged one
  return st;
}

std::string FileList::Parse(std::string_view text, bool whole) {
  present_ = true;
  lines_.clear();
  if (!whole) return "the file list is too long to compare with";
  std::size_t n = 0;
  while (!text.empty()) {
    ++n;
    const std::size_t eol = text.find("\r\n");
    if (eol == std::string_view::npos)
      return "line " + std::to_string(n) + " of the file list is cut off";
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 2);
    const std::size_t tab = line.rfind('\t');
    const std::size_t eq = line.rfind('=');
    std::int32_t stamp = 0;
    std::int64_t size = 0;
    if (tab == std::string_view::npos || eq == std::string_view::npos || eq < tab ||
        !ParseNumber(line.substr(tab + 1, eq - tab - 1), stamp) ||
        !ParseNumber(line.substr(eq + 1), size)) {
      return "line " + std::to_string(n) + " of the file list cannot be read";
    }
    lines_[std::string(line.substr(0, tab))].emplace_back(stamp, size);
  }
  return {};
}

std::string FileList::Compare(const std::string& name, std::int32_t stamp, std::int64_t size) {
  if (!present_) return {};
  const auto it = lines_.find(name);
  if (it == lines_.end() || it->second.empty()) return "not in the archive's file list";
  const auto [listedStamp, listedSize] = it->second.front();
  it->second.pop_front();
  std::string why;
  if (listedSize != size) {
    why = "decoded to " + std::to_string(size) + " bytes; the file list says " +
          std::to_string(listedSize);
  }
  if (listedStamp != stamp) {
    if (!why.empty()) why += "; ";
    why += "its date differs from the file list's";
  }
  return why;
}

std::vector<std::string> FileList::Unanswered() const {
  std::vector<std::string> out;
  for (const auto& [name, left] : lines_) {
    for (std::size_t i = 0; i < left.size(); ++i) out.push_back(name);
  }
  return out;
}

}  // namespace bv::cli
