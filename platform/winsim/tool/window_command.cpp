// winsim window: shows a session's windows with their texts and its notification icons, and acts as a user would.
#include <windows.h>

#include "window_command.h"
#include "machine_root.h"

#include "core/error_text.h"
#include "core/machine_store.h"
#include "kernel32/virtual_clock.h"
#include "shell32/notify_area.h"
#include "user32/desktop_user.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

extern const char kWindowUsage[] =
    "  winsim window <root> list [<session>]\n"
    "      prints the session's windows (session 1 by default): each top-level window and its controls with\n"
    "      handle, class, identifier, styles, rectangle, shown or hidden, focus, foreground, and text; then the\n"
    "      notification icons with their version, tip, balloon and image\n"
    "  winsim window <root> click|key|close <session> <caption> [<control>|enter|escape|tab|space]\n"
    "      acts on a top-level window found by its caption: clicks a control (its identifier or text), presses a\n"
    "      key, or clicks the close button; returns once the window's program has handled it\n"
    "  winsim window <root> icon-click|balloon-click <session> <caption> [<icon id>]\n"
    "      clicks the notification icon (or its balloon) of the window with that caption (icon 0 by default)\n"
    "  winsim window <root> restart-shell <session>\n"
    "      the session's shell starts again: its notification area is emptied, \"TaskbarCreated\" is posted\n"
    "  winsim window <root> answer <button id> | work-area <left> <top> <right> <bottom> | advance <ms>\n"
    "      the answer of later message boxes, the screen's work area, or the virtual clock moved on\n";

namespace {

constexpr int kUsageError = 2;

int Usage(const char* problem)
{
    fprintf(stderr, "winsim: window: %s\n%s", problem, kWindowUsage);
    return kUsageError;
}

int Result(const char* action, DWORD error)
{
    if (error == ERROR_SUCCESS) {
        return 0;
    }
    fprintf(stderr, "winsim: window: %s: %s\n", action, winsim::ErrorText(error).c_str());
    return 1;
}

std::string Escaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        escaped += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return escaped;
}

bool ParseSession(const char* text, DWORD* session)
{
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 10);
    *session = static_cast<DWORD>(value);
    return end != text && *end == 0;
}

int List(DWORD session)
{
    std::vector<winsim::ScreenWindow> windows;
    std::vector<winsim::NotifyIcon> icons;
    if (!winsim::ScreenWindows(session, &windows) || !winsim::SessionNotifyIcons(session, &icons)) {
        return Result("list", GetLastError());
    }
    for (const winsim::ScreenWindow& window : windows) {
        const winsim::WindowRecord& record = window.record;
        printf("%s0x%llx %s id %d style 0x%08X ex 0x%08X at %d,%d %dx%d %s%s%s \"%s\"\n",
               record.parent == nullptr ? "" : "  ",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record.hwnd)), record.class_name.c_str(),
               record.control_id, record.style, record.ex_style, window.screen.left, window.screen.top,
               window.screen.right - window.screen.left, window.screen.bottom - window.screen.top,
               window.shown ? "shown" : "hidden", window.focused ? " focus" : "",
               window.foreground ? " foreground" : "", Escaped(record.text).c_str());
    }
    for (const winsim::NotifyIcon& icon : icons) {
        printf("icon 0x%llx %u version %u callback 0x%04X image \"%s\" tip \"%s\" balloon %s (%d shown) title \"%s\" "
               "flags %u text \"%s\"\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(icon.hwnd)), icon.id, icon.version,
               icon.callback, icon.icon.c_str(), Escaped(icon.tip).c_str(), icon.balloon_shown ? "shown" : "hidden",
               icon.balloons, Escaped(icon.info_title).c_str(), icon.info_flags, Escaped(icon.info).c_str());
    }
    return 0;
}

int Act(const std::string& action, HWND window, const char* what)
{
    if (action == "click") {
        HWND control = what != nullptr ? winsim::ScreenFindControl(window, what) : nullptr;
        return control == nullptr ? Result("click: no such control", ERROR_CONTROL_ID_NOT_FOUND)
                                  : Result("click", winsim::UserClick(control));
    }
    if (action == "key") {
        const struct {
            const char* name;
            UINT key;
        } kKeys[] = {{"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB}, {"space", VK_SPACE}};
        for (const auto& key : kKeys) {
            if (what != nullptr && strcmp(what, key.name) == 0) {
                return Result("key", winsim::UserPressKey(window, key.key));
            }
        }
        return Usage("key: enter, escape, tab or space expected");
    }
    if (action == "close") {
        return Result("close", winsim::UserClose(window));
    }
    UINT id = what != nullptr ? static_cast<UINT>(strtoul(what, nullptr, 10)) : 0;
    if (action == "icon-click") {
        return Result("icon-click", winsim::UserClickNotifyIcon(window, id));
    }
    return Result("balloon-click", winsim::UserClickBalloon(window, id));
}

int SetSetting(const char* name, const std::string& value)
{
    winsim::StoreTransaction transaction;
    bool set = transaction.Begin() && winsim::StoreSetSetting(transaction.db, name, value) && transaction.Commit();
    return Result(name, set ? ERROR_SUCCESS : GetLastError());
}

}  // namespace

int WindowCommand(int argc, char** argv)
{
    std::string error;
    if (argc < 2) {
        return Usage("a machine folder and an action expected");
    }
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: window: %s\n", error.c_str());
        return 1;
    }
    std::string action = argv[1];
    DWORD session = 1;
    if (action == "list") {
        return argc <= 3 && (argc == 2 || ParseSession(argv[2], &session)) ? List(session)
                                                                           : Usage("list: a session expected");
    }
    if (action == "restart-shell") {
        return argc == 3 && ParseSession(argv[2], &session) ? Result(action.c_str(), winsim::ShellRestart(session))
                                                            : Usage("restart-shell: a session expected");
    }
    if (action == "answer" && argc == 3) {
        return SetSetting("message_box_answer", argv[2]);
    }
    if (action == "work-area" && argc == 6) {
        return SetSetting("work_area", std::string(argv[2]) + " " + argv[3] + " " + argv[4] + " " + argv[5]);
    }
    if (action == "advance" && argc == 3) {
        return winsim::VirtualClockSleep(static_cast<DWORD>(strtoul(argv[2], nullptr, 10)))
                   ? 0
                   : Result("advance: the machine has no virtual clock", ERROR_NOT_SUPPORTED);
    }
    bool acts = action == "click" || action == "key" || action == "close" || action == "icon-click" ||
                action == "balloon-click";
    if (!acts || argc < 4 || argc > 5 || !ParseSession(argv[2], &session)) {
        return Usage("unknown action or wrong arguments");
    }
    HWND window = winsim::ScreenFindWindow(session, argv[3]);
    if (window == nullptr) {
        return Result("no window with that caption", ERROR_INVALID_WINDOW_HANDLE);
    }
    return Act(action, window, argc == 5 ? argv[4] : nullptr);
}
