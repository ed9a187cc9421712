// A thin window layer over Win32 (Windows only): the application object, a
// form built from a stored layout, the three controls the installer shows, and
// the screen cursor. The modal boxes are in platform/msgbox.h, the registry
// reader in platform/registry.h.
//
// Only what the installer uses is here, and each piece does the least Win32
// needs. Everything runs on the one user-interface thread.
//
// Stored layouts. A form is described by data: a table of rows
// {component, property, value}, all text. A row whose property is "Class"
// creates the component (its owner is the form), "Parent" places a control
// inside another one, and every other row sets one property. Rows are applied
// in order; a property that takes a list (a memo's "Lines") appends one item
// per row. Event properties name a handler of the form, which the form
// resolves through MethodAddress. Controls are created as windows in the
// order their "Class" rows appear, which is also their tab order within one
// parent. Component classes other than the controls here are added with
// RegisterComponentClass. A row that names an unknown component, class, property or
// handler, or a value of the wrong kind, raises Exception: a layout is part
// of the program and such a row is a programming error.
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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

struct TFont {
  std::string Name = "MS Sans Serif";
  int Height = -11;  // negative: character height in pixels
  TColor Color = clWindowText;
  BYTE Charset = DEFAULT_CHARSET;
};

struct TLayoutRow {
  const char* component;
  const char* property;
  const char* value;
};

class TForm;
class TWinControl;

// A handler of some event type, or none: what a form's MethodAddress returns.
// (std::any would do, but its type check compares run-time type information,
// and that of std::function brings the runtime's multiple-inheritance
// support, about 3 KB, into the installer.)
class TMethod {
 public:
  TMethod() = default;
  template <typename E>
  requires(!std::is_same_v<std::remove_cvref_t<E>, TMethod>) explicit TMethod(E event)
      : held_(std::make_unique<Held<E>>(std::move(event))) {}

  // The handler if its event type is E, else null.
  template <typename E>
  E* Get() {
    return held_ && held_->type == &kTypeKey<E> ? &static_cast<Held<E>&>(*held_).event : nullptr;
  }

 private:
  // One per event type; its address names the type.
  template <typename E>
  static constexpr char kTypeKey = 0;
  struct Base {
    explicit Base(const void* t) : type(t) {}
    virtual ~Base() = default;
    const void* type;
  };
  template <typename E>
  struct Held final : Base {
    explicit Held(E e) : Base(&kTypeKey<E>), event(std::move(e)) {}
    E event;
  };
  std::unique_ptr<Base> held_;
};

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
  bool ParentFont = true;  // cleared by setting any Font property
  int TabOrder = 0;

  // Sets one property from its stored text; false when the name is unknown.
  virtual bool SetProperty(std::string_view name, std::string_view value, TForm& root);

  // Creates the window (and its children's), hidden until the form shows.
  void CreateHandle();
  // Places alTop, alBottom and alClient children in the client area.
  void Realign();
  // The window procedure's work for our own window classes; returns false to
  // let DefWindowProc have the message.
  virtual bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
  // Notification from the control's own window (WM_COMMAND code).
  virtual void Command(WORD) {}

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

 private:
  win::ScopedFont font_;
};

class TMemo : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool ReadOnly = false;
  bool WordWrap = true;
  std::vector<std::string> Lines;
  bool SetProperty(std::string_view name, std::string_view value, TForm& root) override;
  // The text the window holds now (lines joined by CR LF).
  std::string Text() const;

 protected:
  CreateParams GetCreateParams() const override;
  void AfterCreate() override;
};

// A raised strip that shows a centred caption and carries other controls.
class TPanel : public TWinControl {
 public:
  using TWinControl::TWinControl;
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 protected:
  CreateParams GetCreateParams() const override;
};

class TButton : public TWinControl {
 public:
  using TWinControl::TWinControl;
  TNotifyEvent OnClick;
  bool SetProperty(std::string_view name, std::string_view value, TForm& root) override;
  void Command(WORD code) override;

 protected:
  CreateParams GetCreateParams() const override;
};

// --- forms -------------------------------------------------------------------

// Component classes a layout may name besides the controls above.
using TComponentFactory = TComponent* (*)(TComponent* owner);
using TPropertySetter = bool (*)(TComponent* c, std::string_view name, std::string_view value,
                                 TForm& root);

class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner) : TWinControl(owner) {}

  TPosition Position = TPosition::poDesigned;
  TColor Color = clBtnFace;
  std::string IconName;  // resource name of the window icon
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  // Applies a stored layout (see the top of this file).
  void LoadLayout(std::span<const TLayoutRow> rows);
  bool SetProperty(std::string_view name, std::string_view value, TForm& root) override;

  void Show();
  // Closing the main form ends the message loop; the window itself goes when
  // the application releases its forms.
  void Close();

  // The layout fills the form's component fields and binds its handlers by
  // name through these two.
  virtual bool BindField(std::string_view name, TComponent* component) = 0;
  // A handler as a std::function of its event's type, or an empty TMethod.
  virtual TMethod MethodAddress(std::string_view name) = 0;

  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;
  TComponent* FindComponent(std::string_view name) const;

 protected:
  CreateParams GetCreateParams() const override;
  void AfterCreate() override;

 private:
  std::string windowClass_ = "TForm";
  // Setters of the non-control components the layout created.
  std::vector<std::pair<TComponent*, TPropertySetter>> setters_;
  win::Scoped<HBRUSH, win::DeleteGdiObject> brush_;
};

// Component classes a layout may name besides the controls above.
void RegisterComponentClass(const char* className, TComponentFactory create, TPropertySetter set);

// Helpers for property setters: parse stored values, raising Exception on a
// malformed one.
int LayoutInt(std::string_view value);
bool LayoutBool(std::string_view value);
// Looks `value` up among `names` and returns its index.
int LayoutEnum(std::string_view value, std::span<const std::string_view> names);
// Resolves a handler name to an event of type E.
template <typename E>
E LayoutEvent(TForm& root, std::string_view handler) {
  TMethod m = root.MethodAddress(handler);
  if (E* e = m.Get<E>()) return std::move(*e);
  throw Exception("Layout: no handler " + std::string(handler) + " of this type");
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

  // Creates a form of type F, fills it from its layout, makes its window
  // and runs its OnCreate. The first form is the main form.
  template <typename F>
  void CreateForm(F*& ref, std::span<const TLayoutRow> layout) {
    F* form = new F(this);
    ref = form;
    InitForm(*form, layout);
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
  const TWin32Dialogs& Dialogs() const { return dialogs_; }

 private:
  void InitForm(TForm& form, std::span<const TLayoutRow> layout);
  bool HandleMessage(MSG& msg);

  TWin32Dialogs dialogs_;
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
