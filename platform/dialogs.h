// Message dialogs and message processing, behind a front end the program
// installs.
//
// The engine asks the user things (a disk prompt) and tells them things (an
// error box) without knowing whether it runs in a window, a console or a
// test. The installer plugs in Win32 message boxes and its message pump, the
// command-line tool the console, tests a script. Without a front end, messages
// go to stderr and every question is answered with Cancel (or OK when that is
// the only button), so nothing ever waits on a user who is not there.
#pragma once

#include <string>

namespace bv {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Button set: a bit mask of these.
enum TMsgDlgBtn : unsigned {
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
};
using TMsgDlgButtons = unsigned;

// Dialog results.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Shows `msg` and returns the button pressed (an mr* value).
  virtual int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                         int helpCtx) = 0;
  // Handles the window messages that are waiting, then returns.
  virtual void ProcessMessages() {}
};

// Installs the front end (nullptr restores the default); returns the old one.
// The caller keeps ownership.
IDialogs* SetDialogs(IDialogs* dialogs);

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx);
void ProcessMessages();

}  // namespace bv
