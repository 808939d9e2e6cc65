// GetTempFileNameA: "<path>\<up to three prefix characters><hex number>.tmp"; with uUnique 0 the name is made
// unique by creating the empty file, trying the next number while one exists.
#include <windows.h>

#include "core/failure_injection.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

extern "C" UINT WINAPI GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique, LPSTR lpTempFileName)
{
    if (winsim::FailureInjected("GetTempFileNameA", lpPathName != nullptr ? lpPathName : "")) {
        return 0;
    }
    if (lpPathName == nullptr || lpTempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char prefix[4] = {};
    if (lpPrefixString != nullptr) {
        strncpy(prefix, lpPrefixString, 3);
    }
    size_t path_length = strlen(lpPathName);
    bool separator = path_length > 0 && (lpPathName[path_length - 1] == '\\' || lpPathName[path_length - 1] == '/');
    // The name must fit MAX_PATH with its terminator: path, separator, prefix, four digits, ".tmp".
    if (path_length + 1 + strlen(prefix) + 4 + 4 >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    DWORD attributes = GetFileAttributesA(lpPathName);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    UINT number = uUnique != 0 ? uUnique & 0xFFFF : static_cast<UINT>(time(nullptr) ^ GetCurrentProcessId()) & 0xFFFF;
    for (UINT attempt = 0; attempt < 0x10000; ++attempt) {
        if (number == 0) {
            number = 1;
        }
        snprintf(lpTempFileName, MAX_PATH, "%s%s%s%X.tmp", lpPathName, separator ? "" : "\\", prefix, number);
        if (uUnique != 0) {
            return uUnique;
        }
        HANDLE file = CreateFileA(lpTempFileName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return number;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return 0;
        }
        number = (number + 1) & 0xFFFF;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
