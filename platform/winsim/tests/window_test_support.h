// The window tests' dialog: dialog 102 on a thread of its own running its message loop, with a procedure that notes
// what it is told.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr UINT kEndLoop = WM_APP + 1;  // the dialog destroys itself, which ends its thread's loop

// What the dialog's procedure was told: the WM_COMMAND identifiers, the icon callbacks' lParam, the timer ticks.
inline std::mutex commands_lock;
inline std::vector<int> commands;
inline std::vector<LPARAM> callbacks;
inline UINT taskbar_created;
inline int timer_ticks;

inline INT_PTR CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        std::lock_guard<std::mutex> guard(commands_lock);
        commands.push_back(LOWORD(wParam));
        return TRUE;
    }
    if ((message == WM_USER && lParam != 0) || (message == taskbar_created && message != 0)) {  // not DM_GETDEFID
        std::lock_guard<std::mutex> guard(commands_lock);
        callbacks.push_back(message == WM_USER ? lParam : -1);
        return TRUE;
    }
    if (message == kEndLoop) {
        DestroyWindow(hwnd);
        return TRUE;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

inline VOID CALLBACK CountingTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time)
{
    (void)hwnd;
    (void)message;
    (void)id;
    (void)time;
    ++timer_ticks;
}

// Dialog 102 on a thread of its own running its message loop, as a program's GUI thread does.
class DialogThread {
public:
    explicit DialogThread(bool shown, UINT timer_ms = 0)
    {
        thread_ = std::thread([this, shown, timer_ms] {
            HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(102), nullptr, RecordingProc, 0);
            if (dialog != nullptr && shown) {
                ShowWindow(dialog, SW_SHOW);
            }
            if (dialog != nullptr && timer_ms != 0) {
                SetTimer(dialog, 1, timer_ms, CountingTimerProc);
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                dialog_ = dialog;
                ready_ = true;
            }
            ready_changed_.notify_all();
            MSG msg;
            while (dialog != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (!IsDialogMessageW(dialog, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        });
        std::unique_lock<std::mutex> guard(lock_);
        ready_changed_.wait(guard, [this] { return ready_; });
    }

    ~DialogThread()
    {
        if (dialog_ != nullptr) {
            PostMessageW(dialog_, kEndLoop, 0, 0);
        }
        thread_.join();
    }

    HWND dialog() const { return dialog_; }

private:
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable ready_changed_;
    bool ready_ = false;
    HWND dialog_ = nullptr;
};

inline std::vector<int> TakeCommands()
{
    std::lock_guard<std::mutex> guard(commands_lock);
    std::vector<int> taken;
    taken.swap(commands);
    return taken;
}
