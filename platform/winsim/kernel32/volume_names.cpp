// Volumes by name: the volume search, the GUID path of a mount point and the mount points of a GUID path.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "ntdll/drives.h"
#include "ntdll/handle_table.h"
#include "volumes.h"

#include <string>
#include <vector>

namespace winsim {
namespace {

// A snapshot of the volume list taken by FindFirstVolumeW. next indexes the entry that
// FindNextVolumeW returns, so volumes added later are not seen by this search.
struct VolumeSearch {
    KernelObject header;
    std::vector<VolumeEntry> volumes;
    size_t next;
};

void DestroyVolumeSearch(KernelObject* object)
{
    delete reinterpret_cast<VolumeSearch*>(object);
}

const HandleKind kVolumeSearchKind = {"VolumeSearch", DestroyVolumeSearch, nullptr, nullptr};

std::string GuidPath(const std::string& guid)
{
    return "\\\\?\\Volume" + guid + "\\";
}

// Copies a volume's GUID path into a caller's buffer; false with ERROR_FILENAME_EXCED_RANGE when it does not fit.
bool CopyGuidPath(const std::string& guid, LPWSTR buffer, DWORD capacity)
{
    WideString path = WideFromUtf8(GuidPath(guid));
    // There must be room for the terminator: the 49-unit path needs a capacity of at least 50.
    if (buffer == nullptr || path.size() + 1 > capacity) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    CopyOut(path, buffer, capacity);
    return true;
}

// Gives the search's next volume; false with the last error set (ERROR_NO_MORE_FILES at the end).
bool NextVolume(VolumeSearch* search, LPWSTR buffer, DWORD capacity)
{
    if (search->next >= search->volumes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    // next moves on only after a successful copy, so a call that failed on a small buffer can be
    // retried for the same volume.
    if (!CopyGuidPath(search->volumes[search->next].guid, buffer, capacity)) {
        return false;
    }
    ++search->next;
    return true;
}

// The drive of a volume GUID path ("\\?\Volume{...}\", the backslash required); 0 with ERROR_INVALID_NAME.
char DriveOfGuidPath(const std::string& path)
{
    char letter = path.rfind("\\\\?\\", 0) == 0 && path.find(':') == std::string::npos ? VolumeRootDrive(path) : 0;
    if (letter == 0) {
        SetLastError(ERROR_INVALID_NAME);
    }
    return letter;
}

// The volume GUID of a drive, or "".
std::string GuidOfDrive(char letter)
{
    std::vector<VolumeEntry> volumes;
    VolumeList(&volumes);
    // The first volume with the letter wins.
    for (const VolumeEntry& volume : volumes) {
        if (volume.letter == letter) {
            return volume.guid;
        }
    }
    return "";
}

}  // namespace
}  // namespace winsim

using winsim::WideString;

extern "C" HANDLE WINAPI FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength)
{
    if (winsim::FailureInjected("FindFirstVolumeW")) {
        return INVALID_HANDLE_VALUE;
    }
    // The search starts at the first volume, and this call itself returns it.
    auto* search = new winsim::VolumeSearch{};
    winsim::ObjectInit(&search->header, &winsim::kVolumeSearchKind);
    if (!winsim::VolumeList(&search->volumes)) {
        winsim::ObjectRelease(&search->header);
        SetLastError(winsim::kStoreError);
        return INVALID_HANDLE_VALUE;
    }
    // An empty list fails here with ERROR_NO_MORE_FILES. The error is saved around the release, so
    // the caller sees the error of the step that failed.
    if (!winsim::NextVolume(search, lpszVolumeName, cchBufferLength)) {
        DWORD error = GetLastError();
        winsim::ObjectRelease(&search->header);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // A failed HandleCreate gives INVALID_HANDLE_VALUE, the failure value of this function, not
    // null.
    HANDLE handle = winsim::HandleCreate(&search->header, 0, false);
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

extern "C" BOOL WINAPI FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength)
{
    if (winsim::FailureInjected("FindNextVolumeW")) {
        return FALSE;
    }
    auto* search = winsim::RecordFromHandle<winsim::VolumeSearch>(hFindVolume, &winsim::kVolumeSearchKind);
    if (search == nullptr) {
        return FALSE;
    }
    bool found = winsim::NextVolume(search, lpszVolumeName, cchBufferLength);
    // Saved before the release and restored after it, so the caller sees NextVolume's error,
    // including ERROR_NO_MORE_FILES at the end.
    DWORD error = GetLastError();
    winsim::ObjectRelease(&search->header);
    SetLastError(error);
    return found;
}

extern "C" BOOL WINAPI FindVolumeClose(HANDLE hFindVolume)
{
    if (winsim::FailureInjected("FindVolumeClose")) {
        return FALSE;
    }
    // The kind check means only a volume search reaches CloseHandle. The reference taken by the
    // lookup is released first.
    winsim::KernelObject* search = winsim::ObjectFromHandle(hFindVolume, &winsim::kVolumeSearchKind);
    if (search == nullptr) {
        return FALSE;
    }
    winsim::ObjectRelease(search);
    return CloseHandle(hFindVolume);
}

extern "C" BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                                         DWORD cchBufferLength)
{
    std::string mount_point = lpszVolumeMountPoint != nullptr ? winsim::Utf8FromWide(lpszVolumeMountPoint) : "";
    if (winsim::FailureInjected("GetVolumeNameForVolumeMountPointW", mount_point)) {
        return FALSE;
    }
    // A mount point must end in a backslash: "C:\" is accepted and "C:" is refused with
    // ERROR_INVALID_NAME.
    if (mount_point.empty() || mount_point.back() != '\\') {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    std::string guid = winsim::GuidOfDrive(winsim::VolumeRootDrive(mount_point));
    // No volume with that drive gives an empty GUID, which reads as ERROR_FILE_NOT_FOUND.
    if (guid.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return winsim::CopyGuidPath(guid, lpszVolumeName, cchBufferLength);
}

extern "C" BOOL WINAPI GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWSTR lpszVolumePathNames,
                                                        DWORD cchBufferLength, LPDWORD lpcchReturnLength)
{
    std::string name = lpszVolumeName != nullptr ? winsim::Utf8FromWide(lpszVolumeName) : "";
    if (winsim::FailureInjected("GetVolumePathNamesForVolumeNameW", name)) {
        return FALSE;
    }
    char letter = winsim::DriveOfGuidPath(name);
    std::vector<std::string> folders;
    if (letter == 0) {
        return FALSE;
    }
    if (!winsim::MountedFolders(letter, &folders)) {
        SetLastError(winsim::kStoreError);
        return FALSE;
    }
    WideString list;
    // The drive-letter root comes first, and only when the drive has a letter; each mounted folder
    // follows.
    if (winsim::DriveHasLetter(letter)) {
        list = winsim::WideFromUtf8(std::string(1, letter) + ":\\");
        list.push_back(0);
    }
    for (const std::string& folder : folders) {
        list += winsim::WideFromUtf8(folder);
        list.push_back(0);
    }
    list.push_back(0);
    DWORD needed = static_cast<DWORD>(list.size());
    if (lpcchReturnLength != nullptr) {
        *lpcchReturnLength = needed;
    }
    // The needed length is written even on failure, so the caller can size a buffer and call
    // again.
    if (lpszVolumePathNames == nullptr || needed > cchBufferLength) {
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    // Copies needed units, so all the terminators, including the final one, are copied.
    list.copy(lpszVolumePathNames, needed);
    return TRUE;
}
