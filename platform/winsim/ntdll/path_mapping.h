// Windows paths onto the machine's folders: <root>/drives/<LETTER>/...
//
// Accepted forms: C:\dir\name, C:/dir/name, C:name (relative to the current folder when it is on C:, else to C:\),
// \dir\name (on the current drive), dir\name and .\name (relative to the current folder), \\?\C:\dir\name (taken
// as written: no '/' conversion, no '.' or '..' processing), \\?\Volume{GUID}\dir\name (a volume by its GUID from
// the drives table; \\?\Volume{GUID} without the backslash is its volume device), \\.\C: and \\?\C: (the volume
// device of C:; \\?\C:\ is its root folder), and NUL (the null device, also as a name in any folder). Network paths
// fail with ERROR_BAD_NETPATH. Names compare without case: an existing entry of any case is used; names that do not
// exist yet keep the case given. Trailing dots and spaces of a name are dropped, as Win32 does; a file named with a
// trailing separator is ERROR_INVALID_NAME.
//
// The current folder is the Linux process's own (SetCurrentDirectory changes it with chdir), read back as a Windows
// path; outside the machine's drives it is C:\.
#pragma once

#include <windows.h>

#include "core/case_folding.h"

#include <string>

namespace winsim {

enum class PathKind {
    kFile,          // a file or folder on a drive
    kVolumeDevice,  // \\.\C:, \\?\C: or \\?\Volume{GUID}
    kNullDevice,    // NUL
};

struct MappedPath {
    PathKind kind;
    char drive;                // upper-case letter; 0 for the null device
    std::string windows;       // the full Windows path (C:\dir\name, \\.\C:, NUL)
    std::string linux_path;    // where it is, or would be created
    bool exists;               // the entry exists
    bool parent_exists;        // its folder exists (a new entry can be created there)
    bool trailing_separator;   // the path given ended with a separator
};

// Resolves a Windows path (UTF-8). False with the last error set: ERROR_PATH_NOT_FOUND (no machine, no such drive,
// empty path), ERROR_INVALID_NAME (a character Windows forbids in names), ERROR_BAD_NETPATH (a network path),
// ERROR_FILENAME_EXCED_RANGE (a path without "\\?\" whose full form has MAX_PATH characters or more).
bool MapPath(const std::string& path, MappedPath* mapped);
bool MapPath(LPCWSTR path, MappedPath* mapped);

// The full Windows path of a path, without touching the file system (GetFullPathName); false as MapPath.
bool FullWindowsPath(const std::string& path, std::string* full);

// The Windows path of a Linux path inside the machine's drives; false when it lies outside them.
bool WindowsPathOfLinux(const std::string& linux_path, std::string* windows);

// The current folder as a Windows path.
std::string CurrentWindowsDirectory();

}  // namespace winsim
