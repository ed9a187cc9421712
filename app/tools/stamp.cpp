/*
 * Turns a stub's bytes into an installer by overwriting three fixed-width text fields in place and
 * handing the result to the archive writer. FindFieldBlock locates the block by its marker, and
 * both the check for untouched fields and the stamping work at offsets from that position.
 * BuildInstaller stamps without asking FieldsUntouched, so a caller that wants to refuse an
 * already stamped stub has to ask first.
 */
#include "app/tools/stamp.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "app/installer_fields.h"
#include "platform/sysutils.h"
#include "writer/writer.h"

namespace bv::installer {
namespace {

// Width counts bytes, not characters. A text of exactly the width passes and then has no NUL after
// it in the field.
void CheckField(std::string_view label, const std::string& text, std::size_t width) {
  if (text.size() > width) {
    throw Exception(std::string(label) + " \"" + text + "\" is " + std::to_string(text.size()) +
                    " bytes long; the field holds at most " + std::to_string(width));
  }
  if (text.find('\0') != std::string::npos) {
    throw Exception(std::string(label) + " must not contain a NUL byte");
  }
}

// CheckField must have passed the text, as the copy has no bound of its own. Clearing the whole
// width first keeps the tail of a longer old text from showing behind a shorter new one.
void PutField(std::uint8_t* field, const std::string& text, std::size_t width) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace

std::size_t FindFieldBlock(const std::vector<std::uint8_t>& stub) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(kMarker);
  const auto* end = begin + sizeof kMarker;
  auto first = std::search(stub.begin(), stub.end(), begin, end);
  if (first == stub.end()) throw Exception("The stub has no installer fields (marker not found)");
  // Starting one byte after the first match finds overlapping repeats too.
  if (std::search(first + 1, stub.end(), begin, end) != stub.end()) {
    throw Exception("The stub's installer-field marker occurs more than once");
  }
  const auto at = static_cast<std::size_t>(first - stub.begin());
  if (stub.size() - at < sizeof(FieldBlock))
    throw Exception("The stub's installer fields are cut off");
  return at;
}

bool FieldsUntouched(const std::vector<std::uint8_t>& stub, std::string& found) {
  const std::size_t at = FindFieldBlock(stub);
  // The whole width is compared, so a delivered text with stray bytes after its NUL counts as
  // touched.
  auto untouched = [&](std::size_t offset, std::size_t width, std::string_view delivered) {
    const std::string_view field(reinterpret_cast<const char*>(stub.data() + at + offset), width);
    const std::string blank(width, '\0');
    std::string as(delivered);
    as.resize(width, '\0');
    return field == blank || field == as;
  };
  const char* name = reinterpret_cast<const char*>(stub.data() + at + kNameOffset);
  // The search stops at the field's width, since a full-width name has no NUL.
  found.assign(name, std::find(name, name + kNameWidth, '\0'));
  return untouched(kNameOffset, kNameWidth, kDeliveredName) &&
         untouched(kVersionOffset, kVersionWidth, kDeliveredVersion) &&
         untouched(kExeOffset, kExeWidth, kDeliveredExe);
}

void StampFields(std::vector<std::uint8_t>& stub, const Fields& fields) {
  CheckField("Application name", fields.name, kNameWidth);
  CheckField("Version", fields.version, kVersionWidth);
  CheckField("Executable name", fields.exe, kExeWidth);
  // The last step that can throw here; it and the checks stay ahead of the first write so that a
  // refused stub is left unchanged.
  const std::size_t at = FindFieldBlock(stub);
  PutField(stub.data() + at + kNameOffset, fields.name, kNameWidth);
  PutField(stub.data() + at + kVersionOffset, fields.version, kVersionWidth);
  PutField(stub.data() + at + kExeOffset, fields.exe, kExeWidth);
}

// The stub is taken by value, so stamping changes this copy and not the caller's.
std::vector<std::uint8_t> BuildInstaller(std::vector<std::uint8_t> stub,
                                         const std::vector<std::uint8_t>& archive,
                                         const Fields& fields) {
  StampFields(stub, fields);
  return writer::MakeInstallerImage(stub, archive);
}

}  // namespace bv::installer
