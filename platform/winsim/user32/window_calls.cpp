// Window state: text, styles, visibility, focus, the foreground window, position, destruction, and the work area
// (machine setting "work_area": "left top right bottom", by default a 1024 by 768 screen less a 40-pixel taskbar).
#include <windows.h>

#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "core/text_conversion.h"
#include "message_queue.h"
#include "window_procs.h"
#include "window_records.h"

#include <stdio.h>

using namespace winsim;

namespace {

// Left, top, right and bottom, used when the machine has no "work_area" setting or the setting
// does not parse.
constexpr const char* kDefaultWorkArea = "0 0 1024 728";

// Fails with ERROR_ACCESS_DENIED for another thread's window, and with WindowRead's error for a
// missing one.
bool OwnThreadsWindow(HWND hwnd, WindowRecord* record)
{
    if (!WindowRead(hwnd, record)) {
        return false;
    }
    if (record->tid != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Climbs parent links. If a parent cannot be read, the climb stops at the last handle reached, and
// an unreadable start is returned unchanged.
HWND TopLevelOf(HWND hwnd)
{
    WindowRecord record;
    while (WindowRead(hwnd, &record) && record.parent != nullptr) {
        hwnd = record.parent;
    }
    return hwnd;
}

// Tears the tree down depth first: each window gets WM_DESTROY before its children are handled and
// WM_NCDESTROY after them. Only this process's procedures are reached; the stored rows are left
// for WindowDeleteRecord.
void DestroyTree(const WindowRecord& record)
{
    WindowProcedureCall(record.hwnd, WM_DESTROY, 0, 0);
    std::vector<WindowRecord> children;
    // Children are listed while the parent's row still exists, because the rows go only after the
    // whole walk.
    WindowChildren(record.hwnd, 0, &children);
    for (const WindowRecord& child : children) {
        DestroyTree(child);
    }
    WindowProcedureCall(record.hwnd, WM_NCDESTROY, 0, 0);
    QueueKillWindowTimers(record.hwnd);
    LocalWindowRemove(record.hwnd);
    // Clears the stored focus and foreground so they no longer name the destroyed window.
    if (WindowThreadFocus(record.tid) == record.hwnd) {
        WindowSetThreadFocus(record.tid, nullptr);
    }
    if (WindowForeground(record.session) == record.hwnd) {
        WindowSetForeground(record.session, nullptr);
    }
}

}  // namespace

extern "C" BOOL WINAPI DestroyWindow(HWND hWnd)
{
    WindowRecord record;
    if (FailureInjected("DestroyWindow") || !OwnThreadsWindow(hWnd, &record)) {
        return FALSE;
    }
    // DestroyTree needs the records, so it runs first; WindowDeleteRecord then removes the window
    // and every descendant row in one statement.
    DestroyTree(record);
    return WindowDeleteRecord(hWnd) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsWindow(HWND hWnd)
{
    WindowRecord record;
    // Null is rejected at once; any other handle counts only while its row exists and its owner is
    // alive.
    return hWnd != nullptr && WindowRead(hWnd, &record) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hWnd)
{
    WindowRecord record;
    // Visible only when the window and each of its ancestors have WS_VISIBLE.
    return WindowRead(hWnd, &record) && WindowShown(record) ? TRUE : FALSE;
}

extern "C" HWND WINAPI GetParent(HWND hWnd)
{
    WindowRecord record;
    return WindowRead(hWnd, &record) ? record.parent : nullptr;
}

extern "C" BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    WindowRecord record;
    if (FailureInjected("SetWindowTextW") || !WindowRead(hWnd, &record)) {
        return FALSE;
    }
    if (record.pid != GetCurrentProcessId()) {
        // Another process's window: its text as it is kept, without a call into that process.
        return WindowWriteText(hWnd, lpString != nullptr ? Utf8FromWide(lpString) : std::string()) ? TRUE : FALSE;
    }
    // In this process the text goes through WM_SETTEXT, so the window's procedure sees it;
    // DefWindowProcW is what stores it.
    return WindowSend(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0 ? TRUE : FALSE;
}

extern "C" int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    WindowRecord record;
    if (lpString == nullptr || nMaxCount <= 0) {
        return 0;
    }
    // Terminated before the read, so an invalid handle still leaves an empty string in the buffer.
    lpString[0] = 0;
    if (!WindowRead(hWnd, &record)) {
        return 0;
    }
    return static_cast<int>(WindowTextCopy(record, lpString, static_cast<size_t>(nMaxCount)));
}

extern "C" int WINAPI GetWindowTextLengthW(HWND hWnd)
{
    WindowRecord record;
    // Counts UTF-16 units of the UTF-8 stored text, so a character outside the BMP counts 2.
    return WindowRead(hWnd, &record) ? static_cast<int>(WideFromUtf8(record.text).size()) : 0;
}

extern "C" LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex)
{
    // The LONG_PTR result is truncated to LONG.
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    WindowRecord record;
    LocalWindow local;
    if (!WindowRead(hWnd, &record)) {
        return 0;
    }
    // Style, extended style and id come from the shared record, for a window of any process. User
    // data and the message result exist only for this process's windows.
    switch (nIndex) {
    case GWL_STYLE:
        return static_cast<LONG>(record.style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(record.ex_style);
    case GWL_ID:
        return record.control_id;
    case GWLP_USERDATA:
        return LocalWindowGet(hWnd, &local) ? local.user_data : 0;
    // DWLP_MSGRESULT is valid only for a window with a dialog procedure; otherwise the index is
    // invalid.
    case DWLP_MSGRESULT:
        if (LocalWindowGet(hWnd, &local) && local.dialog_procedure != nullptr) {
            return local.message_result;
        }
        break;
    default:
        break;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    LocalWindow local;
    // Only this process's windows can be written; the entry is copied, changed and stored back
    // with LocalWindowSet.
    if (!LocalWindowGet(hWnd, &local)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous = 0;
    if (nIndex == GWLP_USERDATA) {
        previous = local.user_data;
        local.user_data = dwNewLong;
    } else if (nIndex == DWLP_MSGRESULT && local.dialog_procedure != nullptr) {
        previous = local.message_result;
        local.message_result = dwNewLong;
    } else {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LocalWindowSet(hWnd, local);
    return previous;
}

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    WindowRecord record;
    if (!WindowRead(hWnd, &record)) {
        return 0;
    }
    if (lpdwProcessId != nullptr) {
        *lpdwProcessId = record.pid;
    }
    return record.tid;
}

extern "C" HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    std::vector<WindowRecord> windows;
    // Searches top-level windows of the caller's session in creation order, and the first match
    // wins.
    if (!WindowChildren(nullptr, WindowOwnSession(), &windows)) {
        return nullptr;
    }
    for (const WindowRecord& window : windows) {
        // A null class matches any window. An integer class matches only when its low word is
        // 0x8002 and the window's class is "#32770". String class names and window names are
        // compared exactly, case included, after conversion to UTF-8.
        bool class_matches = lpClassName == nullptr ||
                             (IS_INTRESOURCE(lpClassName) ? LOWORD(reinterpret_cast<ULONG_PTR>(lpClassName)) == 0x8002 &&
                                                                window.class_name == "#32770"
                                                          : window.class_name == Utf8FromWide(lpClassName));
        if (class_matches && (lpWindowName == nullptr || window.text == Utf8FromWide(lpWindowName))) {
            return window.hwnd;
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow)
{
    WindowRecord record;
    if (FailureInjected("ShowWindow") || !OwnThreadsWindow(hWnd, &record)) {
        return FALSE;
    }
    // WM_SHOWWINDOW and the style write happen only when visibility changes; the result is the
    // visibility before the call.
    bool was_visible = (record.style & WS_VISIBLE) != 0;
    bool show = nCmdShow != SW_HIDE;
    if (show != was_visible) {
        WindowProcedureCall(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        WindowWriteStyle(hWnd, show ? record.style | WS_VISIBLE : record.style & ~WS_VISIBLE);
    }
    // For example, SW_SHOWNA on a hidden top-level window shows it but leaves the foreground as it
    // was.
    bool activates = nCmdShow != SW_HIDE && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
                     nCmdShow != SW_SHOWMINNOACTIVE && nCmdShow != SW_MINIMIZE;
    // Only top-level windows take part in the foreground, and hiding the current foreground window
    // clears it.
    if (record.parent == nullptr) {
        if (activates) {
            WindowSetForeground(record.session, hWnd);
        } else if (!show && WindowForeground(record.session) == hWnd) {
            WindowSetForeground(record.session, nullptr);
        }
    }
    return was_visible ? TRUE : FALSE;
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hWnd)
{
    WindowRecord record;
    if (FailureInjected("SetForegroundWindow") || !WindowRead(hWnd, &record)) {
        return FALSE;
    }
    // A window of any thread or process can be promoted; its top-level ancestor becomes the
    // foreground of the window's own session.
    return WindowSetForeground(record.session, TopLevelOf(hWnd)) ? TRUE : FALSE;
}

extern "C" HWND WINAPI GetForegroundWindow(void)
{
    return WindowForeground(WindowOwnSession());
}

extern "C" HWND WINAPI SetFocus(HWND hWnd)
{
    HWND previous = WindowThreadFocus(GetCurrentThreadId());
    WindowRecord record;
    // Only this thread's windows take the focus. Another thread's window fails with
    // ERROR_ACCESS_DENIED and leaves the focus unchanged, while null clears it.
    if (hWnd != nullptr && !OwnThreadsWindow(hWnd, &record)) {
        return nullptr;
    }
    if (previous == hWnd) {
        return previous;
    }
    // The old window gets WM_KILLFOCUS naming the new one while it still holds the focus. Then the
    // focus moves, and the new window gets WM_SETFOCUS naming the old one.
    if (previous != nullptr) {
        WindowProcedureCall(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    }
    WindowSetThreadFocus(GetCurrentThreadId(), hWnd);
    if (hWnd != nullptr) {
        WindowProcedureCall(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    }
    return previous;
}

extern "C" HWND WINAPI GetFocus(void)
{
    HWND focus = WindowThreadFocus(GetCurrentThreadId());
    // The stored focus can name a window that is gone, which reads as no focus.
    return IsWindow(focus) ? focus : nullptr;
}

extern "C" BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    WindowRecord record;
    if (FailureInjected("GetWindowRect") || lpRect == nullptr || !WindowRead(hWnd, &record)) {
        return FALSE;
    }
    // A child's stored rectangle is relative to its parent's client area and is turned into screen
    // coordinates here.
    return WindowScreenRect(record, lpRect) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    (void)hWndInsertAfter;  // the stand-in keeps no z-order
    WindowRecord record;
    if (FailureInjected("SetWindowPos") || !WindowRead(hWnd, &record)) {
        return FALSE;
    }
    RECT rect = record.rect;
    // Moving keeps the size, and sizing keeps the new top-left corner. For example, (10,10,110,60)
    // with X=50, Y=40, cx=200, cy=100 and no flags becomes (50,40,250,140).
    if ((uFlags & SWP_NOMOVE) == 0) {
        rect = RECT{X, Y, X + (rect.right - rect.left), Y + (rect.bottom - rect.top)};
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
        rect.right = rect.left + cx;
        rect.bottom = rect.top + cy;
    }
    if (!WindowWriteRect(hWnd, rect)) {
        return FALSE;
    }
    // Only this thread's windows are shown or hidden, and SW_SHOWNA is used so this never
    // activates; the rectangle is written for any window.
    if ((uFlags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0 && record.tid == GetCurrentThreadId()) {
        ShowWindow(hWnd, (uFlags & SWP_SHOWWINDOW) != 0 ? SW_SHOWNA : SW_HIDE);
    }
    return TRUE;
}

extern "C" BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni)
{
    (void)uiParam;
    (void)fWinIni;
    if (FailureInjected("SystemParametersInfoW")) {
        return FALSE;
    }
    // Only SPI_GETWORKAREA is answered; uiParam and fWinIni are ignored.
    if (uiAction != SPI_GETWORKAREA || pvParam == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string setting = MachineSetting("work_area", kDefaultWorkArea);
    RECT area;
    // A setting that does not parse as four integers falls back to the default instead of failing.
    if (sscanf(setting.c_str(), "%d %d %d %d", &area.left, &area.top, &area.right, &area.bottom) != 4) {
        sscanf(kDefaultWorkArea, "%d %d %d %d", &area.left, &area.top, &area.right, &area.bottom);
    }
    *static_cast<RECT*>(pvParam) = area;
    return TRUE;
}
