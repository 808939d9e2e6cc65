// The installation source: the tools disc, else the folder of the installer's own executable.
#include "entry_steps.h"

#define TOOLS_DISC_LABEL TEXT("ql-tools-win")
#define VOLUME_TEXT_CHARS (MAX_PATH + 1)

BOOL EqualIgnoringCase(LPCWSTR left, LPCWSTR right)
{
    for (;; ++left, ++right) {
        WCHAR a = *left >= 'A' && *left <= 'Z' ? static_cast<WCHAR>(*left + ('a' - 'A')) : *left;
        WCHAR b = *right >= 'A' && *right <= 'Z' ? static_cast<WCHAR>(*right + ('a' - 'A')) : *right;
        if (a != b) {
            return FALSE;
        }
        if (a == 0) {
            return TRUE;
        }
    }
}

BOOL FindToolsDisc(WCHAR sourceFolder[KW_PATH_CHARS])
{
    for (WCHAR letter = 'A'; letter <= 'Z'; ++letter) {
        WCHAR root[] = {letter, ':', '\\', 0};
        if (GetDriveTypeW(root) != DRIVE_CDROM) {
            continue;
        }
        WCHAR label[VOLUME_TEXT_CHARS];
        WCHAR fileSystem[VOLUME_TEXT_CHARS];
        if (!GetVolumeInformationW(root, label, VOLUME_TEXT_CHARS, nullptr, nullptr, nullptr, fileSystem,
                                   VOLUME_TEXT_CHARS)) {
            continue;
        }
        LogMessage("%wc: name=%ws fs=%ws\n", letter, label, fileSystem);
        if (EqualIgnoringCase(label, TOOLS_DISC_LABEL)) {
            sourceFolder[0] = letter;
            sourceFolder[1] = ':';
            sourceFolder[2] = 0;
            return TRUE;
        }
    }
    return FALSE;
}

int FindOwnFolder(WCHAR sourceFolder[KW_PATH_CHARS])
{
    DWORD length = GetModuleFileNameW(nullptr, sourceFolder, KW_PATH_CHARS);
    if (length == 0 || length >= KW_PATH_CHARS) {
        // A path cut short at the buffer's end is no path of the installer.
        DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        LogMessage("Cannot obtain installer's path, error code: %lu\n", error);
        return 15;
    }
    WCHAR* lastBackslash = nullptr;
    for (WCHAR* c = sourceFolder; *c != 0; ++c) {
        if (*c == '\\') {
            lastBackslash = c;
        }
    }
    if (lastBackslash == nullptr) {
        LogMessage("Invalid installer's path, no backslash found: %ws\n", sourceFolder);
        return 16;
    }
    *lastBackslash = 0;
    return 0;
}
