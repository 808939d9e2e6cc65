// kitwright: installs or updates the guest tools from the tools disc.
#include "entry_steps.h"
#include "text_format.h"

#include <string.h>

static void SetLogPath(void)
{
    UINT length = GetSystemWindowsDirectoryA(windowsFolder, KW_PATH_CHARS);
    if (length == 0 || length >= KW_PATH_CHARS) {
        DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        LogMessage("Failed to obtain Windows directory path (error %lu).\n", error);
        memcpy(windowsFolder, "C:", sizeof "C:");
    }
    // A log path that does not fit stays empty: messages then reach the console only.
    if (!FormatText(logPath, KW_PATH_CHARS, "%s\\ql-tools.log", windowsFolder)) {
        logPath[0] = '\0';
    }
}

// Reads the disc's "VERSION"; FALSE after the message when it cannot be read.
static BOOL ReadDiscVersion(LPCWSTR sourceFolder, char version[KW_VERSION_CHARS])
{
    // Large enough for any source folder, so the path is never used cut short.
    char path[KW_PATH_CHARS + sizeof "\\VERSION"];
    BOOL fitted = FormatText(path, sizeof path, "%ws\\VERSION", sourceFolder);
    if (fitted && ReadVersionFile(path, version)) {
        return TRUE;
    }
    BOOL floppy = EqualIgnoringCase(sourceFolder, TEXT("a:")) || EqualIgnoringCase(sourceFolder, TEXT("b:"));
    LogMessage("Invalid source location: file %s cannot be read.%s Installation aborted.\n", path,
               floppy ? " Looks like a floppy disk." : "");
    return FALSE;
}

int main(int argc, char** argv)
{
    SetLogPath();

    int exitCode = 0;
    if (!TakeSingleInstanceMutex(&exitCode)) {
        return exitCode;
    }

    static OSVERSIONINFOEXW version;
    version.dwOSVersionInfoSize = sizeof version;
    QueryWindowsVersion(&version);
    ChooseAgentPackage(&version);

    static WCHAR sourceFolder[KW_PATH_CHARS];
    if (!FindToolsDisc(sourceFolder)) {
        LogMessage("Cannot find installation cdrom, falling back to installer's path\n");
        exitCode = FindOwnFolder(sourceFolder);
        if (exitCode != 0) {
            return exitCode;
        }
        LogMessage("Installing from %ws\n", sourceFolder);
    }

    static char discVersion[KW_VERSION_CHARS];
    if (!ReadDiscVersion(sourceFolder, discVersion)) {
        return 1;
    }
    static char installedVersion[KW_VERSION_CHARS];
    if (ReadVersionFile(INSTALLED_VERSION_PATH, installedVersion)) {
        LogMessage("Found installed Guest Tools, version: %s.\n", installedVersion);
    } else {
        installedVersion[0] = '\0';
    }

    BOOL force = FALSE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "/force") == 0) {
            force = TRUE;
        } else if (strcmp(argv[i], "/deferqga") == 0) {
            deferAgent = TRUE;
        }
    }

    if (!force && discVersion[0] != '\0' && installedVersion[0] != '\0' &&
        strcmp(discVersion, installedVersion) == 0) {
        LogMessage("This is the same version, exiting.\n");
        return 0;
    }

    LogMessage("Ql Guest Tools installation started, version: %s.\n", discVersion);
    return InstallTools(sourceFolder, &version);
}
