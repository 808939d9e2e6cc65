// DeviceIoControl on volume handles (\\.\X:): the volume lock, media removal and eject of removable drives. Each
// control that succeeds is recorded as an effect ("volume-lock", "media-removal", "eject") with the drive letter.
#include <windows.h>
#include <winioctl.h>

#include "core/failure_injection.h"
#include "core/recorded_effects.h"
#include "ntdll/drives.h"
#include "ntdll/path_mapping.h"
#include "file_object.h"
#include "running_images.h"

namespace winsim {
namespace {

bool IsRemovable(char letter)
{
    char root[] = {letter, ':', '\\', '\0'};
    UINT type = GetDriveTypeA(root);
    return type == DRIVE_CDROM || type == DRIVE_REMOVABLE;
}

bool HasMedium(char letter)
{
    char root[] = {letter, ':', '\\', '\0'};
    DWORD error = GetLastError();
    bool present = GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0) ||
                   GetLastError() != ERROR_NOT_READY;
    SetLastError(error);
    return present;
}

// A volume with a running program on it is in use: the lock is refused as Windows refuses it for open files.
BOOL LockVolume(char letter)
{
    char root[] = {letter, ':', '\\', '\0'};
    MappedPath mapped;
    if (!MapPath(std::string(root), &mapped)) {
        return FALSE;
    }
    if (RunningImageInside(mapped.linux_path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return StoreRecordEffectAlone("volume-lock", std::string(1, letter) + ":");
}

BOOL AllowMediaRemoval(char letter, LPVOID input, DWORD input_size)
{
    if (input == nullptr || input_size < sizeof(PREVENT_MEDIA_REMOVAL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsRemovable(letter)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    bool prevent = static_cast<PREVENT_MEDIA_REMOVAL*>(input)->PreventMediaRemoval != 0;
    return StoreRecordEffectAlone("media-removal", std::string(1, letter) + (prevent ? ": prevent" : ": allow"));
}

BOOL EjectMedium(char letter)
{
    if (!IsRemovable(letter)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!HasMedium(letter)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    std::string error;
    if (!MediumEject(letter, &error)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return StoreRecordEffectAlone("eject", std::string(1, letter) + ":");
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                                       LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped)
{
    (void)lpOutBuffer, (void)nOutBufferSize, (void)lpOverlapped;
    FileObject* file = RecordFromHandle<FileObject>(hDevice, &kFileKind);
    if (file == nullptr) {
        return FALSE;
    }
    char letter = file->volume;
    ObjectRelease(&file->header);
    if (lpBytesReturned != nullptr) {
        *lpBytesReturned = 0;
    }
    if (FailureInjected("DeviceIoControl", std::to_string(dwIoControlCode))) {
        return FALSE;
    }
    if (letter == 0) {
        SetLastError(ERROR_INVALID_FUNCTION);  // a file or pipe: no volume controls
        return FALSE;
    }
    switch (dwIoControlCode) {
    case FSCTL_LOCK_VOLUME:
        return LockVolume(letter);
    case IOCTL_STORAGE_MEDIA_REMOVAL:
        return AllowMediaRemoval(letter, lpInBuffer, nInBufferSize);
    case IOCTL_STORAGE_EJECT_MEDIA:
        return EjectMedium(letter);
    default:
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
}
