// LoadStringW: string tables of 16 counted UTF-16 strings per block, block (id / 16) + 1.
#include <windows.h>

#include "core/failure_injection.h"

#include <string.h>

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    if (winsim::FailureInjected("LoadStringW")) {
        return 0;
    }
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The block number is id / 16 + 1: id 35 lives in block 3 at position 3.
    HRSRC resource = FindResourceW(hInstance, MAKEINTRESOURCEW((uID >> 4) + 1), RT_STRING);
    if (resource == nullptr) {
        return 0;
    }
    const WCHAR* at = static_cast<const WCHAR*>(LoadResource(hInstance, resource));
    const WCHAR* end = at + SizeofResource(hInstance, resource) / sizeof(WCHAR);
    // Each entry is a length unit followed by that many units, so skipping one moves 1 + length.
    for (UINT i = 0; i < (uID & 15) && at < end; ++i) {
        at += 1 + *at;
    }
    // A zero length, or one running past the end of the block, counts as no string.
    if (at >= end || *at == 0 || at + 1 + *at > end) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    int length = *at;
    if (cchBufferMax == 0) {  // a read-only pointer to the string itself
        *reinterpret_cast<const WCHAR**>(lpBuffer) = at + 1;
        return length;
    }
    // A buffer of n units holds n - 1 characters plus the terminator; the count returned excludes
    // the terminator.
    if (length > cchBufferMax - 1) {
        length = cchBufferMax - 1;
    }
    memcpy(lpBuffer, at + 1, length * sizeof(WCHAR));
    lpBuffer[length] = 0;
    return length;
}
