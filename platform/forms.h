// A thin window layer over Win32 (Windows only): the application object,
// forms built from typed stored layouts, the three controls the installer
// shows, and the screen cursor. The modal boxes are in platform/msgbox.h, the
// registry reader in platform/registry.h.
//
// Only what the installer uses is here, and each piece does the least Win32
// needs. Everything runs on the one user-interface thread.
//
// Stored layouts. A form is described by constant data: a TFormLayout for the
// form itself and one description per component it owns (TMemoLayout,
// TPanelLayout, TButtonLayout, or one the program defines for a component of
// its own: anything with CreateIn(form)). A description names the form's
// field that receives its component as a pointer to member, and each event's
// handler as a pointer to a member function of the form whose type follows
// from the event's: a misspelt field or handler, or a handler of the wrong
// signature, does not compile. LoadLayout applies the form's description,
// then creates the components in the order given. That order is also the
// tab order of controls of one parent with equal TabOrder. A control is
// placed on the form or on the panel its description names; that panel must
// be created before it (LoadLayout raises Exception otherwise, a programming
// error).
//
// Screens of more than 96 dots per inch. The program declares itself aware of
// the DPI of each screen (the manifest); a form scales its stored layout,
// fonts included, to its screen's DPI when its window is made, and again when
// Windows says the DPI changed (WM_DPICHANGED), so that text stays sharp and
// the window keeps its proportions.
//
// Errors. An exception that leaves an event handler is caught at the window
// procedure (it must never unwind through Windows' own frames) and shown by
// Application->HandleException: a message box with the exception's message;
// the program goes on.
#pragma once

#ifndef _WIN32
#error "platform/forms.h is the Win32 window layer"
#endif

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes.h"
#include "platform/msgbox.h"
#include "platform/win32/scoped.h"

namespace bv {

using TNotifyEvent = std::function<void(TObject* Sender)>;

// Colours: an RGB value (0x00BBGGRR) or, with the top bit set, a system
// colour index (COLOR_*).
using TColor = std::uint32_t;
inline constexpr TColor clBtnFace = 0x80000000u | COLOR_BTNFACE;
inline constexpr TColor clWindow = 0x80000000u | COLOR_WINDOW;
inline constexpr TColor clWindowText = 0x80000000u | COLOR_WINDOWTEXT;
inline constexpr TColor clNavy = 0x00800000u;
COLORREF ColorToRGB(TColor c);

enum class TAlign { alNone, alTop, alBottom, alClient };
enum class TPosition { poDesigned, poScreenCenter };
enum TCursor : int { crDefault = 0, crHourGlass = -11 };

// A literal type, so that layouts can hold fonts as constants.
struct TFont {
  const char* Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels
  TColor Color = clWindowText;
  BYTE Charset = DEFAULT_CHARSET;
};

// What the description of any control holds (see the top of this file).
struct TControlProps {
  const char* Name = "";
  int Left = 0, Top = 0, Width = 0, Height = 0;
  TAlign Align = TAlign::alNone;
  const char* Caption = "";
  std::optional<TFont> Font = std::nullopt;  // none: the parent's
  int TabOrder = 0;
};

class TForm;

// --- controls ----------------------------------------------------------------

// A control with its own window. Properties may be set before the window
// exists (the layout does so); the window is made by CreateHandle.
class TWinControl : public TComponent {
 public:
  explicit TWinControl(TComponent* owner) : TComponent(owner) {}
  ~TWinControl() override;

  HWND Handle() const { return hwnd_; }
  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);

  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string text);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  int Left = 0, Top = 0, Width = 0, Height = 0;
  TAlign Align = TAlign::alNone;
  TFont Font;
  bool ParentFont = true;  // cleared when the control gets a font of its own
  int TabOrder = 0;

  // The dots per inch that Left, Top, Width, Height and the font's height are
  // in. Layouts are designed at 96; a form takes its screen's when its window
  // is made, and a new one when Windows moves it to a screen of another.
  int Dpi() const { return dpi_; }
  // Converts the sizes, the font and the windows of this control and its
  // children to `dpi`.
  void ScaleTo(int dpi);

  // Takes a description's name and properties, and its place in `parent`
  // (none for a form); before the window exists.
  void LoadProps(const TControlProps& props, TWinControl* parent);

  // Creates the window (and its children's), hidden until the form shows.
  void CreateHandle();
  // Places alTop, alBottom and alClient children in the client area.
  void Realign();
  // The window procedure's work for our own window classes; returns false to
  // let DefWindowProc have the message.
  virtual bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Notification from the control's own window (WM_COMMAND code).
  virtual void Command(WORD) {}
  // The brush its parent paints this control's background with, after
  // setting the colours into `dc` (WM_CTLCOLOR*); null for Windows' own.
  virtual HBRUSH ControlColors(HDC) { return nullptr; }

  static TWinControl* FromHandle(HWND hwnd);

 protected:
  struct CreateParams {
    const char* className;
    DWORD style;
    DWORD exStyle;
  };
  virtual CreateParams GetCreateParams() const = 0;
  virtual void AfterCreate() {}
  HFONT FontHandle();
  const TFont& EffectiveFont() const;

  HWND hwnd_ = nullptr;
  TWinControl* parent_ = nullptr;
  std::vector<TWinControl*> children_;  // in creation (tab) order
  std::string caption_;
  bool enabled_ = true;
  int dpi_ = 96;

 private:
  win::ScopedFont font_;
};

class TMemo : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool ReadOnly = false;
  bool WordWrap = true;
  std::vector<std::string> Lines;
  // The text the window holds now (lines joined by CR LF).
  std::string Text() const;
  HBRUSH ControlColors(HDC dc) override;

 protected:
  CreateParams GetCreateParams() const override;
  void AfterCreate() override;
};

// A raised strip that shows a centred caption and carries other controls.
// A panel's caption fits its width: in the panel's font when there is room,
// else in the largest smaller size of the same face down to some 8 points
// (9 pixels at 96 DPI), else at that size with an ellipsis in place of what
// does not fit, before the caption's last KeepLast bytes, which always show
// (a version after a name).
class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  std::size_t KeepLast = 0;

 protected:
  CreateParams GetCreateParams() const override;
};

class TButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TNotifyEvent OnClick;
  void Command(WORD code) override;

 protected:
  CreateParams GetCreateParams() const override;
};

// --- forms -------------------------------------------------------------------

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner) : TWinControl(owner) {}

  // The window class, registered at first use; a form's type name.
  const char* ClassName = "TForm";
  TPosition Position = TPosition::poDesigned;
  TColor Color = clBtnFace;
  const char* IconName = nullptr;  // resource name of the window icon, or none
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  void Show();
  // Closing the main form ends the message loop; the window itself goes when
  // the application releases its forms.
  void Close();

  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  CreateParams GetCreateParams() const override;
  void AfterCreate() override;

 private:
  win::Scoped<HBRUSH, win::DeleteGdiObject> brush_;
};

// --- stored layouts ------------------------------------------------------------

namespace layout_detail {

template <typename F, typename E>
struct Handler;
template <typename F, typename... A>
struct Handler<F, std::function<void(A...)>> {
  using type = void (F::*)(A...);
};

}  // namespace layout_detail

// A handler of form F for events of type E (a std::function returning
// void): a member function of F taking exactly E's parameters.
template <typename F, typename E>
using THandler = typename layout_detail::Handler<F, E>::type;

// The event that calls `handler` on `form`; none for a null handler.
template <typename F, typename... A>
std::function<void(A...)> BindEvent(F& form, void (F::*handler)(A...)) {
  if (!handler) return {};
  return [&form, handler](A... args) { (form.*handler)(std::forward<A>(args)...); };
}

// The form itself, or the panel held in its field `panel`.
template <typename F>
TWinControl* LayoutParent(F& form, TPanel* F::*panel) {
  if (!panel) return &form;
  if (!(form.*panel)) throw Exception("Layout: a control comes before its panel");
  return form.*panel;
}

// The description of form F's own window.
template <typename F>
struct TFormLayout {
  const char* ClassName;  // the window class: the form's type name
  TControlProps Props;    // Left and Top give way when the form is centred
  TPosition Position = TPosition::poDesigned;
  TColor Color = clBtnFace;
  const char* IconName = nullptr;
  // OnCreate runs when the controls' windows exist, before the form shows;
  // OnDestroy when the application releases the form.
  THandler<F, TNotifyEvent> OnCreate = nullptr;
  THandler<F, TNotifyEvent> OnDestroy = nullptr;

  void ApplyTo(F& form) const {
    form.LoadProps(Props, nullptr);
    form.ClassName = ClassName;
    form.Position = Position;
    form.Color = Color;
    form.IconName = IconName;
    form.OnCreate = BindEvent(form, OnCreate);
    form.OnDestroy = BindEvent(form, OnDestroy);
  }
};

template <typename F>
struct TMemoLayout {
  TMemo* F::*Field;
  TPanel* F::*Parent = nullptr;  // none: the form
  TControlProps Props;
  std::span<const char* const> Lines = {};
  bool ReadOnly = false;
  bool WordWrap = true;

  void CreateIn(F& form) const {
    TMemo* memo = form.*Field = new TMemo(&form);
    memo->LoadProps(Props, LayoutParent(form, Parent));
    memo->Lines.assign(Lines.begin(), Lines.end());
    memo->ReadOnly = ReadOnly;
    memo->WordWrap = WordWrap;
  }
};

template <typename F>
struct TPanelLayout {
  TPanel* F::*Field;
  TPanel* F::*Parent = nullptr;  // none: the form
  TControlProps Props;

  void CreateIn(F& form) const {
    TPanel* panel = form.*Field = new TPanel(&form);
    panel->LoadProps(Props, LayoutParent(form, Parent));
  }
};

template <typename F>
struct TButtonLayout {
  TButton* F::*Field;
  TPanel* F::*Parent = nullptr;  // none: the form
  TControlProps Props;
  THandler<F, TNotifyEvent> OnClick = nullptr;

  void CreateIn(F& form) const {
    TButton* button = form.*Field = new TButton(&form);
    button->LoadProps(Props, LayoutParent(form, Parent));
    button->OnClick = BindEvent(form, OnClick);
  }
};

// A description of a component of form F: CreateIn makes the component,
// owned by the form, stores it in the form's field and sets its properties
// and handlers.
template <typename D, typename F>
concept ComponentLayout = requires(const D& d, F& form) {
  d.CreateIn(form);
};

// Applies a stored layout to a new form (see the top of this file).
template <typename F, ComponentLayout<F>... C>
void LoadLayout(F& form, const TFormLayout<F>& layout, const C&... components) {
  layout.ApplyTo(form);
  (components.CreateIn(form), ...);
}

// --- the application ---------------------------------------------------------

class TApplication : public TComponent {
 public:
  TApplication() : TComponent(nullptr) {}
  // Releases the forms: each form's OnDestroy runs, then it is destroyed.
  ~TApplication() override;

  // Installs the Win32 message boxes and message pump as the dialogs front
  // end that the engine uses.
  void Initialize();

  // Creates a form of type F, fills it with `loadLayout` (which applies the
  // form's stored layout through LoadLayout), makes its window and runs its
  // OnCreate. The first form is the main form.
  template <typename F>
  void CreateForm(F*& ref, void (*loadLayout)(F& form)) {
    F* form = new F(this);
    ref = form;
    loadLayout(*form);
    InitForm(*form);
  }

  // Handles every waiting message, then returns.
  void ProcessMessages();
  // Shows the main form and handles messages until the program is told to end.
  void Run();
  // Ends the program at once: no more messages are handled and no form is
  // shown.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The default error display: shows the exception's message; the program
  // goes on.
  void HandleException(const std::exception& e);
  // A message box owned by the active window.
  int ShowBox(const std::string& text, const std::string& caption, UINT flags);

  std::string ExeName() const;
  // Caption of plain message boxes: the executable's name without extension.
  std::string Title() const;
  TForm* MainForm() const { return mainForm_; }

 private:
  void InitForm(TForm& form);
  bool HandleMessage(MSG& msg);

  TWin32Dialogs dialogs_;
  std::vector<TForm*> forms_;  // owned as components; in creation order
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

extern TApplication* Application;

// Calls `f`, showing any exception through the default error display.
template <typename F>
void GuardedCall(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Application->HandleException(e);
  } catch (...) {
    Application->HandleException(Exception("Unknown error"));
  }
}

// --- screen cursor -------------------------------------------------------------

class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  // Shows the cursor at once and over every window of the program.
  void SetCursor(TCursor c);
  // For WM_SETCURSOR: true when the screen cursor overrides the window's own.
  bool ApplyCursor() const;

 private:
  TCursor cursor_ = crDefault;
};

extern TScreen Screen;

}  // namespace bv
