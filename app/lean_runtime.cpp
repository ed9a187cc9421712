// Keeps the C++ runtime's heavy parts out of the stub.
//
// The stub is downloaded and run once, so its size matters. Linked
// statically, the runtime's helpers that raise the standard exceptions bring
// in a second string implementation, a random device and printf with float
// formatting (over 100 KB together), and the default terminate handler brings
// a symbol demangler. The stub defines these few entry points itself; the
// linker then never pulls the runtime's versions in. If a new dependency ever
// needs one of the runtime's objects anyway, the link fails with a duplicate
// symbol: loudly, never silently.
#include <cstdlib>
#include <functional>
#include <new>

#include "platform/sysutils.h"

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
// Length and range faults of the containers: the message is what the user
// would see through the default error display.
void __throw_length_error(const char* what) { throw bv::Exception(what); }
void __throw_logic_error(const char* what) { throw bv::Exception(what); }
void __throw_out_of_range_fmt(const char* what, ...) { throw bv::Exception(what); }

}  // namespace std

namespace __gnu_cxx {

// An exception that nothing catches ends the program; no message, no demangler.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
