// RtlGetVersion: the Windows version the machine is configured with.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "core/machine_settings.h"

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)

extern "C" NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation)
{
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        return STATUS_INVALID_PARAMETER;
    }
    unsigned major = 0, minor = 0, build = 0;
    std::string version = winsim::MachineSetting(winsim::kSettingWindowsVersion, winsim::kDefaultWindowsVersion);
    if (sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &build) != 3) {
        sscanf(winsim::kDefaultWindowsVersion, "%u.%u.%u", &major, &minor, &build);
    }
    memset(reinterpret_cast<BYTE*>(lpVersionInformation) + sizeof size, 0, size - sizeof size);
    lpVersionInformation->dwMajorVersion = major;
    lpVersionInformation->dwMinorVersion = minor;
    lpVersionInformation->dwBuildNumber = build;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    if (size == sizeof(OSVERSIONINFOEXW)) {
        std::string product = winsim::MachineSetting(winsim::kSettingProductType, winsim::kDefaultProductType);
        reinterpret_cast<OSVERSIONINFOEXW*>(lpVersionInformation)->wProductType =
            static_cast<BYTE>(atoi(product.c_str()));
    }
    return STATUS_SUCCESS;
}
