// `extract`: restores the files under DEST through the restore component,
// or all directly into DEST with --flat, as the installer does.
#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "platform/sysutils.h"

namespace bv::cli {

int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* err) {
  Source src;
  try {
    src = OpenSource(source);
  } catch (const std::exception& e) {
    return Report(err, e, kUnreadable);
  }
  TBackupFile b(nullptr);
  b.SetRestoreMode(opt.mode);
  ProgressBar bar(err, opt.quiet);
  std::string volume;
  AttachConsole(b, src, err, bar, volume);
  b.OnProgress = [&](TObject*, const std::string& file, TPercentage p, bool&) {
    if (!file.empty()) bar.Update(file, p);
  };
  bool refused = false;
  if (opt.flat) {
    const std::string folder = IncludeTrailingBackslash(dest);
    b.OnRestoreFile = [&, folder](TObject*, std::string& file, std::int32_t stamp,
                                  bool& doRestore) {
      const std::string name = ExtractFileName(file);
      if (!IsSafeFileName(name)) {
        bar.Clear();
        Report(err, Display(file) + ": no file name to restore under", kFailed);
        refused = true;
        doRestore = false;
        return;
      }
      file = folder + name;
      // The mode judged the path before it was moved; judge the new one.
      doRestore = TBackupFile::ModeAllows(opt.mode, file, stamp);
    };
  }
  const int rc = RunRestore(b, src, dest, err, bar);
  return rc == kOk && refused ? kFailed : rc;
}

}  // namespace bv::cli
