// The main window's stored layout: its controls, their properties,
// BackupFile1's settings and the event bindings, as typed constants (see
// platform/forms.h). The components are created in the order LoadForm1Layout
// names them.
#include <cstdint>
#include <type_traits>

#include "app/sfxmain.h"

namespace bv {
namespace {

// The description of a TBackupFile owned by form F: its published
// properties, set in this order (a backup mode can change the archive flag),
// and its events.
template <typename F>
struct TBackupFileLayout {
  // CreateIn stores the new component through this pointer to member, so a layout has to name it:
  // left out, it would be a null member pointer.
  TBackupFile* F::*Field;
  const char* Name;
  const char* Version;
  TBackupMode BackupMode = bmAll;
  TCompressionLevel CompressionLevel = clFastest;
  TRestoreMode RestoreMode = rmAll;
  std::int32_t MaxSize = 0;
  bool SetArchiveFlag = false;
  bool RestoreFullPath = false;
  bool SaveFileID = false;
  // Handlers are member functions of F with no object attached, which lets a whole layout be a
  // constant; CreateIn pairs them with a form.
  THandler<F, TProgressEvent> OnProgress = nullptr;
  THandler<F, TNeedDiskEvent> OnNeedDisk = nullptr;
  THandler<F, TRestoreFileEvent> OnRestoreFile = nullptr;
  THandler<F, TBackupErrorEvent> OnError = nullptr;

  // Makes a new component on each call and overwrites the form's field with it, so it is meant to
  // run once per form.
  void CreateIn(F& form) const {
    TBackupFile* b = form.*Field = new TBackupFile(&form);
    b->SetName(Name);
    b->SetVersion(Version);
    b->SetBackupMode(BackupMode);
    b->SetCompressionLevel(CompressionLevel);
    b->SetRestoreMode(RestoreMode);
    b->SetMaxSize(MaxSize);
    b->SetSetArchiveFlag(SetArchiveFlag);
    b->SetRestoreFullPath(RestoreFullPath);
    b->SetSaveFileID(SaveFileID);
    // Events are bound after the properties. Code that wants other handlers has to set them after
    // the layout is loaded, as RunSilentInstall does with OnError and OnNeedDisk.
    b->OnProgress = BindEvent(form, OnProgress);
    b->OnNeedDisk = BindEvent(form, OnNeedDisk);
    b->OnRestoreFile = BindEvent(form, OnRestoreFile);
    b->OnError = BindEvent(form, OnError);
  }
};

// FormCreate writes Panel2's caption, so the panels must exist before OnCreate fires.
constexpr TFormLayout<TForm1> kForm1 = {
    .ClassName = "TForm1",
    .Props = {.Name = "Form1",
              .Left = 0,
              .Top = 0,
              .Width = 339,
              .Height = 212,
              .Caption = "Brimvault",
              .Font = TFont{.Name = "MS Sans Serif",
                            .Height = -13,
                            .Color = clWindowText,
                            .Charset = DEFAULT_CHARSET}},
    .Position = TPosition::poScreenCenter,
    .Color = clBtnFace,
    .IconName = "MAINICON",
    .OnCreate = &TForm1::FormCreate,
    .OnDestroy = &TForm1::FormDestroy,
};

// Fixed text: it does not name the program being installed, which Panel2 shows from the installer
// fields instead.
constexpr const char* kMemo1Lines[] = {
    "Files will be extracted using KORVANE Brimvault.",
    " ",
    "compressed files.",
    "",
    "Copyright (c) 2024 Orlenta Vizudod Ltd.",
    "For new versions and other programs, take a look at:",
    "https://www.orlenta.example/",
};

// Fills the space between the two panels: it starts at 41, where Panel2 ends, and 41 + 103 = 144
// is where Panel1 begins.
constexpr TMemoLayout<TForm1> kMemo1 = {
    .Field = &TForm1::Memo1,
    .Props = {.Name = "Memo1",
              .Left = 0,
              .Top = 41,
              .Width = 331,
              .Height = 103,
              .Align = TAlign::alClient,
              .Font = TFont{.Name = "MS Sans Serif",
                            .Height = -11,
                            .Color = clWindowText,
                            .Charset = DEFAULT_CHARSET},
              .TabOrder = 0},
    .Lines = kMemo1Lines,
    .ReadOnly = true,
    .WordWrap = true,
};

constexpr TPanelLayout<TForm1> kPanel1 = {
    .Field = &TForm1::Panel1,
    .Props = {.Name = "Panel1",
              .Left = 0,
              .Top = 144,
              .Width = 331,
              .Height = 41,
              .Align = TAlign::alBottom,
              .Caption = "",
              .TabOrder = 1},
};

// Placed relative to Panel1, its parent: 8 + 25 + 8 gives the panel's height of 41, and 120 + 89 +
// 122 its width of 331. The ampersand makes E the button's access key.
constexpr TButtonLayout<TForm1> kButton1 = {
    .Field = &TForm1::Button1,
    .Parent = &TForm1::Panel1,
    .Props = {.Name = "Button1",
              .Left = 120,
              .Top = 8,
              .Width = 89,
              .Height = 25,
              .Caption = "&Extract Files",
              .TabOrder = 0},
    .OnClick = &TForm1::Button1Click,
};

// The caption, the installer's name and version, is set by FormCreate.
constexpr TPanelLayout<TForm1> kPanel2 = {
    .Field = &TForm1::Panel2,
    .Props = {.Name = "Panel2",
              .Left = 0,
              .Top = 0,
              .Width = 331,
              .Height = 41,
              .Align = TAlign::alTop,
              .Font =
                  TFont{
                      .Name = "Impact", .Height = -19, .Color = clNavy, .Charset = TURKISH_CHARSET},
              .TabOrder = 2},
};

// OnError is empty here because Button1Click and RunSilentInstall each install their own before
// restoring. RestoreFullPath does not describe where the files end up: Install gives the engine a
// plan that judges the last part of each stored name.
constexpr TBackupFileLayout<TForm1> kBackupFile1 = {
    .Field = &TForm1::BackupFile1,
    .Name = "BackupFile1",
    .Version = "3.00",
    .BackupMode = bmAll,
    .CompressionLevel = clFastest,
    .RestoreMode = rmAll,
    .MaxSize = 0,
    .SetArchiveFlag = false,
    .RestoreFullPath = true,
    .SaveFileID = false,
    .OnProgress = &TForm1::BackupFile1Progress,
    .OnNeedDisk = nullptr,
    .OnRestoreFile = nullptr,
    .OnError = nullptr,
};

// What the typing buys: a handler fits only events of its own signature.
static_assert(std::is_same_v<decltype(&TForm1::Button1Click), THandler<TForm1, TNotifyEvent>>);
// The negative half: naming BackupFile1Progress as an OnRestoreFile handler has to fail to
// compile. If THandler were loosened to accept it, the build would stop here.
static_assert(!std::is_convertible_v<decltype(&TForm1::BackupFile1Progress),
                                     THandler<TForm1, TRestoreFileEvent>>);

}  // namespace

// Silent mode calls this directly on a form it made itself and uses BackupFile1 right afterwards,
// so the component fields must be set on return.
void LoadForm1Layout(TForm1& form) {
  // kPanel1 has to come before kButton1: the button's Parent is read from the form's Panel1 field,
  // which is null until that panel is made.
  LoadLayout(form, kForm1, kMemo1, kPanel1, kButton1, kPanel2, kBackupFile1);
}

}  // namespace bv
