// Fuzz target: a whole restore from a stream into a real folder.
//
// The input is restored as an archive that starts at its first byte,
// and as an installer's file, found through the offset in its last four
// bytes the way the installer finds its own archive. Every event handler is
// assigned; the input's digest decides when OnProgress stops, whether
// OnRestoreFile moves the target (always within the destination), the
// restore mode, a restore plan (names that do not convert, entries not
// taken, every file flattened into the destination as a tool's --flat does),
// how long OnNeedDisk keeps asking before it gives up, and whether the
// targets fill up like a full disk, and whether the restore is run again
// reading ahead on threads, to be compared with the first run.
//
// Inputs that hold "NEXT:DISK" are also restored by name as a volume set (see
// RestoreVolumes), with the volume files in a folder beside the destination.
//
// The destination lies three folders below a per-process root, so a name
// that climbs out by a few levels still lands inside the root, where a
// listing after each run finds it. Every path the engine hands the stream
// in front of a file is checked too, which also catches rooted paths that would
// land elsewhere. (Paths offered to OnRestoreFile may point anywhere: a
// handler may place a climbing name safely; only what is written counts.)
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "backup/payload.h"
#include "fuzz/fuzz_support.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace {

// More than any input of the corpus's length can decode to: a run that gets
// here is going round.
constexpr std::int64_t kMaxDecoded = std::int64_t{1} << 28;

struct Sandbox {
  fs::path root;
  fs::path dest;        // native spelling
  std::string destDir;  // the same in the engine's spelling, with backslashes
  fs::path volumeDir;   // volume files written by the harness
  fs::path outside;     // what links planted in the destination point at
  std::string volumes;  // the same in the engine's spelling

  Sandbox() {
    std::error_code ec;
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base, ec) || access(base.c_str(), W_OK) != 0) {
      base = fs::temp_directory_path();
    }
    root = base / ("bvfuzz-restore-" + std::to_string(getpid()));
    fs::remove_all(root, ec);
    dest = root / "up2" / "up1" / "dest";
    fs::create_directories(dest);
    destDir = Spelling(dest);
    volumeDir = root / "vol";
    fs::create_directories(volumeDir);
    volumes = Spelling(volumeDir);
    outside = root / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim.txt") << "victim";
    std::ofstream(outside / "victim2.txt") << "victim2";
    PlantLinks();
  }
  // Links into `outside` planted in the destination, where stored names
  // ("d:\sub\...", "d:\a.txt", ...) reach them: a write through any of
  // them changes something outside, which the listing then finds.
  void PlantLinks() {
    std::error_code ec;
    fs::create_directory_symlink(outside, dest / "sub", ec);
    fs::create_symlink(outside / "victim.txt", dest / "a.txt", ec);
    fs::create_symlink(outside / "created.txt", dest / "dangling", ec);
    fs::create_hard_link(outside / "victim2.txt", dest / "hard", ec);
  }
  // The outside folder holds exactly what it was given.
  void CheckOutsideUntouched() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(outside)) {
      ++n;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string name = e.path().filename().string();
      if (!((name == "victim.txt" && got == "victim") ||
            (name == "victim2.txt" && got == "victim2"))) {
        bvfuzz::Fail("a write went through a link to outside the destination:", name);
      }
    }
    if (n != 2) bvfuzz::Fail("a file appeared outside the destination, through a link");
  }
  static std::string Spelling(const fs::path& p) {
    std::string s = p.string();
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
    return s;
  }
  void WriteVolume(const std::string& name, std::string_view bytes) {
    std::ofstream out(volumeDir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The destination as it was before any restore; the volumes stay.
  void CleanDest() {
    std::error_code ec;
    fs::remove_all(dest, ec);
    fs::create_directories(dest, ec);
    PlantLinks();
    if (ec) bvfuzz::Fail("cannot recreate the destination", ec.message());
  }
  void Clean() {
    CleanDest();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(volumeDir)) fs::remove(e.path(), ec);
  }

  // What the destination holds: every path below it with its content, a
  // link's target or "folder".
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string rel = it->path().lexically_relative(dest).string();
      if (it->is_symlink()) {
        out[rel] = "link to " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        out[rel] = "folder";
      } else {
        std::ifstream in(it->path(), std::ios::binary);
        out[rel] =
            std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      }
    }
    return out;
  }

  // Nothing but the three folders on the way to the destination, and what
  // lies inside it, may exist below the root.
  void CheckNothingOutside() const {
    const fs::path up2 = root / "up2";
    const fs::path up1 = up2 / "up1";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const fs::path& p = it->path();
      // The harness's own volume files sit in `vol`.
      if (p == up2 || p == up1 || p == dest || p == volumeDir || p == outside) continue;
      if (p.parent_path() == outside) continue;  // CheckOutsideUntouched looks at these
      if (p.parent_path() == volumeDir && it->is_regular_file()) continue;
      const auto rel = p.lexically_relative(dest);
      if (rel.empty() || *rel.begin() == "..") {
        bvfuzz::Fail("something appeared outside the destination:", p.string());
      }
    }
  }

  // A path the engine writes to must stay below the destination.
  void CheckInside(const std::string& path) const {
    const fs::path p = fs::path(bv::NativePath(path)).lexically_normal();
    const auto rel = p.lexically_relative(dest);
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) {
      bvfuzz::Fail("the engine wrote to a path outside the destination:", path);
    }
  }
};

// A stream in front of the engine's file that passes on `room` bytes and
// then writes nothing more, like a full disk; a negative room never fills.
class FillingStream : public bv::TStream {
 public:
  FillingStream(bv::TStream& file, std::int64_t room) : file_(file), room_(room) {}
  std::int32_t Read(void* buffer, std::int32_t count) override { return file_.Read(buffer, count); }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    if (room_ < 0) return file_.Write(buffer, count);
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, room_));
    room_ -= n;
    return n > 0 ? file_.Write(buffer, n) : 0;
  }
  std::int64_t Seek(std::int64_t offset, bv::TSeekOrigin origin) override {
    return file_.Seek(offset, origin);
  }

 private:
  bv::TStream& file_;
  std::int64_t room_;
};

// What a restore did, as its handlers and the destination saw it.
struct Transcript {
  std::vector<std::string> events;
  bool ok = false;
  std::int32_t errorCode = 0;
  bv::TRestoreOutcome outcome;
  std::int64_t bytesDone = 0;
  std::map<std::string, std::string> files;
  bool operator==(const Transcript& o) const {
    return events == o.events && ok == o.ok && errorCode == o.errorCode &&
           outcome.end == o.outcome.end && outcome.errorCode == o.outcome.errorCode &&
           outcome.message == o.outcome.message && outcome.restored == o.outcome.restored &&
           outcome.skipped == o.outcome.skipped && outcome.failed == o.outcome.failed &&
           outcome.untaken == o.outcome.untaken && bytesDone == o.bytesDone && files == o.files;
  }
};

// Runs one restore with every handler assigned, reading on `threads`
// threads; `run` starts it.
Transcript RestoreOnce(Sandbox& box, std::uint64_t pick, int threads,
                       const std::function<bool(bv::TBackupFile&)>& run) {
  Transcript t;
  auto note = [&t](std::string what) { t.events.push_back(std::move(what)); };
  bv::TBackupFile b(nullptr);
  b.SetThreads(threads);
  b.SetRestoreMode(static_cast<bv::TRestoreMode>(pick % 5));
  const int stopAfter = static_cast<int>((pick >> 3) % 16);  // 0: never
  int progressCalls = 0;
  // (OnProgress also runs for entries that are passed over, unsafe names
  // included, so its file name is no evidence of a write.)
  b.OnProgress = [&](bv::TObject*, const std::string& file, bv::TPercentage percent, bool& cont) {
    if (stopAfter != 0 && ++progressCalls == stopAfter) cont = false;
    note("progress " + file + " " + std::to_string(percent) + (cont ? "" : " stop"));
  };
  // A plan on a quarter of the runs: a name holding '~' does not convert,
  // one whose length is a multiple of three is not taken, and half the
  // plans place every file as the installer does (JudgeInstalled), half of
  // those with the lead bytes of a double-byte code page (Shift JIS's).
  if (((pick >> 44) & 3) == 0) {
    bv::TRestorePlan plan;
    plan.Convert = [](const std::string& stored, std::string& name, std::string& why) {
      if (stored.find('~') != std::string::npos) {
        why = "does not convert";
        return false;
      }
      name = stored;
      return true;
    };
    plan.Takes = [](const std::string& name) { return name.size() % 3 != 0; };
    if ((pick >> 46) & 1) {
      bv::LeadBytes lead;
      if ((pick >> 47) & 1) {
        for (int c = 0x81; c <= 0xFC; ++c) {
          if (c <= 0x9F || c >= 0xE0) lead.Set(static_cast<unsigned char>(c));
        }
      }
      plan.Place = [lead](const std::string& name, std::string& placed) {
        const bv::InstalledName installed = bv::JudgeInstalled(name, lead);
        placed.assign(installed.name);
        return installed.verdict;
      };
    }
    b.SetPlan(std::move(plan));
  }
  const bool rename = (pick >> 7) & 1;
  const bool veto = ((pick >> 8) & 7) == 0;
  b.OnRestoreFile = [&](bv::TObject*, std::string& file, std::int32_t stamp, bool& doRestore) {
    note("offered " + file + " " + std::to_string(stamp) + (doRestore ? " yes" : " no"));
    if (rename) file = box.destDir + "\\moved\\" + bv::ExtractFileName(file);
    if (veto) doRestore = !doRestore;
  };
  // Up to two asks, or (a quarter of the runs) sixteen: enough to go round
  // any loop the input's volumes can make several times, were it followed.
  const int asks =
      static_cast<int>((pick >> 11) % 4) == 3 ? 16 : static_cast<int>((pick >> 11) % 4);
  int asked = 0, found = 0;
  b.OnNeedDisk = [&](bv::TObject*, std::uint16_t disk, bool& cont) {
    cont = ++asked <= asks;
    if (cont && bv::FileExists(b.NextVolume())) ++found;
    note("disk " + std::to_string(disk) + " " + b.NextVolume());
  };
  b.OnError = [&](bv::TObject*, std::int32_t code, const std::string& message) {
    if (code < 1 || code > 7) bvfuzz::Fail("reported an unknown error code");
    note("error " + std::to_string(code) + " " + message);
  };
  b.OnEntryError = [&](const std::string& file, const std::string& reason) {
    note("failed " + file + ": " + reason);
  };
  // Half the time a stream in front of every file, which checks the path
  // the engine gives it. A quarter of those fill up after a few bytes, like
  // a full disk, which sends the walk through its resumption after a failed
  // entry.
  if ((pick >> 13) & 1) {
    const std::int64_t room =
        ((pick >> 14) & 3) == 0 ? static_cast<std::int64_t>((pick >> 16) % 2048) : -1;
    b.WrapTarget = [&box, room](const std::string& path,
                                bv::TStream& file) -> std::unique_ptr<bv::TStream> {
      box.CheckInside(path);
      return std::make_unique<FillingStream>(file, room);
    };
  }
  t.ok = run(b);
  if (t.ok && b.ErrorCode() != 0) bvfuzz::Fail("success reported with an error code pending");
  box.CheckNothingOutside();
  box.CheckOutsideUntouched();
  // Volume changes that go round in a loop must end: every volume file is
  // read at most once, and the harness writes at most four.
  if (found > 4) bvfuzz::Fail("a volume was read more than once");
  if (b.BytesDone() > kMaxDecoded) bvfuzz::Fail("a restore decoded without end");
  t.errorCode = b.ErrorCode();
  t.outcome = b.LastOutcome();
  t.bytesDone = b.BytesDone();
  t.files = box.Snapshot();
  return t;
}

// Runs the restore on the caller's thread alone and, for a quarter of the
// inputs, again reading ahead on other threads, which must change nothing
// that a user of the engine can see.
void Restore(Sandbox& box, std::uint64_t pick, const std::function<bool(bv::TBackupFile&)>& run) {
  const Transcript alone = RestoreOnce(box, pick, 1, run);
  if (((pick >> 40) & 3) == 0 && bv::ArchiveReader::CanReadAhead()) {
    box.CleanDest();
    const int threads = 2 + static_cast<int>((pick >> 42) % 3);
    if (const Transcript ahead = RestoreOnce(box, pick, threads, run); !(ahead == alone)) {
      for (const Transcript* t : {&alone, &ahead}) {
        std::fprintf(
            stderr, "-- %s: ok %d, code %d, end %d (%s), %d/%d/%d, %lld bytes, %zu files\n",
            t == &alone ? "alone" : "ahead", t->ok, t->errorCode, static_cast<int>(t->outcome.end),
            t->outcome.message.c_str(), t->outcome.restored, t->outcome.skipped, t->outcome.failed,
            static_cast<long long>(t->bytesDone), t->files.size());
        for (const std::string& e : t->events) std::fprintf(stderr, "   %s\n", e.c_str());
      }
      bvfuzz::Fail("reading ahead on", std::to_string(threads) + " threads changed the restore");
    }
  }
  box.Clean();
}

void RestoreStream(Sandbox& box, bv::TStream& stream, std::uint64_t pick) {
  const std::int64_t start = stream.Position();  // each run starts there
  Restore(box, pick, [&](bv::TBackupFile& b) {
    stream.SetPosition(start);
    return b.RestoreFromStream(&stream, box.destDir);
  });
}

// The input as a volume set read by name: x.arc holds all of it, and after
// each of the first three "NEXT:DISK" with three letters or digits, the rest
// of the input becomes the volume those characters name. That reaches the
// volume change, the continuation of an entry into its file, and the volume
// names the engine builds.
void RestoreVolumes(Sandbox& box, const std::uint8_t* data, std::size_t size, std::uint64_t pick) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find("NEXT:DISK") == std::string_view::npos) return;
  box.WriteVolume("x.arc", input);
  std::size_t at = 0;
  for (int n = 0; n < 3; ++n) {
    at = input.find("NEXT:DISK", at);
    if (at == std::string_view::npos || size - at < 12) break;
    at += 9;
    const std::string_view digits = input.substr(at, 3);
    at += 3;
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return std::isalnum(c & 0xFF); })) {
      box.WriteVolume("x." + std::string(digits), input.substr(at));
    }
  }
  Restore(box, pick, [&](bv::TBackupFile& b) {
    try {
      return b.RestoreArchive(box.volumes + "\\x.arc", box.destDir);
    } catch (const bv::Exception&) {
      return false;  // the errors that leave the walk; anything else is a finding
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Sandbox box;
  bvfuzz::QuietDialogs& dialogs = bvfuzz::InstallQuietDialogs();
  const long shownBefore = dialogs.shown;
  const std::uint64_t pick = bvfuzz::Digest(data, size);
  std::vector<std::uint8_t> bytes(data, data + size);

  {
    bv::TMemoryStream archive(bytes);
    RestoreStream(box, archive, pick);
  }
  // The installer's way: the payload routine reads the trailer. The restore
  // is tried from the offset even when the routine refuses it, as a reader
  // that did not check would, so that the engine meets every offset.
  bv::Payload payload;
  bv::TMemoryStream file(bytes);
  if (bv::LocatePayload(file, payload) != bv::PayloadResult::kNoTrailer) {
    file.SetPosition(payload.offset);
    RestoreStream(box, file, pick >> 17);
  }
  RestoreVolumes(box, data, size, pick >> 23);
  // Every question went to a handler, so no dialog may have been shown.
  if (dialogs.shown != shownBefore) bvfuzz::Fail("a dialog was shown although handlers were set");
  return 0;
}
