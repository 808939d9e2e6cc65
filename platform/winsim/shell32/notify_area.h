// The notification area of each session's taskbar (store part "notify_icons"): the icons that Shell_NotifyIconW
// added, with their callback message, version, tip, balloon and icon image; and what a user does with them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct NotifyIcon {
    DWORD session = 0;
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callback = 0;  // 0 without NIF_MESSAGE
    UINT version = 0;
    std::string icon;  // the image (icon_images.h), empty without one
    std::string tip;
    std::string info;  // the balloon's text and title, UTF-8
    std::string info_title;
    DWORD info_flags = 0;
    bool balloon_shown = false;  // on the screen now
    int balloons = 0;            // how many times a balloon was shown
};

// The icons of a session whose window still exists, in the order they were added.
bool SessionNotifyIcons(DWORD session, std::vector<NotifyIcon>* icons);

// A click on the icon: WM_LBUTTONDOWN and WM_LBUTTONUP, then NIN_SELECT from version 3 on, as the callback message
// (wParam the icon's id). A click on its balloon: NIN_BALLOONUSERCLICK from version 3 on; the balloon goes.
// ERROR_SUCCESS once the window's thread has handled them, ERROR_FILE_NOT_FOUND without such an icon (or balloon).
DWORD UserClickNotifyIcon(HWND hwnd, UINT id);
DWORD UserClickBalloon(HWND hwnd, UINT id);

// The shell of the session starts again: its notification area is empty and "TaskbarCreated" is posted to the
// session's top-level windows.
DWORD ShellRestart(DWORD session);

}  // namespace winsim
