// Making an installer from the stub: stamp the three installer fields, append
// the archive and the trailer. No Windows dependency: the command-line tool
// and the tests build installers on any system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv::installer {

struct Fields {
  std::string name;     // AppNameField, at most 50 bytes
  std::string version;  // AppVersionField, at most 10 bytes
  std::string exe;      // AppExeField, at most 20 bytes
};

// Where the field block starts in `stub` (the marker's offset). Raises
// Exception when the marker is missing or occurs more than once: the bytes
// are not a stub this builder can stamp.
std::size_t FindFieldBlock(const std::vector<std::uint8_t>& stub);

// Whether the stub's fields are as no builder has touched them: each one
// blank (all NULs) or the delivered text (kDelivered*) padded with NULs. A
// stub that fails this is most likely an installer already; restamping it
// is a deliberate act. `found` gets the name field's text either way.
bool FieldsUntouched(const std::vector<std::uint8_t>& stub, std::string& found);

// Writes the fields into `stub` at its field block: each text, then NULs to
// the field's end; the alignment bytes stay as they are. Raises Exception,
// changing nothing, for a text longer than its field or holding a NUL.
void StampFields(std::vector<std::uint8_t>& stub, const Fields& fields);

// The installer: the stamped stub, the archive, and the four-byte
// little-endian trailer holding the archive's offset (the stub's size).
std::vector<std::uint8_t> BuildInstaller(std::vector<std::uint8_t> stub,
                                         const std::vector<std::uint8_t>& archive,
                                         const Fields& fields);

}  // namespace bv::installer
