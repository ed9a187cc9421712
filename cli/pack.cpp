// `pack`: writes an archive of files and folders (folders recursively).
#include <algorithm>
#include <filesystem>

#include "cli/commands.h"
#include "cli/console.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace bv::cli {

std::string StoredNameFor(const std::string& path) {
  std::string name = "d:";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsPathDelimiter(path[end])) ++end;
    const std::string_view part(path.data() + start, end - start);
    // A drive ("C:") or a climbing component has no place in a stored name.
    if (!part.empty() && part != "." && part != ".." && part.find(':') == std::string_view::npos) {
      name += '\\';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

int Pack(const std::string& archive, const std::vector<std::string>& inputs, const PackOptions& opt,
         std::FILE* err) {
  std::vector<writer::EntrySource> entries;
  std::error_code ec;
  const fs::path outPath = fs::weakly_canonical(archive, ec);
  auto add = [&](const fs::path& file, const std::string& given) {
    if (!outPath.empty() && fs::weakly_canonical(file, ec) == outPath) return;
    writer::EntrySource e;
    e.filePath = file.string();
    e.storedName = StoredNameFor(given);
    e.stamp = FileAge(e.filePath);
    if (e.stamp == -1) e.stamp = 0x00210000;  // no DOS date before 1980
    entries.push_back(std::move(e));
  };
  for (const std::string& input : inputs) {
    const fs::path p(input);
    if (fs::is_regular_file(p, ec)) {
      add(p, input);
    } else if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        if (it->is_regular_file(ec)) {
          found.push_back(it->path());
        } else if (!opt.quiet && (it->is_symlink(ec) || !it->is_directory(ec))) {
          // Links to folders are not followed (they can loop), and devices,
          // sockets and pipes have no contents to keep.
          std::fprintf(err, "brimvault: skipping %s (not a regular file)\n",
                       it->path().string().c_str());
        }
      }
      if (ec) {
        std::fprintf(err, "brimvault: %s: %s\n", input.c_str(), ec.message().c_str());
        return kFailed;
      }
      std::sort(found.begin(), found.end());
      for (const fs::path& f : found) add(f, f.generic_string());
    } else {
      std::fprintf(err, "brimvault: %s: no such file or folder\n", input.c_str());
      return kFailed;
    }
  }
  writer::Options wopt;
  wopt.method = opt.method;
  wopt.volumeSize = opt.volumeSize;
  wopt.title = opt.title;
  try {
    const auto volumes = writer::WriteArchiveFile(archive, std::move(entries), wopt);
    if (!opt.quiet) {
      std::int64_t size = 0;
      for (const auto& v : volumes) size += static_cast<std::int64_t>(fs::file_size(v, ec));
      std::fprintf(err, "brimvault: wrote %s (%zu volume%s, %lld bytes)\n", archive.c_str(),
                   volumes.size(), volumes.size() == 1 ? "" : "s", static_cast<long long>(size));
    }
  } catch (const std::exception& e) {
    return Report(err, e, kFailed);
  }
  return kOk;
}

}  // namespace bv::cli
