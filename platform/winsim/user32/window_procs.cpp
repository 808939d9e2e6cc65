/*
 * Keeps a process-local map from handle to LocalWindow, guarded by one mutex, and dispatches
 * messages through it. WindowSend and WindowSendTo call a same-thread window's procedure directly
 * and pass every other target to the message queue. The built-in dialog, button and static
 * procedures, together with DefWindowProcW and DefDlgProcW, build dialog behaviour on top of this.
 * A button press becomes a WM_COMMAND notification to the parent, and a dialog procedure's result
 * reaches the caller through DWLP_MSGRESULT.
 */
#include "window_procs.h"

#include "core/text_conversion.h"
#include "message_queue.h"
#include "window_records.h"

#include <string.h>

#include <map>
#include <mutex>

namespace winsim {
namespace {

// Each accessor copies an entry in or out while holding this lock, so callers work on copies and
// no lock is held while a procedure runs.
std::mutex windows_lock;
std::map<HWND, LocalWindow> windows;

// A dialog procedure's return only says whether it handled the message. WM_INITDIALOG's return is
// passed straight back. Any other handled message answers with message_result, read again after
// the call because the procedure sets it through SetWindowLongPtrW with DWLP_MSGRESULT. Unhandled
// messages, and dialogs without a procedure, go to DefDlgProcW.
LRESULT CALLBACK DialogProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LocalWindow window;
    if (!LocalWindowGet(hwnd, &window)) {
        return 0;
    }
    if (window.dialog_procedure != nullptr) {
        INT_PTR handled = window.dialog_procedure(hwnd, message, wParam, lParam);
        if (message == WM_INITDIALOG) {
            return handled;
        }
        if (handled != FALSE) {
            return LocalWindowGet(hwnd, &window) ? window.message_result : 0;
        }
    }
    return DefDlgProcW(hwnd, message, wParam, lParam);
}

bool IsPushButton(HWND hwnd, DWORD* style)
{
    WindowRecord record;
    if (!WindowRead(hwnd, &record) || record.class_name != "Button") {
        return false;
    }
    *style = record.style;
    // Push buttons are BS_PUSHBUTTON and BS_DEFPUSHBUTTON, the two lowest BS_TYPEMASK values;
    // `style` is written whenever the class is "Button".
    return (record.style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON;
}

// The button was pressed and released: it tells its parent.
LRESULT ButtonClicked(HWND hwnd)
{
    WindowRecord record;
    if (WindowRead(hwnd, &record) && record.parent != nullptr) {
        WindowSend(record.parent, WM_COMMAND, MAKEWPARAM(record.control_id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(hwnd));
    }
    return 0;
}

LRESULT SetPressed(HWND hwnd, bool pressed)
{
    LocalWindow window;
    // A window that is not in the map counts as unpressed, and storing back then changes nothing.
    bool was = LocalWindowGet(hwnd, &window) && window.pressed;
    window.pressed = pressed;
    LocalWindowSet(hwnd, window);
    // Only a release that follows a press clicks, so a mouse-up or space-up with no earlier press
    // notifies nothing.
    return was && !pressed ? ButtonClicked(hwnd) : 0;
}

LRESULT CALLBACK ButtonProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    DWORD style = 0;
    switch (message) {
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return SetPressed(hwnd, true);
    case WM_LBUTTONUP:
        return SetPressed(hwnd, false);
    case WM_KEYDOWN:
        return wParam == VK_SPACE ? SetPressed(hwnd, true) : 0;
    case WM_KEYUP:
        return wParam == VK_SPACE ? SetPressed(hwnd, false) : 0;
    case BM_CLICK:
        // The press and release go through WindowSend, so this procedure sees both, the focus
        // moves, and the click fires on the release.
        WindowSend(hwnd, WM_LBUTTONDOWN, 0, 0);
        return WindowSend(hwnd, WM_LBUTTONUP, 0, 0);
    case WM_GETDLGCODE:
        if (!IsPushButton(hwnd, &style)) {
            return DLGC_BUTTON;
        }
        // Tells dialog keyboard handling whether this is the default push button, an ordinary one,
        // or another kind of button.
        return DLGC_BUTTON | ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT CALLBACK StaticProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return message == WM_GETDLGCODE ? DLGC_STATIC : DefWindowProcW(hwnd, message, wParam, lParam);
}

// The next (or previous) control of a dialog that takes the focus with Tab: visible, enabled, WS_TABSTOP.
HWND NextTabStop(HWND dialog, HWND from, bool previous)
{
    std::vector<WindowRecord> controls;
    if (!WindowChildren(dialog, 0, &controls) || controls.empty()) {
        return nullptr;
    }
    size_t count = controls.size();
    // When `from` is not among the controls, start is the last index, so a forward search begins
    // at index 0. A backward search from null starts at 0 and so begins at the last control. With
    // 3 controls, forward from null checks 0, 1, 2 and backward checks 2, 1, 0.
    size_t start = count - 1;
    for (size_t i = 0; i < count; ++i) {
        if (controls[i].hwnd == from) {
            start = i;
        }
    }
    if (from == nullptr && previous) {
        start = 0;
    }
    for (size_t step = 1; step <= count; ++step) {
        size_t at = previous ? (start + count - step) % count : (start + step) % count;
        const WindowRecord& control = controls[at];
        // WS_TABSTOP and WS_VISIBLE must be set and WS_DISABLED clear; after wrapping, the search
        // can end on `from` itself.
        if ((control.style & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE)) {
            return control.hwnd;
        }
    }
    return nullptr;
}

}  // namespace

WNDPROC WindowClassProcedure(const char* class_name)
{
    if (strcmp(class_name, "#32770") == 0) {
        return DialogProcedure;
    }
    if (strcmp(class_name, "Button") == 0) {
        return ButtonProcedure;
    }
    if (strcmp(class_name, "Static") == 0) {
        return StaticProcedure;
    }
    return nullptr;
}

void LocalWindowAdd(HWND hwnd, const LocalWindow& window)
{
    std::lock_guard<std::mutex> guard(windows_lock);
    // Adding over an existing handle replaces its entry.
    windows[hwnd] = window;
}

void LocalWindowRemove(HWND hwnd)
{
    std::lock_guard<std::mutex> guard(windows_lock);
    windows.erase(hwnd);
}

bool LocalWindowGet(HWND hwnd, LocalWindow* window)
{
    std::lock_guard<std::mutex> guard(windows_lock);
    auto found = windows.find(hwnd);
    if (found == windows.end()) {
        return false;
    }
    *window = found->second;
    return true;
}

// Unlike LocalWindowAdd, this only updates an entry that already exists.
bool LocalWindowSet(HWND hwnd, const LocalWindow& window)
{
    std::lock_guard<std::mutex> guard(windows_lock);
    auto found = windows.find(hwnd);
    if (found == windows.end()) {
        return false;
    }
    found->second = window;
    return true;
}

LRESULT WindowProcedureCall(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LocalWindow window;
    if (!LocalWindowGet(hwnd, &window) || window.procedure == nullptr) {
        return 0;
    }
    return window.procedure(hwnd, message, wParam, lParam);
}

bool WindowSendTo(const WindowRecord& target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                  LRESULT* result)
{
    // On the same thread the procedure is called at once and the timeout is unused. Otherwise only
    // the values cross through the queue, and the call blocks until the answer comes or the time
    // runs out.
    if (target.tid == GetCurrentThreadId()) {
        *result = WindowProcedureCall(target.hwnd, message, wParam, lParam);
        return true;
    }
    MSG sent = {target.hwnd, message, wParam, lParam, 0, {0, 0}};
    return QueueSend(target.tid, target.pid, sent, timeout, result);
}

LRESULT WindowSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord record;
    LRESULT result = 0;
    // A missing window, a failed send and a procedure that returns 0 all give 0.
    return WindowRead(hwnd, &record) && WindowSendTo(record, message, wParam, lParam, INFINITE, &result) ? result : 0;
}

}  // namespace winsim

using namespace winsim;

extern "C" LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    WindowRecord record;
    switch (Msg) {
    case WM_SETTEXT:
        // A null lParam stores an empty string; otherwise the text is stored as UTF-8.
        return WindowWriteText(hWnd, lParam != 0 ? Utf8FromWide(reinterpret_cast<LPCWSTR>(lParam)) : std::string())
                   ? TRUE
                   : FALSE;
    case WM_GETTEXT: {
        // wParam is the buffer size in UTF-16 units, including the terminator.
        if (wParam == 0 || lParam == 0 || !WindowRead(hWnd, &record)) {
            return 0;
        }
        return static_cast<LRESULT>(WindowTextCopy(record, reinterpret_cast<WCHAR*>(lParam), wParam));
    }
    case WM_GETTEXTLENGTH:
        return WindowRead(hWnd, &record) ? static_cast<LRESULT>(WideFromUtf8(record.text).size()) : 0;
    case WM_CLOSE:
        // The default close destroys the window; DefDlgProcW handles WM_CLOSE differently for
        // dialogs.
        DestroyWindow(hWnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of wParam are masked off before the comparison with SC_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            WindowSend(hWnd, WM_CLOSE, 0, 0);
        }
        return 0;
    default:
        return 0;
    }
}

extern "C" LRESULT WINAPI DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    LocalWindow window;
    switch (Msg) {
    case WM_CLOSE:
        // As if the Cancel button was clicked.
        PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
        return 0;
    case DM_GETDEFID:
        // The id goes in the low word and DC_HASDEFID in the high word; with no default id the
        // answer is 0.
        return LocalWindowGet(hDlg, &window) && window.default_id != 0 ? MAKELONG(window.default_id, DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (LocalWindowGet(hDlg, &window)) {
            window.default_id = static_cast<int>(wParam);
            LocalWindowSet(hDlg, window);
        }
        // TRUE even when this process's map does not have the dialog.
        return TRUE;
    case WM_NEXTDLGCTL: {
        // A nonzero low word of lParam means wParam is the control to focus. Otherwise a nonzero
        // wParam steps backward from the current focus and zero steps forward.
        HWND target = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                           : NextTabStop(hDlg, GetFocus(), wParam != 0);
        if (target != nullptr) {
            SetFocus(target);
        }
        return 0;
    }
    default:
        return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}
