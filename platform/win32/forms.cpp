// Controls, forms and the application object (the stored layouts' templates
// are in the header).
#include "platform/forms.h"

#include <algorithm>

#include "platform/sysutils.h"

namespace bv {

TApplication* Application = nullptr;
TScreen Screen;

namespace {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// One window procedure for the classes we register: it finds the control the
// window belongs to and lets it answer. Nothing may unwind through Windows'
// frames, so every exception stops here.
LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (TWinControl* c = TWinControl::FromHandle(hwnd)) {
    LRESULT result = 0;
    bool handled = false;
    GuardedCall([&] { handled = c->WndProc(msg, wp, lp, result); });
    if (handled) return result;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The DPI of the screen that holds `hwnd`. GetDpiForWindow (Windows 10) is
// looked up at run time so that older systems still start the program; they
// have one DPI for all screens, the screen device context's.
int WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  if (HMODULE user = GetModuleHandleA("user32.dll")) {
    if (auto f = reinterpret_cast<GetDpiForWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")))) {
      if (const UINT dpi = f(hwnd)) return static_cast<int>(dpi);
    }
  }
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

// Not in every SDK's headers: sent when the window's screen DPI changes.
constexpr UINT kWmDpiChanged = 0x02E0;

void RegisterWindowClass(const char* name) {
  WNDCLASSEXA wc{};
  if (GetClassInfoExA(Instance(), name, &wc)) return;
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = ControlProc;
  wc.hInstance = Instance();
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.lpszClassName = name;
  if (!RegisterClassExA(&wc)) throw Exception("Cannot register window class " + std::string(name));
}

}  // namespace

COLORREF ColorToRGB(TColor c) {
  return (c & 0x80000000u) ? GetSysColor(static_cast<int>(c & 0xFF)) : static_cast<COLORREF>(c);
}

// --- TWinControl -------------------------------------------------------------------

TWinControl::~TWinControl() {
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  // Child windows go with ours; their objects must not touch the handles.
  auto forget = [](auto& self, TWinControl* c) -> void {
    for (TWinControl* child : c->children_) {
      child->hwnd_ = nullptr;
      child->parent_ = nullptr;
      self(self, child);
    }
  };
  forget(forget, this);
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

TWinControl* TWinControl::FromHandle(HWND hwnd) {
  return reinterpret_cast<TWinControl*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent_) {
    auto& sib = parent_->children_;
    sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
  }
  parent_ = parent;
  if (parent_) parent_->children_.push_back(this);
}

void TWinControl::SetCaption(std::string text) {
  caption_ = std::move(text);
  if (hwnd_) {
    SetWindowTextA(hwnd_, caption_.c_str());
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

void TWinControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (hwnd_) EnableWindow(hwnd_, enabled);
}

const TFont& TWinControl::EffectiveFont() const {
  return (ParentFont && parent_) ? parent_->EffectiveFont() : Font;
}

HFONT TWinControl::FontHandle() {
  if (!font_) {
    const TFont& f = EffectiveFont();
    font_.Reset(CreateFontA(MulDiv(f.Height, dpi_, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            f.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, f.Name));
  }
  return font_.Get();
}

void TWinControl::LoadProps(const TControlProps& props, TWinControl* parent) {
  SetName(props.Name);
  SetParent(parent);
  Left = props.Left, Top = props.Top, Width = props.Width, Height = props.Height;
  Align = props.Align;
  caption_ = props.Caption;
  if (props.Font) {
    Font = *props.Font;
    ParentFont = false;
  }
  TabOrder = props.TabOrder;
}

void TWinControl::CreateHandle() {
  const CreateParams p = GetCreateParams();
  HWND parentWnd = parent_ ? parent_->hwnd_ : nullptr;
  DWORD style = p.style | (enabled_ ? 0 : WS_DISABLED);
  if (parentWnd) style |= WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  hwnd_ = CreateWindowExA(p.exStyle, p.className, caption_.c_str(), style, Left, Top, Width, Height,
                          parentWnd, nullptr, Instance(), this);
  if (!hwnd_) throw Exception("Cannot create window " + Name());
  // Our own classes got the pointer at WM_NCCREATE; system classes get it here.
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // A form learns its screen's DPI once its window exists; its children are
  // made afterwards, already at that scale.
  if (!parentWnd) {
    const int dpi = WindowDpi(hwnd_);
    if (dpi != dpi_) {
      ScaleTo(dpi);
      SetWindowPos(hwnd_, nullptr, 0, 0, Width, Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), FALSE);
  AfterCreate();
  // Window order is tab order; equal TabOrders keep creation order. A form
  // has a handful of children: an insertion sort is as stable as
  // std::stable_sort without its 2 KB of merging code.
  for (std::size_t i = 1; i < children_.size(); ++i) {
    TWinControl* const c = children_[i];
    std::size_t j = i;
    for (; j > 0 && children_[j - 1]->TabOrder > c->TabOrder; --j) children_[j] = children_[j - 1];
    children_[j] = c;
  }
  for (TWinControl* child : children_) child->CreateHandle();
  Realign();
}

void TWinControl::ScaleTo(int dpi) {
  if (dpi <= 0 || dpi == dpi_) return;
  auto scale = [this, dpi](int v) { return MulDiv(v, dpi, dpi_); };
  Left = scale(Left), Top = scale(Top), Width = scale(Width), Height = scale(Height);
  dpi_ = dpi;
  font_.Reset();  // made again at the new size
  if (hwnd_) SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(FontHandle()), TRUE);
  for (TWinControl* child : children_) {
    child->ScaleTo(dpi);
    if (child->hwnd_) {
      MoveWindow(child->hwnd_, child->Left, child->Top, child->Width, child->Height, TRUE);
    }
  }
}

void TWinControl::Realign() {
  if (!hwnd_) return;
  RECT r;
  GetClientRect(hwnd_, &r);
  auto place = [](TWinControl* c, int x, int y, int w, int h) {
    c->Left = x, c->Top = y, c->Width = w, c->Height = h;
    if (c->hwnd_) MoveWindow(c->hwnd_, x, y, w, h, TRUE);
  };
  for (TWinControl* c : children_) {
    if (c->Align == TAlign::alTop) {
      place(c, r.left, r.top, r.right - r.left, c->Height);
      r.top += c->Height;
    }
  }
  for (TWinControl* c : children_) {
    if (c->Align == TAlign::alBottom) {
      place(c, r.left, r.bottom - c->Height, r.right - r.left, c->Height);
      r.bottom -= c->Height;
    }
  }
  for (TWinControl* c : children_) {
    if (c->Align == TAlign::alClient) {
      place(c, r.left, r.top, r.right - r.left, std::max<LONG>(0, r.bottom - r.top));
    }
  }
}

bool TWinControl::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_SIZE:
      Realign();
      break;
    case WM_COMMAND:
      // Notifications of child controls come to their parent window.
      if (lp) {
        if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lp))) child->Command(HIWORD(wp));
        result = 0;
        return true;
      }
      break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
      if (TWinControl* child = FromHandle(reinterpret_cast<HWND>(lp))) {
        if (HBRUSH brush = child->ControlColors(reinterpret_cast<HDC>(wp))) {
          result = reinterpret_cast<LRESULT>(brush);
          return true;
        }
      }
      break;
    case WM_SETCURSOR:
      if (Screen.ApplyCursor()) {
        result = TRUE;
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

// --- TMemo ---------------------------------------------------------------------------

TWinControl::CreateParams TMemo::GetCreateParams() const {
  DWORD style = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;
  if (ReadOnly) style |= ES_READONLY;
  if (!WordWrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
  return {"EDIT", style, WS_EX_CLIENTEDGE};
}

void TMemo::AfterCreate() {
  std::string text;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i) text += "\r\n";
    text += Lines[i];
  }
  SetWindowTextA(hwnd_, text.c_str());
}

// A memo keeps the window colour also when read-only (Windows would paint a
// read-only edit like a dialog).
HBRUSH TMemo::ControlColors(HDC dc) {
  SetTextColor(dc, ColorToRGB(Font.Color));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  return GetSysColorBrush(COLOR_WINDOW);
}

std::string TMemo::Text() const {
  if (!hwnd_) return {};
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(hwnd_)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(hwnd_, text.data(), static_cast<int>(text.size()))));
  return text;
}

// --- TPanel ----------------------------------------------------------------------------

TWinControl::CreateParams TPanel::GetCreateParams() const {
  RegisterWindowClass("TPanel");
  return {"TPanel", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
}

bool TPanel::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_ERASEBKGND:
      result = 1;  // WM_PAINT covers every pixel
      return true;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
      SetBkMode(dc, TRANSPARENT);
      const TFont& f = EffectiveFont();
      SetTextColor(dc, ColorToRGB(f.Color));
      HGDIOBJ old = SelectObject(dc, FontHandle());
      // The room inside the edge, with a margin on either side.
      RECT room = r;
      InflateRect(&room, -MulDiv(4, dpi_, 96), 0);
      const int width = room.right - room.left;
      const auto fits = [dc, width](const std::string& s) {
        SIZE size{};
        return GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &size) &&
               size.cx <= width;
      };
      // Smaller sizes of the same face, one pixel at a time: a caption that
      // just misses loses as little size as it can.
      const int full = MulDiv(f.Height, dpi_, 96);
      const int least = MulDiv(9, dpi_, 96);
      win::ScopedFont smaller;
      for (int px = full < 0 ? -full : full; px > least && !fits(caption_);) {
        --px;
        win::ScopedFont next(CreateFontA(full < 0 ? -px : px, 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                         FALSE, f.Charset, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                         DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, f.Name));
        if (!next) break;
        SelectObject(dc, next.Get());
        smaller = std::move(next);  // the size it replaces is deselected first
      }
      std::string text = caption_;
      if (!fits(text)) {
        // Whole characters go from before the kept end until the rest fits.
        const std::size_t keep = std::min(KeepLast, text.size());
        const std::string tail = text.substr(text.size() - keep);
        std::string head = text.substr(0, text.size() - keep);
        do {
          head.resize(static_cast<std::size_t>(CharPrevA(head.c_str(), head.c_str() + head.size()) -
                                               head.c_str()));
          while (!head.empty() && head.back() == ' ') head.pop_back();
          text = head + "..." + tail;
        } while (!head.empty() && !fits(text));
      }
      DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &room,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(dc, old);
      EndPaint(hwnd_, &ps);
      result = 0;
      return true;
    }
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

// --- TButton -----------------------------------------------------------------------------

TWinControl::CreateParams TButton::GetCreateParams() const {
  return {"BUTTON", WS_TABSTOP | BS_PUSHBUTTON, 0};
}

void TButton::Command(WORD code) {
  if (code == BN_CLICKED && OnClick) GuardedCall([this] { OnClick(this); });
}

// --- TForm -----------------------------------------------------------------------------------

TWinControl::CreateParams TForm::GetCreateParams() const {
  RegisterWindowClass(ClassName);
  return {ClassName, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
}

void TForm::AfterCreate() {
  brush_.Reset(CreateSolidBrush(ColorToRGB(Color)));
  if (IconName) {
    if (HICON icon = LoadIconA(Instance(), IconName)) {
      SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      SendMessageA(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
  }
  if (Position == TPosition::poScreenCenter) {
    const int x = (GetSystemMetrics(SM_CXSCREEN) - Width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - Height) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void TForm::Show() {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  // The control first in tab order has the focus when the window opens.
  for (TWinControl* c : children_) {
    if (GetWindowLongA(c->Handle(), GWL_STYLE) & WS_TABSTOP) {
      ::SetFocus(c->Handle());
      break;
    }
  }
}

void TForm::Close() {
  if (Application->MainForm() == this) {
    Application->Terminate();
  } else if (hwnd_) {
    ShowWindow(hwnd_, SW_HIDE);
  }
}

bool TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  switch (msg) {
    case WM_CLOSE:
      Close();
      result = 0;
      return true;
    case kWmDpiChanged: {
      // Moved to a screen of another DPI: Windows suggests the window's new
      // place and size; the controls follow at the new scale.
      ScaleTo(LOWORD(wp));
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      Realign();
      result = 0;
      return true;
    }
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd_, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, brush_.Get());
      result = 1;
      return true;
    }
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

// --- TApplication ------------------------------------------------------------------------------

TApplication::~TApplication() {
  SetDialogs(nullptr);
  for (TForm* form : forms_) {
    if (form->OnDestroy) GuardedCall([form] { form->OnDestroy(form); });
  }
}

void TApplication::Initialize() { SetDialogs(&dialogs_); }

void TApplication::InitForm(TForm& form) {
  forms_.push_back(&form);
  form.CreateHandle();
  if (!mainForm_) mainForm_ = &form;
  if (form.OnCreate) GuardedCall([&form] { form.OnCreate(&form); });
}

bool TApplication::HandleMessage(MSG& msg) {
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return false;
  }
  // Tab, arrow and mnemonic keys move between the main form's controls.
  if (mainForm_ && mainForm_->Handle() && IsDialogMessageA(mainForm_->Handle(), &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!HandleMessage(msg)) break;
  }
}

void TApplication::Run() {
  if (terminated_ || !mainForm_) return;
  mainForm_->Show();
  MSG msg;
  while (!terminated_) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    HandleMessage(msg);
  }
  terminated_ = true;
}

void TApplication::Terminate() {
  if (!terminated_) PostQuitMessage(0);
  terminated_ = true;
}

void TApplication::HandleException(const std::exception& e) {
  ShowBox(e.what(), Title(), MB_OK | MB_ICONERROR);
}

int TApplication::ShowBox(const std::string& text, const std::string& caption, UINT flags) {
  return MessageBoxA(GetActiveWindow(), text.c_str(), caption.c_str(), flags);
}

std::string TApplication::ExeName() const { return ParamStr0(); }

std::string TApplication::Title() const { return ChangeFileExt(ExtractFileName(ExeName()), ""); }

// --- TScreen
// ---------------------------------------------------------------------------------------

void TScreen::SetCursor(TCursor c) {
  cursor_ = c;
  ::SetCursor(
      LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(c == crDefault ? IDC_ARROW : IDC_WAIT)));
}

bool TScreen::ApplyCursor() const {
  if (cursor_ == crDefault) return false;
  ::SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  return true;
}

}  // namespace bv
