// The install folder on the machine's PATH, announced to every top-level window.
#include "install_steps.h"

#include <stdlib.h>
#include <string.h>

#define ENVIRONMENT_KEY "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
#define PATH_ENTRY ";" INSTALL_FOLDER
// The entry and the terminating zero: a value of zero bytes becomes the entry alone.
#define PATH_ENTRY_ROOM (sizeof PATH_ENTRY)
#define BROADCAST_TIMEOUT_MILLISECONDS 100

// What became of PATH.
#define PATH_HAS_ENTRY 0
#define PATH_NOT_READ 1
#define PATH_UPDATE_ATTEMPTED 2

static char* LowerCaseCopy(const char* text)
{
    size_t length = strlen(text);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy != nullptr) {
        for (size_t i = 0; i <= length; ++i) {
            char c = text[i];
            copy[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return copy;
}

// Whether `folder` stands in `path` as a whole entry: after its start or a ";", followed by its end, a ";", or one
// backslash and then its end or a ";".
static BOOL ContainsEntry(const char* path, const char* folder)
{
    size_t length = strlen(folder);
    for (const char* at = strstr(path, folder); at != nullptr; at = strstr(at + 1, folder)) {
        const char* after = at + length;
        if (*after == '\\') {
            ++after;
        }
        if ((at == path || at[-1] == ';') && (*after == '\0' || *after == ';')) {
            return TRUE;
        }
    }
    return FALSE;
}

// 1 when a lower-case copy cannot be made, else 0 with `*contained` set.
static int PathContainsInstallFolder(const char* path, BOOL* contained)
{
    char* lowerPath = LowerCaseCopy(path);
    char* lowerFolder = LowerCaseCopy(INSTALL_FOLDER);
    if (lowerPath == nullptr || lowerFolder == nullptr) {
        LogMessage("Failed to allocate memory!\n");
        free(lowerPath);
        free(lowerFolder);
        return 1;
    }
    *contained = ContainsEntry(lowerPath, lowerFolder);
    free(lowerPath);
    free(lowerFolder);
    return 0;
}

// Reads PATH and appends the entry when it is missing; messages logged, the outcome returned.
static int ExtendPath(HKEY environment)
{
    DWORD size = 0;
    LSTATUS status = RegQueryValueExA(environment, "PATH", nullptr, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to get the PATH environment registry value length! Error: %ld\n", status);
        return PATH_NOT_READ;
    }
    char* path = static_cast<char*>(malloc(static_cast<size_t>(size) + PATH_ENTRY_ROOM));
    if (path == nullptr) {
        LogMessage("Failed to allocate memory!\n");
        return PATH_NOT_READ;
    }
    DWORD read = size;
    status = RegQueryValueExA(environment, "PATH", nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &read);
    if (status != ERROR_SUCCESS) {
        LogMessage("Failed to read the PATH environment registry value! Error: %ld\n", status);
        free(path);
        return PATH_NOT_READ;
    }
    path[read] = '\0';

    BOOL contained = FALSE;
    if (PathContainsInstallFolder(path, &contained) != 0) {
        free(path);
        return PATH_NOT_READ;
    }
    if (contained) {
        LogMessage("Notice: The PATH environment variable already contains our installation path.\n");
        free(path);
        return PATH_HAS_ENTRY;
    }
    // The text ends at or before byte `read`, so the entry and its zero fit in the room allocated for them.
    strcat(path, PATH_ENTRY);
    status = RegSetValueExA(environment, "PATH", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path),
                            static_cast<DWORD>(strlen(path) + 1));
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
