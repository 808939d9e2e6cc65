// exeFolder and exeName: the own path of the running executable, cut at its last backslash.
#include "discwarden.h"
#include "wide_text.h"

WCHAR exeFolder[DISCWARDEN_PATH_CHARS];
WCHAR exeName[DISCWARDEN_PATH_CHARS];

bool ReadOwnPath()
{
    WCHAR path[DISCWARDEN_PATH_CHARS];
    DWORD length = GetModuleFileNameW(nullptr, path, DISCWARDEN_PATH_CHARS);
    if (length == 0 || length >= DISCWARDEN_PATH_CHARS) {
        return false;
    }
    WCHAR* separator = WideLastBackslash(path);
    if (separator == nullptr) {
        return false;
    }
    *separator = 0;
    return WideCopy(exeName, DISCWARDEN_PATH_CHARS, separator + 1) && WideCopy(exeFolder, DISCWARDEN_PATH_CHARS, path);
}
