// What a person at a session's screen sees and does: the windows with their texts, and input as a user gives it (a
// click on a control, a key, the close button). Each action returns once the window's thread has handled it (it has
// asked for its next message), so that what follows sees the outcome. `winsim window` and the tests act through here.
#pragma once

#include <windows.h>

#include "window_records.h"

#include <string>
#include <vector>

namespace winsim {

struct ScreenWindow {
    WindowRecord record;
    RECT screen = {};  // the window's rectangle on the screen
    bool shown = false;
    bool focused = false;
    bool foreground = false;
};

// The session's top-level windows in creation order, each followed by its controls.
bool ScreenWindows(DWORD session, std::vector<ScreenWindow>* windows);
// A top-level window of the session by its caption (exact); null when there is none.
HWND ScreenFindWindow(DWORD session, const std::string& caption);
// A control of a window by its identifier or its text (exact, "&" included); null when there is none.
HWND ScreenFindControl(HWND window, const std::string& id_or_text);

// ERROR_SUCCESS, or why the user cannot: ERROR_INVALID_WINDOW_HANDLE (no such window), ERROR_ACCESS_DENIED (not
// shown, or disabled), ERROR_NOT_SUPPORTED (no close button), ERROR_TIMEOUT (the thread did not take the input in
// 10 s).
DWORD UserClick(HWND control);
// A key (VK_RETURN, VK_ESCAPE, VK_TAB, ...) pressed while the window is in front: it reaches the focus of the
// window's thread.
DWORD UserPressKey(HWND window, UINT key);
// The close button of a top-level window (WM_SYSCOMMAND with SC_CLOSE).
DWORD UserClose(HWND window);
// Posts messages to a window as the system does on the user's behalf, then waits until its thread has handled them.
DWORD UserDeliver(HWND window, const std::vector<MSG>& messages, bool as_input);

}  // namespace winsim
