// The eject of the source drive's medium through its volume device.
#include "install_steps.h"

#include <winioctl.h>

void EjectSourceMedium(LPCWSTR sourceFolder)
{
    WCHAR letter = sourceFolder[0];
    LogMessage("Trying to eject CD-ROM %C:\n", letter);
    WCHAR devicePath[] = TEXT("\\\\.\\X:");
    devicePath[4] = letter;
    char devicePathText[] = "\\\\.\\X:";
    devicePathText[4] = static_cast<char>(letter);

    HANDLE device = CreateFileW(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        LogMessage("Failed to open CD-ROM device %s (error: %lu)\n", devicePathText, GetLastError());
        return;
    }
    DWORD returned = 0;
    if (!DeviceIoControl(device, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        LogMessage("Failed to lock volume (error: %lu), performing force eject\n", GetLastError());
    }
    PREVENT_MEDIA_REMOVAL removal = {FALSE};
    if (!DeviceIoControl(device, IOCTL_STORAGE_MEDIA_REMOVAL, &removal, sizeof removal, nullptr, 0, &returned,
                         nullptr)) {
        LogMessage("Failed to unlock media removal (error: %lu)\n", GetLastError());
        CloseHandle(device);
        return;
    }
    if (!DeviceIoControl(device, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr)) {
        LogMessage("Failed to eject media (error: %lu)\n", GetLastError());
        CloseHandle(device);
        return;
    }
    CloseHandle(device);
    LogMessage("CD-ROM %C: ejected successfully\n", letter);
}
