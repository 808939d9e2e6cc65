// Messages: the thread's loop (GetMessageW, PeekMessageW, TranslateMessage, DispatchMessageW, PostQuitMessage),
// posting and sending to a window of any process of the machine or to every top-level window of the caller's session
// (HWND_BROADCAST), registered message names, and timers.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "message_queue.h"
#include "window_procs.h"
#include "window_records.h"

using namespace winsim;

namespace {

// The top-level windows of the caller's session, or the one window named.
bool Targets(HWND hwnd, std::vector<WindowRecord>* targets)
{
    if (hwnd == HWND_BROADCAST) {
        return WindowChildren(nullptr, WindowOwnSession(), targets);
    }
    targets->resize(1);
    // Fails when the named window cannot be read, so a dead handle never reaches the sending or
    // posting loops.
    return WindowRead(hwnd, &targets->front());
}

// SendMessageW and SendMessageTimeoutW: a broadcast goes on past a window that does not answer.
bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout, LRESULT* result)
{
    std::vector<WindowRecord> targets;
    if (!Targets(hwnd, &targets)) {
        return false;
    }
    *result = 0;
    // The send is evaluated before && all, so every target is still tried after one fails.
    bool all = true;
    for (const WindowRecord& target : targets) {
        LRESULT answer = 0;
        // A broadcast always reports 0 as its result; a single target's answer is passed through.
        all = WindowSendTo(target, message, wParam, lParam, timeout, &answer) && all;
        *result = hwnd == HWND_BROADCAST ? 0 : answer;
    }
    // A broadcast succeeds even when some windows did not answer; a single target's failure is
    // passed on.
    return hwnd == HWND_BROADCAST || all;
}

}  // namespace

extern "C" BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (hWnd != nullptr && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    // QueueGet waits here and returns 0 only for WM_QUIT, which turns into FALSE and ends the
    // caller's loop.
    return QueueGet(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true) > 0 ? TRUE : FALSE;
}

extern "C" BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg)
{
    if (lpMsg == nullptr) {
        return FALSE;
    }
    // QueueGet is called without waiting; its -1 for nothing found becomes FALSE, while WM_QUIT
    // (0) counts as a message and gives TRUE.
    return QueueGet(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false) >= 0 ? TRUE
                                                                                                        : FALSE;
}

// A key that makes a character posts WM_CHAR after its WM_KEYDOWN.
extern "C" BOOL WINAPI TranslateMessage(const MSG* lpMsg)
{
    if (lpMsg == nullptr || lpMsg->message != WM_KEYDOWN) {
        return FALSE;
    }
    WPARAM key = lpMsg->wParam;
    // Only Tab, Enter, Escape, Space, digits and letters make characters; letters always become
    // lower case, so 'A' posts 'a' whatever the shift state.
    bool character = key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE || key == VK_SPACE ||
                     (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z');
    if (!character) {
        return FALSE;
    }
    WPARAM text = key >= 'A' && key <= 'Z' ? key - 'A' + 'a' : key;
    MSG typed = {lpMsg->hwnd, WM_CHAR, text, lpMsg->lParam, lpMsg->time, lpMsg->pt};
    // The WM_CHAR goes to the end of this thread's queue, behind anything already posted.
    return QueuePost(GetCurrentThreadId(), typed) ? TRUE : FALSE;
}

// WM_TIMER with a procedure calls that procedure, when this thread set such a timer; everything else goes to the
// window's procedure.
extern "C" LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    if (lpMsg == nullptr) {
        return 0;
    }
    // lParam carries the timer's TIMERPROC; it is called only while this thread still has that
    // timer with that same procedure, so a WM_TIMER naming any other procedure is dropped.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        if (QueueHasTimer(lpMsg->hwnd, lpMsg->wParam, procedure)) {
            procedure(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, MessageTime());
        }
        return 0;
    }
    // Thread messages, which have no window, are not dispatched.
    if (lpMsg->hwnd == nullptr) {
        return 0;
    }
    return WindowProcedureCall(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" VOID WINAPI PostQuitMessage(int nExitCode)
{
    QueuePostQuit(nExitCode);
}

extern "C" LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The injected-failure check comes first, so an injected failure sends nothing.
    if (FailureInjected("SendMessageW") || !Send(hWnd, Msg, wParam, lParam, INFINITE, &result)) {
        return 0;
    }
    return result;
}

extern "C" LRESULT WINAPI SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                              UINT uTimeout, PDWORD_PTR lpdwResult)
{
    (void)fuFlags;
    LRESULT result = 0;
    if (FailureInjected("SendMessageTimeoutW") || !Send(hWnd, Msg, wParam, lParam, uTimeout, &result)) {
        return 0;
    }
    if (lpdwResult != nullptr) {
        *lpdwResult = static_cast<DWORD_PTR>(result);
    }
    // Success is 1 whatever the result; the result itself goes out through lpdwResult.
    return 1;
}

extern "C" BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    if (FailureInjected("PostMessageW")) {
        return FALSE;
    }
    // With no window the message goes to the calling thread's own queue as a thread message.
    if (hWnd == nullptr) {
        MSG posted = {nullptr, Msg, wParam, lParam, 0, {0, 0}};
        return QueuePost(GetCurrentThreadId(), posted) ? TRUE : FALSE;
    }
    std::vector<WindowRecord> targets;
    if (!Targets(hWnd, &targets)) {
        return FALSE;
    }
    bool all = true;
    for (const WindowRecord& target : targets) {
        MSG posted = {target.hwnd, Msg, wParam, lParam, 0, {0, 0}};
        // Each message goes to the queue of the thread that owns the target window.
        all = QueuePost(target.tid, posted) && all;
    }
    return hWnd == HWND_BROADCAST || all ? TRUE : FALSE;
}

extern "C" UINT WINAPI RegisterWindowMessageW(LPCWSTR lpString)
{
    if (FailureInjected("RegisterWindowMessageW", lpString)) {
        return 0;
    }
    if (lpString == nullptr || lpString[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return WindowMessageRegister(Utf8FromWide(lpString));
}

extern "C" UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    WindowRecord record;
    if (FailureInjected("SetTimer")) {
        return 0;
    }
    // Timers live in the calling thread's queue, so they can only be set on windows of that
    // thread.
    if (hWnd != nullptr && (!WindowRead(hWnd, &record) || record.tid != GetCurrentThreadId())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return QueueSetTimer(hWnd, nIDEvent, uElapse, lpTimerFunc);
}

extern "C" BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    // Only timers of the calling thread's queue can be found and killed.
    return QueueKillTimer(hWnd, uIDEvent) ? TRUE : FALSE;
}
