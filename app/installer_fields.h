// The three installer fields: what an installer installs, stamped into a copy
// of the stub by the installer builder.
//
// Layout. The fields sit in the stub's initialised data (.data), right after
// a 16-byte marker, as one 100-byte block:
//
//   offset  size  content
//        0    16  marker "Brimvault:FIELDS"
//       16    50  AppNameField     the application's name
//       66     2  alignment bytes
//       68    10  AppVersionField  its version text
//       78     2  alignment bytes
//       80    20  AppExeField      its main executable's file name
//
// A builder finds the block by searching the stub's bytes for the marker,
// which occurs there exactly once. A field's text is its bytes (ANSI code
// page) up to the first NUL, or all of them when there is none; a builder
// writes the text and fills the rest of the field with NULs.
//
// This header is shared by the stub (Windows) and the builder (any system).
#pragma once

#include <cstddef>
#include <string_view>

namespace bv::installer {

inline constexpr char kMarker[16] = {'B', 'r', 'i', 'm', 'v', 'a', 'u', 'l',
                                     't', ':', 'F', 'I', 'E', 'L', 'D', 'S'};
inline constexpr std::size_t kNameWidth = 50;
inline constexpr std::size_t kVersionWidth = 10;
inline constexpr std::size_t kExeWidth = 20;

// The texts the stub is built with (installer_fields.cpp spells them out
// again: a volatile block cannot be initialised from these). A builder takes
// a stub whose fields are these or blank for one that no one stamped yet.
inline constexpr std::string_view kDeliveredName = "Quillmark";
inline constexpr std::string_view kDeliveredVersion = "1.1 Beta";
inline constexpr std::string_view kDeliveredExe = "quillmark.exe";

struct FieldBlock {
  char Marker[sizeof kMarker];
  char AppNameField[kNameWidth];
  char Align1[2];
  char AppVersionField[kVersionWidth];
  char Align2[2];
  char AppExeField[kExeWidth];
};

inline constexpr std::size_t kNameOffset = offsetof(FieldBlock, AppNameField);
inline constexpr std::size_t kVersionOffset = offsetof(FieldBlock, AppVersionField);
inline constexpr std::size_t kExeOffset = offsetof(FieldBlock, AppExeField);
static_assert(kNameOffset == 16 && kVersionOffset == 68 && kExeOffset == 80);
static_assert(sizeof(FieldBlock) == 100);

}  // namespace bv::installer
