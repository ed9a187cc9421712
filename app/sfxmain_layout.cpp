// The main window's stored layout: its controls, their properties,
// BackupFile1's settings and the event bindings, as data.
#include <array>

#include "app/sfxmain.h"

namespace bv {
namespace {

constexpr TLayoutRow kForm1[] = {
    {"Form1", "Class", "TForm1"},
    {"Form1", "Left", "0"},
    {"Form1", "Top", "0"},
    {"Form1", "Width", "339"},
    {"Form1", "Height", "212"},
    {"Form1", "Position", "poScreenCenter"},
    {"Form1", "Caption", "Brimvault"},
    {"Form1", "Color", "clBtnFace"},
    {"Form1", "Font.Name", "MS Sans Serif"},
    {"Form1", "Font.Height", "-13"},
    {"Form1", "Font.Color", "clWindowText"},
    {"Form1", "Font.Charset", "DEFAULT_CHARSET"},
    {"Form1", "Icon", "MAINICON"},
    {"Form1", "OnCreate", "FormCreate"},
    {"Form1", "OnDestroy", "FormDestroy"},

    {"Memo1", "Class", "TMemo"},
    {"Memo1", "Left", "0"},
    {"Memo1", "Top", "41"},
    {"Memo1", "Width", "331"},
    {"Memo1", "Height", "103"},
    {"Memo1", "Align", "alClient"},
    {"Memo1", "Font.Name", "MS Sans Serif"},
    {"Memo1", "Font.Height", "-11"},
    {"Memo1", "Lines", "Files will be extracted using KORVANE Brimvault."},
    {"Memo1", "Lines", " "},
    {"Memo1", "Lines", "compressed files."},
    {"Memo1", "Lines", ""},
    {"Memo1", "Lines", "Copyright (c) 2024 Orlenta Vizudod Ltd."},
    {"Memo1", "Lines", "For new versions and other programs, take a look at:"},
    {"Memo1", "Lines", "https://www.orlenta.example/"},
    {"Memo1", "ReadOnly", "True"},
    {"Memo1", "WordWrap", "True"},
    {"Memo1", "TabOrder", "0"},

    {"Panel1", "Class", "TPanel"},
    {"Panel1", "Left", "0"},
    {"Panel1", "Top", "144"},
    {"Panel1", "Width", "331"},
    {"Panel1", "Height", "41"},
    {"Panel1", "Align", "alBottom"},
    {"Panel1", "Caption", ""},
    {"Panel1", "TabOrder", "1"},

    {"Button1", "Class", "TButton"},
    {"Button1", "Parent", "Panel1"},
    {"Button1", "Left", "120"},
    {"Button1", "Top", "8"},
    {"Button1", "Width", "89"},
    {"Button1", "Height", "25"},
    {"Button1", "Caption", "&Extract Files"},
    {"Button1", "TabOrder", "0"},
    {"Button1", "OnClick", "Button1Click"},

    {"Panel2", "Class", "TPanel"},
    {"Panel2", "Left", "0"},
    {"Panel2", "Top", "0"},
    {"Panel2", "Width", "331"},
    {"Panel2", "Height", "41"},
    {"Panel2", "Align", "alTop"},
    {"Panel2", "Font.Name", "Impact"},
    {"Panel2", "Font.Height", "-19"},
    {"Panel2", "Font.Color", "clNavy"},
    {"Panel2", "Font.Charset", "TURKISH_CHARSET"},
    {"Panel2", "TabOrder", "2"},

    {"BackupFile1", "Class", "TBackupFile"},
    {"BackupFile1", "Version", "3.00"},
    {"BackupFile1", "BackupMode", "bmAll"},
    {"BackupFile1", "CompressionLevel", "clFastest"},
    {"BackupFile1", "RestoreMode", "rmAll"},
    {"BackupFile1", "MaxSize", "0"},
    {"BackupFile1", "SetArchiveFlag", "False"},
    {"BackupFile1", "OnProgress", "BackupFile1Progress"},
    {"BackupFile1", "OnRestoreFile", "BackupFile1RestoreFile"},
    {"BackupFile1", "RestoreFullPath", "True"},
    {"BackupFile1", "SaveFileID", "False"},
};

// The published properties of TBackupFile, set from their stored text.
bool SetBackupFileProperty(TComponent* c, std::string_view name, std::string_view value,
                           TForm& root) {
  static constexpr std::string_view kBackupModes[] = {"bmAll", "bmIncremental"};
  static constexpr std::string_view kCompression[] = {"clFastest", "clNone", "clDefault", "clMax"};
  static constexpr std::string_view kRestoreModes[] = {"rmAll", "rmNoOverwrite", "rmNewer",
                                                       "rmExisting", "rmExistingNewer"};
  auto* b = static_cast<TBackupFile*>(c);
  if (name == "Version") {
    b->SetVersion(std::string(value));
  } else if (name == "BackupTitle") {
    b->SetBackupTitle(std::string(value));
  } else if (name == "BackupMode") {
    b->SetBackupMode(static_cast<TBackupMode>(LayoutEnum(value, kBackupModes)));
  } else if (name == "CompressionLevel") {
    b->SetCompressionLevel(static_cast<TCompressionLevel>(LayoutEnum(value, kCompression)));
  } else if (name == "RestoreMode") {
    b->SetRestoreMode(static_cast<TRestoreMode>(LayoutEnum(value, kRestoreModes)));
  } else if (name == "MaxSize") {
    b->SetMaxSize(LayoutInt(value));
  } else if (name == "SetArchiveFlag") {
    b->SetSetArchiveFlag(LayoutBool(value));
  } else if (name == "RestoreFullPath") {
    b->SetRestoreFullPath(LayoutBool(value));
  } else if (name == "SaveFileID") {
    b->SetSaveFileID(LayoutBool(value));
  } else if (name == "OnProgress") {
    b->OnProgress = LayoutEvent<TProgressEvent>(root, value);
  } else if (name == "OnNeedDisk") {
    b->OnNeedDisk = LayoutEvent<TNeedDiskEvent>(root, value);
  } else if (name == "OnRestoreFile") {
    b->OnRestoreFile = LayoutEvent<TRestoreFileEvent>(root, value);
  } else if (name == "OnError") {
    b->OnError = LayoutEvent<TBackupErrorEvent>(root, value);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::span<const TLayoutRow> Form1Layout() { return kForm1; }

void RegisterBackupFileClass() {
  RegisterComponentClass(
      "TBackupFile", [](TComponent* owner) -> TComponent* { return new TBackupFile(owner); },
      SetBackupFileProperty);
}

}  // namespace bv
