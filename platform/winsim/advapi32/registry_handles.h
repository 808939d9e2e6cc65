// The key arguments of the Win32 registry calls on the native key layer: predefined keys, the 32-bit view, and the
// conversion of the native statuses.
//
// HKEY_LOCAL_MACHINE and HKEY_USERS stand for \Registry\Machine and \Registry\User; the other predefined keys
// name nothing on this machine (ERROR_FILE_NOT_FOUND). A 32-bit program on a 64-bit machine sees
// HKLM\SOFTWARE through its 32-bit view (SOFTWARE\WOW6432Node) unless it asks for the 64-bit view with
// KEY_WOW64_64KEY, as the Wow64 layer redirects it on Windows.
#pragma once

#include <windows.h>

#include "core/text_conversion.h"
#include <native_registry.h>

namespace winsim {

// Whether a key handle is one of the predefined values (0x80000000 to 0x8000000F, sign-extended).
bool IsPredefinedKey(HKEY key);

// The native name of a key below `key` (a predefined key or an open handle) as the native calls take it: an
// absolute name, or one relative to `*root`. ERROR_SUCCESS or the Win32 error.
DWORD NativeKeyName(HKEY key, const WideString& sub_key, REGSAM access, WideString* name, HANDLE* root);

// A handle for a call on `key` itself: the handle, or a predefined key opened with `access` (CloseArgumentKey
// closes it again).
DWORD ArgumentKey(HKEY key, ACCESS_MASK access, HANDLE* handle);
void CloseArgumentKey(HKEY key, HANDLE handle);

// The Win32 error of a native status, as the Win32 calls return it.
LSTATUS ErrorOfStatus(NTSTATUS status);

}  // namespace winsim
