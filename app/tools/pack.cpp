// bv_pack: writes an archive from files, for the main job and the end-to-end
// tests until the command-line tool takes this over.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sysutils.h"
#include "writer/writer.h"

namespace {

constexpr const char* kUsage =
    "usage: bv_pack [--store|--lzrw] ARCHIVE ITEM...\n"
    "\n"
    "ITEM is STORED_NAME=FILE (the file under that name in the archive) or\n"
    "--dir FOLDER PREFIX (every file of FOLDER as PREFIX followed by its name).\n"
    "Each entry carries its file's last-write time. Data is deflated unless\n"
    "--store (stored chunks) or --lzrw (LZRW1KH blocks) is given.\n";

// The date is read while the item list is still being built, so a file whose date cannot be read
// ends the run before WriteArchiveFile is called.
bv::writer::EntrySource Entry(const std::string& stored, const std::string& file) {
  bv::writer::EntrySource e;
  e.storedName = stored;
  e.filePath = file;
  e.stamp = bv::FileAge(file);
  if (e.stamp == -1) throw bv::Exception("cannot read the date of " + file);
  return e;
}

}  // namespace

int main(int argc, char** argv) {
  bv::writer::Options opt;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::size_t i = 0;
  // Options come before the archive name. "--dir" also begins with "--" but is an item, so it ends
  // this loop. If both methods are given, the last one wins.
  for (; i < args.size() && args[i].starts_with("--") && args[i] != "--dir"; ++i) {
    if (args[i] == "--store") {
      opt.method = bv::writer::Method::Store;
    } else if (args[i] == "--lzrw") {
      opt.method = bv::writer::Method::Lzrw1kh;
    } else {
      std::fprintf(stderr, "bv_pack: unknown option %s\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  // Two arguments must remain, the archive and one item: "--store a" leaves i at 1 with 2
  // arguments, and 1 + 1 >= 2 is refused.
  if (i + 1 >= args.size()) {
    std::fprintf(stderr, "bv_pack: missing archive or items\n%s", kUsage);
    return 2;
  }
  const std::string archive = args[i++];
  try {
    std::vector<bv::writer::EntrySource> entries;
    for (; i < args.size(); ++i) {
      if (args[i] == "--dir") {
        // With "a --dir F P", i is 1 and 1 + 2 < 4 passes; without P it throws. An empty prefix
        // must still be passed as an argument.
        if (i + 2 >= args.size()) throw bv::Exception("--dir needs FOLDER and PREFIX");
        std::vector<std::string> names;
        // Only the folder's own files are taken; subfolders are not entered.
        for (const auto& f : std::filesystem::directory_iterator(args[i + 1])) {
          if (f.is_regular_file()) names.push_back(f.path().filename().string());
        }
        // directory_iterator promises no order; sorting makes the entry order depend on the names
        // alone.
        std::sort(names.begin(), names.end());
        // The prefix is joined as it stands: "docs" and "a.txt" give "docsa.txt", so a separator
        // must be part of the prefix.
        for (const std::string& n : names)
          entries.push_back(Entry(args[i + 2] + n, args[i + 1] + "/" + n));
        // Passes over FOLDER and PREFIX; the loop's own ++i passes over "--dir".
        i += 2;
        continue;
      }
      // The first '=' splits the item, so "a=b=c" stores file "b=c" as "a": a stored name given
      // this way cannot hold '='.
      const std::size_t eq = args[i].find('=');
      if (eq == std::string::npos) throw bv::Exception("item without '=': " + args[i]);
      entries.push_back(Entry(args[i].substr(0, eq), args[i].substr(eq + 1)));
    }
    bv::writer::WriteArchiveFile(archive, std::move(entries), opt);
  } catch (const std::exception& e) {
    // Failures in the items or the writing exit with 1, a wrong command line found above with 2.
    std::fprintf(stderr, "bv_pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
