// Per-thread message queues. A thread gets its queue with its first window-system call: a list of posted messages,
// the quit flag, its timers, and a Unix datagram socket in the abstract namespace ("winsim-queue-<tid>") through
// which other threads and processes of the machine post and send to it. Only the values of a message cross: what
// wParam or lParam point to stays in the sender's memory.
//
// Sent messages are served (the window procedure called and the result returned) only while the receiving thread
// asks for a message or waits in a send of its own, as on Windows.
#pragma once

#include <windows.h>

namespace winsim {

// Posts to the queue of a thread (this one or another, of any process); false with ERROR_INVALID_THREAD_ID when
// the thread has no queue.
bool QueuePost(DWORD tid, const MSG& message);
// Keyboard input to a thread: it reaches the thread's focus window, or `message.hwnd` when nothing has the focus.
bool QueuePostInput(DWORD tid, const MSG& message);
// Sends to a window of another thread and waits for its result (timeout in ms, INFINITE for none); false with
// ERROR_TIMEOUT, or ERROR_INVALID_WINDOW_HANDLE when the owner ends first.
bool QueueSend(DWORD tid, DWORD pid, const MSG& message, DWORD timeout, LRESULT* result);
// Waits until the thread has handled everything posted to it so far: it answers when it next asks for a message.
bool QueueSync(DWORD tid, DWORD pid, DWORD timeout);

// The next message of this thread for `filter` (null: any) in [first, last] (both 0: any). 1 with a message, 0 with
// WM_QUIT, -1 when `wait` is false and nothing is there.
int QueueGet(MSG* message, HWND filter, UINT first, UINT last, bool remove, bool wait);
void QueuePostQuit(int code);

// Timers of this thread, on the virtual clock when the machine has one.
UINT_PTR QueueSetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC procedure);
bool QueueKillTimer(HWND hwnd, UINT_PTR id);
// Whether this thread has the timer with that procedure (WM_TIMER's lParam is only called when it does).
bool QueueHasTimer(HWND hwnd, UINT_PTR id, TIMERPROC procedure);
// Drops the timers of a window being destroyed.
void QueueKillWindowTimers(HWND hwnd);

// The time stamp of a message: milliseconds since the system started, wrapping at 2^32.
DWORD MessageTime();

// This thread's queue exists (made on first use); false with the last error set when it cannot be made.
bool QueueEnsure();

}  // namespace winsim
