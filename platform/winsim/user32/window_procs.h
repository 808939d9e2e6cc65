// What only the owning process knows of its windows: their procedures (a dialog's procedure, the built-in procedures
// of the dialog, button and static classes) and their per-window values, and the calls into them.
#pragma once

#include <windows.h>

#include "window_records.h"

namespace winsim {

struct LocalWindow {
    WNDPROC procedure = nullptr;          // the class's procedure
    DLGPROC dialog_procedure = nullptr;   // a dialog's own procedure
    LONG_PTR user_data = 0;               // GWLP_USERDATA
    LONG_PTR message_result = 0;          // DWLP_MSGRESULT
    int default_id = IDOK;                // a dialog's default push button (DM_GETDEFID)
    bool pressed = false;                 // a button between its mouse press and release
    int base_x = 8;                       // a dialog's base units: pixels per 4 horizontal dialog units
    int base_y = 16;                      // and per 8 vertical ones
};

// The built-in procedure of a class ("#32770", "Button", "Static"); null for a class the stand-in lacks.
WNDPROC WindowClassProcedure(const char* class_name);

void LocalWindowAdd(HWND hwnd, const LocalWindow& window);
void LocalWindowRemove(HWND hwnd);
// A copy of this process's window; false when the window is not this process's.
bool LocalWindowGet(HWND hwnd, LocalWindow* window);
bool LocalWindowSet(HWND hwnd, const LocalWindow& window);

// Calls the procedure of a window of this process; 0 for a window it does not have.
LRESULT WindowProcedureCall(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Sends a message to a window of this thread (its procedure called at once) or of another thread or process (waiting
// at most `timeout` ms for its answer); false with the last error set when no answer came.
bool WindowSendTo(const WindowRecord& target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                  LRESULT* result);
// The same for a window by its handle, waiting without limit; 0 when the window is gone or did not answer.
LRESULT WindowSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace winsim
