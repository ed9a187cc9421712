// Fuzz target: the uninstaller's record reader on arbitrary bytes, as a
// record anyone edited beside an uninstaller would be.
//
// ParseRecord must end, read nothing outside the input, and give back only
// names the uninstaller may act on: each below the folder a name the
// installer itself would make, each shortcut a full path to a ".lnk". What
// it read, written again, must read back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/install_record.h"
#include "backup/seal.h"

namespace {

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

void Check(std::string_view bytes);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  // The same bytes with a CRC that matches them, so that the fuzzer reaches
  // the fields behind it (a forger makes one as easily).
  if (size >= 4) {
    std::string sealed(bytes.substr(0, size - 4));
    const std::uint32_t crc = bv::seal::Crc32(0, sealed.data(), sealed.size());
    for (int i = 0; i < 4; ++i) sealed.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    Check(sealed);
  }
  return 0;
}

namespace {

void Check(std::string_view bytes) {
  // Read with and without a double-byte code page: the lead bytes change
  // where a part ends.
  for (const bv::sfx::LeadBytePredicate lead :
       {static_cast<bv::sfx::LeadBytePredicate>(nullptr), &ShiftJisLead}) {
    bv::sfx::InstallRecord r;
    if (!bv::sfx::ParseRecord(bytes, r, lead)) continue;
    for (const bv::sfx::RecordedFile& f : r.files) {
      if (!bv::sfx::IsRecordableName(f.name, lead) || f.name.find("..\\") == 0) __builtin_trap();
    }
    for (const std::string& s : r.shortcuts) {
      if (!bv::sfx::IsRecordableShortcut(s, lead)) __builtin_trap();
    }
    for (const std::string& f : r.folders) {
      if (!bv::sfx::IsRecordableName(f, lead)) __builtin_trap();
    }
    bv::sfx::InstallRecord again;
    if (!bv::sfx::ParseRecord(bv::sfx::SerializeRecord(r, lead), again, lead) || !(again == r)) {
      __builtin_trap();
    }
  }
}

}  // namespace
