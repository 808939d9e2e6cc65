// The machine's windows as every process sees them (store part "windows"): one row per window with its owner
// (process, start time, thread, session), parent, class, text, styles, control identifier and rectangle; each
// thread's keyboard focus; each session's foreground window; the registered window message names.
//
// A window's rectangle is kept relative to its parent's client area (to the screen for a top-level window). A row
// whose owner process has ended counts as gone. Only the owning process keeps a window's procedures
// (window_procs.h).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct WindowRecord {
    HWND hwnd = nullptr;
    DWORD pid = 0;
    DWORD tid = 0;
    DWORD session = 0;
    HWND parent = nullptr;
    std::string class_name;  // "#32770" for a dialog, "Button", "Static", ...
    std::string text;        // UTF-8
    DWORD style = 0;
    DWORD ex_style = 0;
    int control_id = 0;
    RECT rect = {};  // relative to the parent's client area
};

// A new window of this thread and process in the session of its token; false with the last error set.
bool WindowCreateRecord(WindowRecord* record);
// The window, when it exists and its owner lives; false with ERROR_INVALID_WINDOW_HANDLE otherwise.
bool WindowRead(HWND hwnd, WindowRecord* record);
// Removes the window and its descendants.
bool WindowDeleteRecord(HWND hwnd);
bool WindowWriteText(HWND hwnd, const std::string& text);
bool WindowWriteStyle(HWND hwnd, DWORD style);
bool WindowWriteRect(HWND hwnd, const RECT& rect);

// The children of a window in creation order (top-level windows of the session for a null parent).
bool WindowChildren(HWND parent, DWORD session, std::vector<WindowRecord>* children);

// The frame between a window's rectangle and its client area: the width of each edge (the caption in the top one).
RECT WindowFrame(DWORD style, DWORD ex_style);
// The window's rectangle on the screen, and the screen rectangle of its client area.
bool WindowScreenRect(const WindowRecord& record, RECT* rect);
bool WindowClientScreenRect(const WindowRecord& record, RECT* rect);

// The keyboard focus of a thread (null for none) and the session's foreground window.
HWND WindowThreadFocus(DWORD tid);
bool WindowSetThreadFocus(DWORD tid, HWND focus);
HWND WindowForeground(DWORD session);
bool WindowSetForeground(DWORD session, HWND hwnd);

// The message number of a registered name (0xC000 upward, one per name without case on the machine); 0 with the
// last error set.
UINT WindowMessageRegister(const std::string& name);

// The session of this process (its token's).
DWORD WindowOwnSession();

// Whether the window is shown: it and every ancestor have WS_VISIBLE.
bool WindowShown(const WindowRecord& record);

// Copies the window's text, cut to capacity - 1 characters, with its terminator into a buffer of `capacity` (at
// least 1) characters; the characters copied.
size_t WindowTextCopy(const WindowRecord& record, WCHAR* buffer, size_t capacity);

// A window handle as the store and the message wire keep it, and back.
long long WindowHandleValue(HWND hwnd);
HWND WindowOfHandleValue(long long value);

}  // namespace winsim
