// Compiled, never run, in every build: code that uses the registry's security calls, the counted strings and object
// attributes of <winternl.h> and the statuses of <ntstatus.h> (included the way Windows programs must, around
// <windows.h>) compiles against the real headers too.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS

#include <ntstatus.h>
#include <winternl.h>

#include <stddef.h>

static_assert(sizeof(UNICODE_STRING) == 2 * sizeof(void*) && offsetof(UNICODE_STRING, Buffer) == sizeof(void*));
static_assert(sizeof(OBJECT_ATTRIBUTES) == 6 * sizeof(void*) &&
              offsetof(OBJECT_ATTRIBUTES, Attributes) == 3 * sizeof(void*));
static_assert(OBJ_CASE_INSENSITIVE == 0x40 && OBJ_OPENIF == 0x80 && OBJ_OPENLINK == 0x100);

// Reads a key's owner and DACL and writes the DACL back; the first error.
LSTATUS RegistryCheckKeySecurity(HKEY key, PSECURITY_DESCRIPTOR descriptor, DWORD* size)
{
    LSTATUS error = RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor, size);
    if (error == ERROR_SUCCESS) {
        error = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    }
    return error;
}

// Object attributes for a link key opened itself, and a status converted as the callers of the native calls do.
ULONG RegistryCheckNativeName(PCWSTR name, UNICODE_STRING* text, OBJECT_ATTRIBUTES* attributes, NTSTATUS status)
{
    RtlInitUnicodeString(text, name);
    InitializeObjectAttributes(attributes, text, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, nullptr, nullptr);
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL || status == STATUS_NO_MORE_ENTRIES) {
        return 0;
    }
    return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status == STATUS_KEY_DELETED ? status : STATUS_ACCESS_DENIED);
}

// A key opened as a link itself, and a volatile key made below it.
LSTATUS RegistryCheckOptions(HKEY parent, PHKEY link, PHKEY made)
{
    LSTATUS error = RegOpenKeyExW(parent, TEXT("Link"), REG_OPTION_OPEN_LINK, KEY_READ | KEY_WOW64_64KEY, link);
    if (error == ERROR_SUCCESS) {
        error = RegCreateKeyExW(parent, TEXT("Runtime"), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                made, nullptr);
    }
    return error;
}

// A hive file loaded below HKEY_USERS and unloaded again.
LSTATUS RegistryCheckHive(LPCWSTR file)
{
    LSTATUS error = RegLoadKeyW(HKEY_USERS, TEXT("Loaded"), file);
    if (error == ERROR_SUCCESS) {
        error = RegUnLoadKeyW(HKEY_USERS, TEXT("Loaded"));
    }
    return error == ERROR_SHARING_VIOLATION || error == ERROR_PRIVILEGE_NOT_HELD ? error : ERROR_SUCCESS;
}
