// Test peer of the checks under Wine, a command for the service to run:
//   tw-wine-peer copy    copies its standard input to its standard output byte for byte
//   tw-wine-peer tree    after 2 s (the service has put it into its job by then) starts "tw-wine-peer sleep",
//                        then sleeps: a process tree for the abort to end
//   tw-wine-peer sleep   sleeps 120 s
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

int copy_stdin(void) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  static char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, NULL) || got == 0)
      return GetLastError() == ERROR_BROKEN_PIPE || got == 0 ? 0 : 1;
    for (DWORD done = 0; done < got;) {
      DWORD put = 0;
      if (!WriteFile(out, buf + done, got - done, &put, NULL))
        return 1;
      done += put;
    }
  }
}

int start_tree(void) {
  Sleep(2000);
  wchar_t command[MAX_PATH + 16];
  DWORD len = GetModuleFileNameW(NULL, command + 1, MAX_PATH);
  if (len == 0 || len >= MAX_PATH)
    return 1;
  command[0] = L'"';
  wcscpy(command + 1 + len, L"\" sleep");
  STARTUPINFOW si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "CreateProcess failed: %lu\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("started %lu\n", (unsigned long)pi.dwProcessId);
  fflush(stdout);
  if (WaitForSingleObject(pi.hProcess, 3000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("ended %lu\n", (unsigned long)code);
    fflush(stdout);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  Sleep(120000);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 2 && strcmp(argv[1], "copy") == 0)
    return copy_stdin();
  if (argc == 2 && strcmp(argv[1], "tree") == 0)
    return start_tree();
  if (argc == 2 && strcmp(argv[1], "sleep") == 0) {
    Sleep(120000);
    return 0;
  }
  return 2;
}
