// Drive letters, drive types and volume information of the machine's drives A: to Z:.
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
