// Descriptors from SDDL and back through the public calls, for the security tests.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// The self-relative descriptor an SDDL string describes; empty when it does not parse.
inline std::vector<BYTE> DescriptorFromSddl(const char* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, &size)) {
        ADD_FAILURE() << "not parsed: " << sddl << " (error " << GetLastError() << ")";
        return {};
    }
    std::vector<BYTE> bytes(static_cast<BYTE*>(descriptor), static_cast<BYTE*>(descriptor) + size);
    LocalFree(descriptor);
    return bytes;
}

// The SDDL of the parts `information` names; the error number in brackets when it fails.
inline std::string SddlOf(const void* descriptor, SECURITY_INFORMATION information)
{
    LPSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(const_cast<void*>(descriptor), SDDL_REVISION_1,
                                                              information, &text, nullptr)) {
        return "[" + std::to_string(GetLastError()) + "]";
    }
    std::string result = text;
    LocalFree(text);
    return result;
}

// A file's descriptor as GetFileSecurityA gives it; empty with the last error set when it fails.
inline std::vector<BYTE> FileDescriptor(const char* path, SECURITY_INFORMATION information)
{
    DWORD needed = 0;
    if (GetFileSecurityA(path, information, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<BYTE> bytes(needed);
    if (!GetFileSecurityA(path, information, bytes.data(), needed, &needed)) {
        return {};
    }
    return bytes;
}

// The SDDL of a file's parts, or the error number in brackets.
inline std::string FileSddl(const char* path, SECURITY_INFORMATION information)
{
    std::vector<BYTE> bytes = FileDescriptor(path, information);
    return bytes.empty() ? "[" + std::to_string(GetLastError()) + "]" : SddlOf(bytes.data(), information);
}

// Sets a file's parts from SDDL with SetFileSecurityA; the error, or 0.
inline DWORD SetFileSddl(const char* path, SECURITY_INFORMATION information, const char* sddl)
{
    std::vector<BYTE> bytes = DescriptorFromSddl(sddl);
    return SetFileSecurityA(path, information, bytes.data()) ? ERROR_SUCCESS : GetLastError();
}

// Enables or disables a privilege of this process's token; false when the token does not hold it.
inline bool SetPrivilege(const WCHAR* name, bool enable)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES wanted = {1, {{{0, 0}, enable ? DWORD{SE_PRIVILEGE_ENABLED} : 0}}};
    bool done = LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
                AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return done;
}
