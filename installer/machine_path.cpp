// The install folder on the machine's PATH, announced to every top-level window. PATH is read and written as UTF-16,
// so that no character of its other entries is lost to the ANSI code page.
#include "install_steps.h"

#include <stdlib.h>

#define ENVIRONMENT_KEY "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
static const WCHAR pathEntry[] = TEXT(";c:\\Program Files\\Qemu-ga");
static const WCHAR installFolder[] = TEXT("c:\\Program Files\\Qemu-ga");
#define PATH_ENTRY_CHARS (sizeof pathEntry / sizeof pathEntry[0] - 1)
// The longest environment variable Windows documents, its terminator included.
#define PATH_LIMIT_CHARS 32767
#define BROADCAST_TIMEOUT_MILLISECONDS 100

// What became of PATH.
#define PATH_HAS_ENTRY 0
#define PATH_LEFT_ALONE 1
#define PATH_UPDATE_ATTEMPTED 2

static WCHAR FoldAscii(WCHAR c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c;
}

static size_t TextLength(const WCHAR* text)
{
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Whether the install folder, ASCII letters folded, stands in `path` as a whole entry: after its start or a ";",
// followed by its end, a ";", or one backslash and then its end or a ";".
static BOOL ContainsInstallFolder(const WCHAR* path)
{
    for (const WCHAR* at = path; *at != 0; ++at) {
        if (at != path && at[-1] != ';') {
            continue;
        }
        const WCHAR* after = at;
        const WCHAR* folder = installFolder;
        while (*folder != 0 && FoldAscii(*after) == FoldAscii(*folder)) {
            ++after;
            ++folder;
        }
        if (*folder != 0) {
            continue;
        }
        if (*after == '\\') {
            ++after;
        }
        if (*after == 0 || *after == ';') {
            return TRUE;
        }
    }
    return FALSE;
}

// Reads PATH and appends the entry when it is missing; messages logged, the outcome returned.
static int ExtendPath(HKEY environment)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(environment, TEXT("PATH"), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to get the PATH environment registry value length! Error: %ld\n", status);
        return PATH_LEFT_ALONE;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        LogMessage("The PATH environment registry value is not text (type %lu); it is left unchanged.\n", type);
        return PATH_LEFT_ALONE;
    }
    // The value's characters (an odd last byte rounded up), a terminator, the entry and its terminator.
    size_t capacity = (static_cast<size_t>(size) + 1) / sizeof(WCHAR) + 1 + PATH_ENTRY_CHARS + 1;
    WCHAR* path = static_cast<WCHAR*>(malloc(capacity * sizeof(WCHAR)));
    if (path == nullptr) {
        LogMessage("Failed to allocate memory!\n");
        return PATH_LEFT_ALONE;
    }
    DWORD read = size;
    status = RegQueryValueExW(environment, TEXT("PATH"), nullptr, &type, reinterpret_cast<LPBYTE>(path), &read);
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to read the PATH environment registry value! Error: %ld\n", status);
        free(path);
        return PATH_LEFT_ALONE;
    }
    path[read / sizeof(WCHAR)] = 0;

    if (ContainsInstallFolder(path)) {
        LogMessage("Notice: The PATH environment variable already contains our installation path.\n");
        free(path);
        return PATH_HAS_ENTRY;
    }
    size_t length = TextLength(path);
    if (length + PATH_ENTRY_CHARS + 1 > PATH_LIMIT_CHARS) {
        LogMessage("The PATH environment variable would pass the limit of %d characters (its terminator included) "
                   "with our installation path; it is left unchanged.\n", PATH_LIMIT_CHARS);
        free(path);
        return PATH_LEFT_ALONE;
    }
    for (size_t i = 0; i <= PATH_ENTRY_CHARS; ++i) {
        path[length + i] = pathEntry[i];
    }
    status = RegSetValueExW(environment, TEXT("PATH"), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path),
                            static_cast<DWORD>((length + PATH_ENTRY_CHARS + 1) * sizeof(WCHAR)));
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to update the PATH environment registry value! Error: %ld\n", status);
    } else {
        LogMessage("Added our installation path to the PATH environment variable.\n");
    }
    free(path);
    return PATH_UPDATE_ATTEMPTED;
}

int AddInstallFolderToPath(void)
{
    HKEY environment;
    LSTATUS status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ENVIRONMENT_KEY, 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &environment);
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to open the Environment registry key! Error: %ld\n", status);
        return 1;
    }
    int result = ExtendPath(environment);
    RegCloseKey(environment);
    if (result != PATH_UPDATE_ATTEMPTED) {
        return result == PATH_HAS_ENTRY ? 0 : 1;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"), SMTO_NORMAL,
                        BROADCAST_TIMEOUT_MILLISECONDS, &answer);
    return 0;
}
