/*
 * Builds the screen view and the user's actions on top of the window records and the message
 * queue. ScreenWindows walks the session's top-level windows and lists each one followed by its
 * children. Focus is marked per window thread, and the foreground window per session. Each action
 * (click, key, close) first checks through ShownWindow that its target can be read, is shown and
 * is enabled. It then passes a short message sequence to UserDeliver, which posts it to the owning
 * thread and waits up to kInputTimeoutMs for that thread to handle it.
 */
#include "desktop_user.h"

#include "message_queue.h"

namespace winsim {
namespace {

// How long QueueSync may wait for the window's thread, in milliseconds (10 s).
constexpr DWORD kInputTimeoutMs = 10000;

// Fills *record and sorts out the target: a handle that cannot be read gives
// ERROR_INVALID_WINDOW_HANDLE, a window that is hidden or WS_DISABLED gives ERROR_ACCESS_DENIED.
DWORD ShownWindow(HWND hwnd, WindowRecord* record)
{
    if (!WindowRead(hwnd, record)) {
        return ERROR_INVALID_WINDOW_HANDLE;
    }
    if (!WindowShown(*record) || (record->style & WS_DISABLED) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

}  // namespace

bool ScreenWindows(DWORD session, std::vector<ScreenWindow>* windows)
{
    windows->clear();
    std::vector<WindowRecord> top_levels;
    if (!WindowChildren(nullptr, session, &top_levels)) {
        return false;
    }
    HWND foreground = WindowForeground(session);
    for (const WindowRecord& top_level : top_levels) {
        std::vector<WindowRecord> family = {top_level};
        std::vector<WindowRecord> controls;
        // A failure to read the controls is ignored, so the top-level window is still listed,
        // alone.
        WindowChildren(top_level.hwnd, session, &controls);
        family.insert(family.end(), controls.begin(), controls.end());
        // Focus belongs to a thread, so each top-level window's own thread decides which member of
        // its family is marked focused.
        HWND focus = WindowThreadFocus(top_level.tid);
        for (const WindowRecord& record : family) {
            ScreenWindow window;
            window.record = record;
            WindowScreenRect(record, &window.screen);
            window.shown = WindowShown(record);
            window.focused = record.hwnd == focus;
            window.foreground = record.hwnd == foreground;
            windows->push_back(window);
        }
    }
    return true;
}

HWND ScreenFindWindow(DWORD session, const std::string& caption)
{
    std::vector<WindowRecord> top_levels;
    WindowChildren(nullptr, session, &top_levels);
    for (const WindowRecord& window : top_levels) {
        if (window.text == caption) {
            return window.hwnd;
        }
    }
    return nullptr;
}

HWND ScreenFindControl(HWND window, const std::string& id_or_text)
{
    std::vector<WindowRecord> controls;
    WindowChildren(window, 0, &controls);
    for (const WindowRecord& control : controls) {
        // A numeric string such as "1" matches either a control with id 1 or one whose text is
        // "1"; the first match in listing order wins.
        if (control.text == id_or_text || std::to_string(control.control_id) == id_or_text) {
            return control.hwnd;
        }
    }
    return nullptr;
}

DWORD UserDeliver(HWND window, const std::vector<MSG>& messages, bool as_input)
{
    WindowRecord record;
    if (!WindowRead(window, &record)) {
        return ERROR_INVALID_WINDOW_HANDLE;
    }
    for (const MSG& message : messages) {
        // Stops at the first failed post; messages already posted stay queued and no sync is
        // awaited.
        if (!(as_input ? QueuePostInput(record.tid, message) : QueuePost(record.tid, message))) {
            return GetLastError();
        }
    }
    // Waits until the owning thread (record.tid in process record.pid) has handled everything
    // posted above.
    return QueueSync(record.tid, record.pid, kInputTimeoutMs) ? ERROR_SUCCESS : GetLastError();
}

DWORD UserClick(HWND control)
{
    WindowRecord record;
    DWORD refused = ShownWindow(control, &record);
    if (refused != ERROR_SUCCESS) {
        return refused;
    }
    // A button-down then button-up pair at coordinates 0,0, posted as ordinary messages rather
    // than as input.
    return UserDeliver(control, {MSG{control, WM_LBUTTONDOWN, 0, 0, MessageTime(), {0, 0}},
                                 MSG{control, WM_LBUTTONUP, 0, 0, MessageTime(), {0, 0}}},
                       false);
}

DWORD UserPressKey(HWND window, UINT key)
{
    WindowRecord record;
    DWORD refused = ShownWindow(window, &record);
    if (refused != ERROR_SUCCESS) {
        return refused;
    }
    // Key-down carries repeat count 1; key-up also sets bits 30 and 31 (previous state down, key
    // being released). Both go through the input path, so they reach the thread's focus.
    return UserDeliver(window, {MSG{window, WM_KEYDOWN, key, 1, MessageTime(), {0, 0}},
                                MSG{window, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001), MessageTime(), {0, 0}}},
                       true);
}

DWORD UserClose(HWND window)
{
    WindowRecord record;
    DWORD refused = ShownWindow(window, &record);
    if (refused != ERROR_SUCCESS) {
        return refused;
    }
    // Without WS_SYSMENU the window has no close button for the user to press.
    if ((record.style & WS_SYSMENU) == 0) {
        return ERROR_NOT_SUPPORTED;
    }
    return UserDeliver(window, {MSG{window, WM_SYSCOMMAND, SC_CLOSE, 0, MessageTime(), {0, 0}}}, false);
}

}  // namespace winsim
