// The input box, message boxes and the dialogs front end.
#include "platform/msgbox.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "platform/forms.h"

namespace bv {
namespace {

// InputProc finds the edit box by this id, so it must match the id InputBox gives that item.
constexpr int kEditId = 100;
constexpr int kPromptId = 101;
constexpr int kMaxInput = 255;

// Builds a DLGTEMPLATE in memory: the input box needs no resource script.
class DialogTemplate {
 public:
  // The template format fixes this order: header, menu, class, title, then font size and face,
  // which are read only because DS_SETFONT is set. The header goes in first, so the offset of cdit
  // within it is also its offset in bytes_.
  DialogTemplate(const std::string& caption, short cx, short cy) {
    DLGTEMPLATE t{};
    t.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    t.cx = cx;
    t.cy = cy;
    Append(&t, sizeof t);
    countAt_ = offsetof(DLGTEMPLATE, cdit);
    Word(0);  // no menu
    Word(0);  // standard dialog class
    Text(caption);
    Word(8);  // font size, then face
    Text("MS Shell Dlg");
  }

  // Each item must start on a 4-byte boundary, hence the zero padding. With the caption "Hey" the
  // header part takes 18 + 2 + 2 + 8 + 2 + 26 = 58 bytes, so the first item starts at 60.
  void Item(WORD id, WORD atom, DWORD style, const std::string& text, short x, short y, short cx,
            short cy) {
    while (bytes_.size() % 4) bytes_.push_back(0);
    DLGITEMTEMPLATE it{};
    it.style = style | WS_CHILD | WS_VISIBLE;
    it.x = x, it.y = y, it.cx = cx, it.cy = cy;
    it.id = id;
    Append(&it, sizeof it);
    Word(0xFFFF);  // predefined class by atom
    Word(atom);
    Text(text);
    Word(0);  // no creation data
    // The item count is found by offset, because appending may have moved the buffer, and is
    // raised once the item is complete.
    WORD count;
    std::memcpy(&count, bytes_.data() + countAt_, sizeof count);
    ++count;
    std::memcpy(bytes_.data() + countAt_, &count, sizeof count);
  }

  // The pointer goes stale with the next Item call, so add all items first.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

 private:
  void Append(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Append(&w, sizeof w); }
  // Templates hold UTF-16 text. A length of -1 makes the count include the terminator; if
  // conversion fails, a lone terminator is written, keeping the fields after it in place.
  void Text(const std::string& s) {
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> w(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
    Append(w.data(), w.size() * sizeof(wchar_t));
  }

  std::vector<unsigned char> bytes_;
  std::size_t countAt_ = 0;
};

// Lives on InputBox's stack, which the modal dialog cannot outlast; defaultText is borrowed from
// the caller.
struct InputState {
  const std::string* defaultText;
  std::string result;
};

INT_PTR CALLBACK InputProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      // Later messages do not carry the state pointer, so it is kept in the dialog's own slot.
      SetWindowLongPtrA(dlg, DWLP_USER, lp);
      const auto* state = reinterpret_cast<const InputState*>(lp);
      HWND edit = GetDlgItem(dlg, kEditId);
      SendMessageA(edit, EM_LIMITTEXT, kMaxInput, 0);
      SetWindowTextA(edit, state->defaultText->c_str());
      SetFocus(edit);
      // Selects everything, so that typing replaces the default.
      SendMessageA(edit, EM_SETSEL, 0, -1);
      return FALSE;  // we set the focus ourselves
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        auto* state = reinterpret_cast<InputState*>(GetWindowLongPtrA(dlg, DWLP_USER));
        char buf[kMaxInput + 2];
        const int n = GetDlgItemTextA(dlg, kEditId, buf, sizeof buf);
        // An emptied field gives an empty string, not the default.
        state->result.assign(buf, static_cast<std::size_t>(n > 0 ? n : 0));
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {  // also the close box and Escape
        EndDialog(dlg, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

// Cancelling, or a dialog that cannot be created, returns defaultText, so callers cannot tell that
// from an unchanged OK.
std::string InputBox(const std::string& caption, const std::string& prompt,
                     const std::string& defaultText) {
  constexpr WORD kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;
  DialogTemplate t(caption, 186, 64);
  t.Item(kPromptId, kStatic, SS_LEFT | SS_NOPREFIX, prompt, 7, 7, 172, 9);
  t.Item(kEditId, kEdit, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, "", 7, 19, 172, 12);
  // In dialog units the buttons span 41 to 145 of 186, leaving 41 on either side.
  t.Item(IDOK, kButton, WS_TABSTOP | BS_DEFPUSHBUTTON, "OK", 41, 41, 50, 14);
  t.Item(IDCANCEL, kButton, WS_TABSTOP | BS_PUSHBUTTON, "Cancel", 95, 41, 50, 14);
  InputState state{&defaultText, {}};
  const INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), t.Get(), GetActiveWindow(),
                                            InputProc, reinterpret_cast<LPARAM>(&state));
  return r == IDOK ? state.result : defaultText;
}

void ShowMessage(const std::string& msg) { Application->ShowBox(msg, Application->Title(), MB_OK); }

// Yes and No count only as a pair; otherwise Cancel decides between OK/Cancel and a plain OK. The
// last argument is ignored.
int TWin32Dialogs::MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons,
                              int) {
  const char* caption = "";
  UINT flags = 0;
  // Declared outside the switch because caption may point into it until ShowBox is called.
  std::string title;
  switch (type) {
    case TMsgDlgType::mtWarning:
      caption = "Warning", flags = MB_ICONWARNING;
      break;
    case TMsgDlgType::mtError:
      caption = "Error", flags = MB_ICONERROR;
      break;
    case TMsgDlgType::mtInformation:
      caption = "Information", flags = MB_ICONINFORMATION;
      break;
    case TMsgDlgType::mtConfirmation:
      caption = "Confirm", flags = MB_ICONQUESTION;
      break;
    case TMsgDlgType::mtCustom:
      title = Application->Title();
      caption = title.c_str();
      break;
  }
  const bool yes = buttons & mbYes, no = buttons & mbNo, cancel = buttons & mbCancel;
  if (yes && no) {
    flags |= cancel ? MB_YESNOCANCEL : MB_YESNO;
  } else if (cancel) {
    flags |= MB_OKCANCEL;
  } else {
    flags |= MB_OK;
  }
  switch (Application->ShowBox(msg, caption, flags)) {
    case IDOK:
      return mrOk;
    case IDYES:
      return mrYes;
    case IDNO:
      return mrNo;
    // Also covers a message box that could not be shown.
    default:
      return mrCancel;
  }
}

// Runs handlers for what is queued before returning, so the caller's own code may be re-entered.
void TWin32Dialogs::ProcessMessages() { Application->ProcessMessages(); }

}  // namespace bv
