// Keeps the C++ runtime's heavy parts out of the stub.
//
// The stub is downloaded and run once, so its size matters. Linked
// statically, the runtime's helpers that raise the standard exceptions bring
// in a second string implementation, a random device and printf with float
// formatting (over 100 KB together), and the default terminate handler brings
// a symbol demangler. The stub defines these few entry points itself; the
// linker then never pulls the runtime's versions in. How exceptions are
// thrown, caught and unwound is the runtime's own, untouched: that path
// differs most between the 32-bit and 64-bit builds. If a new dependency ever
// needs one of the runtime's objects anyway, the link fails with a duplicate
// symbol: loudly, never silently.
#include <cstdlib>
#include <functional>
#include <new>

#include "platform/sysutils.h"

namespace {

// One out-of-line raise for the message-carrying faults below: each copy of
// the exception's construction and cleanup would otherwise be inlined.
[[noreturn, gnu::noinline]] void Raise(const char* what) { throw bv::Exception(what); }

}  // namespace

namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }
// Referenced by every inlined allocation; link-time optimisation sees the
// reference before it drops the code and would pull the runtime's version.
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
// Length and range faults of the containers: the message is what the user
// would see through the default error display.
void __throw_length_error(const char* what) { Raise(what); }
void __throw_logic_error(const char* what) { Raise(what); }
void __throw_out_of_range_fmt(const char* what, ...) { Raise(what); }

}  // namespace std

namespace __gnu_cxx {

// An exception that nothing catches ends the program; no message, no demangler.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
