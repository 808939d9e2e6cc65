// Drive letters, drive types and volume information of the machine's drives A: to Z:, and their volumes by GUID
// path (\\?\Volume{GUID}\) and mounted folder.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3
#define DRIVE_REMOTE 4
#define DRIVE_CDROM 5
#define DRIVE_RAMDISK 6

// Bit n set for each drive letter 'A' + n that exists.
DWORD WINAPI GetLogicalDrives(void);
// The type of the drive a root path ("E:\") names; DRIVE_NO_ROOT_DIR for a letter without a drive.
UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName);
UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName);
// Label and file-system name of the medium in a drive; fails with ERROR_NOT_READY when a removable drive has none.
BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize);
BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                  LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                  LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                  DWORD nFileSystemNameSize);

// The machine's volumes, one GUID path per call; the end is ERROR_NO_MORE_FILES, a short buffer
// ERROR_FILENAME_EXCED_RANGE.
HANDLE WINAPI FindFirstVolumeW(LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL WINAPI FindNextVolumeW(HANDLE hFindVolume, LPWSTR lpszVolumeName, DWORD cchBufferLength);
BOOL WINAPI FindVolumeClose(HANDLE hFindVolume);
// The drive-letter root and the mounted folders of a volume GUID path, each ended by a terminator, the list by one
// more; a short buffer gives ERROR_MORE_DATA with the length needed in *lpcchReturnLength.
BOOL WINAPI GetVolumePathNamesForVolumeNameW(LPCWSTR lpszVolumeName, LPWSTR lpszVolumePathNames, DWORD cchBufferLength,
                                             LPDWORD lpcchReturnLength);
// The GUID path of the volume at a drive-letter root or mounted folder (with its trailing backslash).
BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength);

#ifdef UNICODE
#define GetDriveType GetDriveTypeW
#define GetVolumeInformation GetVolumeInformationW
#else
#define GetDriveType GetDriveTypeA
#define GetVolumeInformation GetVolumeInformationA
#endif

#ifdef __cplusplus
}
#endif
