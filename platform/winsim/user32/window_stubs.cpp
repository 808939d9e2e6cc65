// The window system's calls until each is built: they fail with ERROR_CALL_NOT_IMPLEMENTED.
#include <windows.h>
#include <shellapi.h>

namespace {

// Sets ERROR_CALL_NOT_IMPLEMENTED and returns the caller's failure value. Result is deduced from
// that value, so a call that passes nullptr names its type (NotBuilt<HWND>) rather than deducing
// std::nullptr_t, and 0u makes the result a UINT.
template <typename Result>
Result NotBuilt(Result failure)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return failure;
}

}  // namespace

extern "C" {

// Each call below that goes through NotBuilt fails with the last error set. The calls that return
// directly leave the last error as it was and answer as if there were no window, focus or message.
HWND WINAPI CreateDialogParamW(HINSTANCE, LPCWSTR, HWND, DLGPROC, LPARAM) { return NotBuilt<HWND>(nullptr); }
BOOL WINAPI DestroyWindow(HWND) { return NotBuilt(FALSE); }
// Reports that there is no window without touching the last error, as IsWindowVisible does.
BOOL WINAPI IsWindow(HWND) { return FALSE; }
BOOL WINAPI IsWindowVisible(HWND) { return FALSE; }
HWND WINAPI GetParent(HWND) { return NotBuilt<HWND>(nullptr); }
HWND WINAPI GetDlgItem(HWND, int) { return NotBuilt<HWND>(nullptr); }
int WINAPI GetDlgCtrlID(HWND) { return NotBuilt(0); }
BOOL WINAPI SetDlgItemTextW(HWND, int, LPCWSTR) { return NotBuilt(FALSE); }
UINT WINAPI GetDlgItemTextW(HWND, int, LPWSTR, int) { return NotBuilt(0u); }
BOOL WINAPI SetWindowTextW(HWND, LPCWSTR) { return NotBuilt(FALSE); }
int WINAPI GetWindowTextW(HWND, LPWSTR, int) { return NotBuilt(0); }
int WINAPI GetWindowTextLengthW(HWND) { return NotBuilt(0); }
LONG WINAPI GetWindowLongW(HWND, int) { return NotBuilt<LONG>(0); }
LONG_PTR WINAPI GetWindowLongPtrW(HWND, int) { return NotBuilt<LONG_PTR>(0); }
LONG_PTR WINAPI SetWindowLongPtrW(HWND, int, LONG_PTR) { return NotBuilt<LONG_PTR>(0); }
DWORD WINAPI GetWindowThreadProcessId(HWND, LPDWORD) { return NotBuilt<DWORD>(0); }
HWND WINAPI FindWindowW(LPCWSTR, LPCWSTR) { return NotBuilt<HWND>(nullptr); }
BOOL WINAPI ShowWindow(HWND, int) { return NotBuilt(FALSE); }
BOOL WINAPI SetForegroundWindow(HWND) { return NotBuilt(FALSE); }
// No foreground window. Like GetFocus, this is an ordinary answer and sets no error.
HWND WINAPI GetForegroundWindow(void) { return nullptr; }
HWND WINAPI SetFocus(HWND) { return NotBuilt<HWND>(nullptr); }
HWND WINAPI GetFocus(void) { return nullptr; }
BOOL WINAPI GetWindowRect(HWND, LPRECT) { return NotBuilt(FALSE); }
BOOL WINAPI SetWindowPos(HWND, HWND, int, int, int, int, UINT) { return NotBuilt(FALSE); }
BOOL WINAPI MapDialogRect(HWND, LPRECT) { return NotBuilt(FALSE); }
BOOL WINAPI SystemParametersInfoW(UINT, UINT, PVOID, UINT) { return NotBuilt(FALSE); }
// Both default procedures return 0 for every message.
LRESULT WINAPI DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }
LRESULT WINAPI DefDlgProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }
// Returns -1 with the error set, so a loop that runs while the result is above zero ends on its
// first call.
BOOL WINAPI GetMessageW(LPMSG, HWND, UINT, UINT) { return NotBuilt(-1); }
// A message is never waiting. TranslateMessage, DispatchMessageW and IsDialogMessageW likewise
// report that nothing was handled.
BOOL WINAPI PeekMessageW(LPMSG, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }
LRESULT WINAPI DispatchMessageW(const MSG*) { return 0; }
BOOL WINAPI IsDialogMessageW(HWND, LPMSG) { return FALSE; }
// Does nothing, so no quit message is posted.
VOID WINAPI PostQuitMessage(int) {}
LRESULT WINAPI SendMessageW(HWND, UINT, WPARAM, LPARAM) { return NotBuilt<LRESULT>(0); }
BOOL WINAPI PostMessageW(HWND, UINT, WPARAM, LPARAM) { return NotBuilt(FALSE); }
LRESULT WINAPI SendMessageTimeoutW(HWND, UINT, WPARAM, LPARAM, UINT, UINT, PDWORD_PTR) { return NotBuilt<LRESULT>(0); }
UINT WINAPI RegisterWindowMessageW(LPCWSTR) { return NotBuilt(0u); }
UINT_PTR WINAPI SetTimer(HWND, UINT_PTR, UINT, TIMERPROC) { return NotBuilt<UINT_PTR>(0); }
BOOL WINAPI KillTimer(HWND, UINT_PTR) { return NotBuilt(FALSE); }
HANDLE WINAPI LoadImageW(HINSTANCE, LPCWSTR, UINT, int, int, UINT) { return NotBuilt<HANDLE>(nullptr); }
BOOL WINAPI DestroyIcon(HICON) { return NotBuilt(FALSE); }
int WINAPI MessageBoxW(HWND, LPCWSTR, LPCWSTR, UINT) { return NotBuilt(0); }
BOOL WINAPI ExitWindowsEx(UINT, DWORD) { return NotBuilt(FALSE); }
BOOL WINAPI Shell_NotifyIconW(DWORD, PNOTIFYICONDATAW) { return NotBuilt(FALSE); }

}  // extern "C"
