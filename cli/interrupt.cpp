#include "cli/interrupt.h"

#include <initializer_list>

#ifdef _WIN32
#include <windows.h>
#endif

namespace bv::cli {
namespace {

volatile std::sig_atomic_t interrupted = 0;

#ifdef _WIN32
// Runs on a thread of its own; it only raises the flag, as a signal handler.
BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // closing: the default
  interrupted = 1;
  return TRUE;
}
#else
void OnSignal(int) { interrupted = 1; }
#endif

}  // namespace

void CatchInterrupts() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: the read that waits at the disk prompt must return, or
    // the flag would only be seen after the user pressed Enter.
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
  }
#endif
}

const volatile std::sig_atomic_t* InterruptFlag() { return &interrupted; }

}  // namespace bv::cli
