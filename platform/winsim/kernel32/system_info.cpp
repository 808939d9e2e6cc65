// The Windows folder and the local time of the machine.
#include <windows.h>

#include <stdio.h>
#include <time.h>

#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "code_pages.h"

namespace {

// The machine's Windows folder (setting system_root).
std::string WindowsFolder()
{
    // Falls back to kDefaultSystemRoot when the machine has no system_root setting.
    return winsim::MachineSetting(winsim::kSettingSystemRoot, winsim::kDefaultSystemRoot);
}

}  // namespace

extern "C" UINT WINAPI GetSystemWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    // An injected failure returns 0, the failure value, and leaves the buffer untouched.
    if (winsim::FailureInjected("GetSystemWindowsDirectoryA")) {
        return 0;
    }
    // The UTF-8 setting is converted to the ANSI code page before it is copied out.
    return winsim::CopyOut(winsim::AnsiFromUtf8(WindowsFolder()), lpBuffer, uSize);
}

extern "C" UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    if (winsim::FailureInjected("GetSystemWindowsDirectoryW")) {
        return 0;
    }
    return winsim::CopyOut(winsim::WideFromUtf8(WindowsFolder()), lpBuffer, uSize);
}

// Both GetWindowsDirectory forms forward to the system forms, so they report the same folder and
// share their failure injection points.
extern "C" UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    return GetSystemWindowsDirectoryA(lpBuffer, uSize);
}

extern "C" UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
    return GetSystemWindowsDirectoryW(lpBuffer, uSize);
}

extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime)
{
    struct tm fields = {};
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // A clock setting pins the date and time. It must parse as six numbers in the form Y-M-D
    // h:m:s; otherwise the real local time is used.
    std::string pinned = winsim::MachineSetting(winsim::kSettingClock, "");
    if (pinned.empty() || sscanf(pinned.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon,
                                 &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6) {
        localtime_r(&now.tv_sec, &fields);
        // localtime_r counts years from 1900 and months from 0, while SYSTEMTIME wants the full
        // year and months from 1.
        fields.tm_year += 1900;
        fields.tm_mon += 1;
    } else {
        // A pinned time has no fraction of a second, so wMilliseconds reads 0.
        now.tv_nsec = 0;
        struct tm weekday = fields;
        // The copy is moved back to tm's year and month base so that timegm can work out tm_wday,
        // the only field taken from it.
        weekday.tm_year -= 1900;
        weekday.tm_mon -= 1;
        timegm(&weekday);
        fields.tm_wday = weekday.tm_wday;
    }
    lpSystemTime->wYear = static_cast<WORD>(fields.tm_year);
    lpSystemTime->wMonth = static_cast<WORD>(fields.tm_mon);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(fields.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(fields.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(fields.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(fields.tm_sec);
    // For example, tv_nsec 123456789 gives 123 milliseconds.
    lpSystemTime->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
