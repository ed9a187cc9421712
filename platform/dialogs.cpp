#include "platform/dialogs.h"

#include <cstdio>

namespace bv {
namespace {

// Used when no front end is installed: tell on stderr, never wait for input.
class StderrDialogs final : public IDialogs {
 public:
  int MessageDlg(const std::string& msg, TMsgDlgType, TMsgDlgButtons buttons, int) override {
    // fputs, not fprintf: the installer links this file, and MinGW's printf
    // family would bring its whole formatting engine along.
    std::fputs(msg.c_str(), stderr);
    std::fputc('\n', stderr);
    if (buttons & mbCancel) return mrCancel;
    if (buttons & mbNo) return mrNo;
    return mrOk;
  }
};

StderrDialogs g_default;
IDialogs* g_dialogs = &g_default;

}  // namespace

IDialogs* SetDialogs(IDialogs* dialogs) {
  IDialogs* old = g_dialogs == &g_default ? nullptr : g_dialogs;
  g_dialogs = dialogs ? dialogs : &g_default;
  return old;
}

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx) {
  return g_dialogs->MessageDlg(msg, type, buttons, helpCtx);
}

void ProcessMessages() { g_dialogs->ProcessMessages(); }

}  // namespace bv
