// The installer fields as delivered. They live in .data (writable, so that
// they are initialised data and not folded into code), and every read goes
// through volatile: the compiler must not assume the delivered texts, since a
// builder replaces them in the executable file.
#include "app/installer_fields.h"

#include <string>

#include "app/sfxmain.h"

namespace bv {
namespace {

// The texts are installer::kDelivered*, which builders compare against.
// Both attributes keep the block from being dropped by section garbage
// collection or merged with other data.
[[gnu::used, gnu::aligned(4)]] volatile installer::FieldBlock gFields = {
    {'B', 'r', 'i', 'm', 'v', 'a', 'u', 'l', 't', ':', 'F', 'I', 'E', 'L', 'D', 'S'},
    "Quillmark",
    {},
    "1.1 Beta",
    {},
    "quillmark.exe",
};

template <std::size_t N>
std::string FieldText(const volatile char (&field)[N]) {
  std::string s;
  for (std::size_t i = 0; i < N && field[i] != '\0'; ++i) s += field[i];
  return s;
}

}  // namespace

std::string AppName() { return FieldText(gFields.AppNameField); }
std::string AppVersion() { return FieldText(gFields.AppVersionField); }
std::string AppExe() { return FieldText(gFields.AppExeField); }

}  // namespace bv
