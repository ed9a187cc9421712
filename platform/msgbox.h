// The installer's modal dialogs over Win32 (Windows only): the input box,
// plain message boxes and the message-box front end behind MessageDlg.
//
// Every box is modal to the window that is active when it opens (none: to
// nothing) and returns only when the user has answered; while it is open the
// box's own message loop keeps the program's windows painted. The boxes
// raise nothing: a box Windows cannot show counts as cancelled.
#pragma once

#ifndef _WIN32
#error "platform/msgbox.h is part of the Win32 window layer"
#endif

#include <string>

#include "platform/dialogs.h"

namespace bv {

// A box centred on the screen with `prompt`, an edit field holding
// `defaultText` all selected (at most 255 characters), OK and Cancel. Returns
// the field's text on OK and `defaultText` on Cancel, Escape or close.
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultText);

// A plain message box: the application's title, one OK button, no symbol.
void ShowMessage(const std::string& msg);

// The dialogs front end the application installs (see platform/dialogs.h):
// Win32 message boxes captioned by kind ("Error", "Warning", "Information",
// "Confirm"; the application's title for mtCustom) with the asked buttons
// (Yes and No, with Cancel when asked; else OK, with Cancel when asked), and
// the application's message pump. MessageDlg returns the mr* value of the
// button pressed, mrCancel when the box could not be shown.
class TWin32Dialogs final : public IDialogs {
 public:
  int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                 int helpCtx) override;
  void ProcessMessages() override;
};

}  // namespace bv
