/* Quillmark: the tiny sample application the installer delivers. It shows
   one message box, so a user can see that the installed program runs. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int show) {
  (void)instance, (void)prev, (void)cmdLine, (void)show;
  MessageBoxA(NULL, "Quillmark 1.1 Beta is installed and running.", "Quillmark",
              MB_OK | MB_ICONINFORMATION);
  return 0;
}
