// The installer's own copy in the install folder, replaced as the programs are (file_replace.cpp): the new copy is
// made beside the old one, which is renamed aside and deleted, or, while it runs, removed by a hidden
// command-interpreter loop once it has ended.
#include "install_steps.h"
#include "text_format.h"

#include <string.h>

#define OWN_COPY INSTALL_FOLDER "\\kitwright.exe"
#define OWN_COPY_ASIDE OWN_COPY ".del"

// Up to 300 passes: while the aside file exists, wait about a second and try to delete it.
static const char selfDeleteCommand[] =
    "cmd.exe /c \"for /l %N in (1, 1, 300) do (if exist \"" OWN_COPY_ASIDE "\" ( ping 127.0.0.1 -n 2 & del /f \"" OWN_COPY_ASIDE
    "\" ) else ( exit 0 ))\"";

static const char* const installerNames[] = {"openlark.exe", "setup.exe"};

// Starts the self-delete loop without window and without handle inheritance; nothing waits for it.
static void StartSelfDelete(void)
{
    LogMessage("Starting batch for self-deleting\n");
    char commandLine[sizeof selfDeleteCommand];
    memcpy(commandLine, selfDeleteCommand, sizeof commandLine);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        LogMessage("Failed to create process cmd.exe. Error: %lu", GetLastError());
        SetResultCode(1);
        return;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

void CopyInstallerItself(LPCWSTR sourceFolder)
{
    char source[KW_DISC_PATH_CHARS];
    BOOL found = FALSE;
    for (const char* name : installerNames) {
        if (FormatText(source, sizeof source, "%ws\\%s", sourceFolder, name) &&
            GetFileAttributesA(source) != INVALID_FILE_ATTRIBUTES) {
            found = TRUE;
            break;
        }
    }
    if (!found) {
        return;
    }

    LogMessage("Copying %s to " OWN_COPY "\n", source);
    BOOL installed = GetFileAttributesA(OWN_COPY) != INVALID_FILE_ATTRIBUTES;
    if (installed && !SetFileAttributesA(OWN_COPY, FILE_ATTRIBUTE_NORMAL)) {
        LogMessage("Failed to set attributes to kitwright.exe file. Error: %lu\n", GetLastError());
    }
    char newCopy[KW_DISC_PATH_CHARS];
    if (!CopyBesideTarget(source, OWN_COPY, "kitwright.exe", newCopy)) {
        SetResultCode(1);
        return;
    }
    if (installed && !MoveFileExA(OWN_COPY, OWN_COPY_ASIDE, MOVEFILE_REPLACE_EXISTING)) {
        LogMessage("Failed to rename the old kitwright.exe file. Error: %lu\n", GetLastError());
        DiscardNewCopy(newCopy);
        SetResultCode(1);
        return;
    }
    if (!RenameIntoPlace(newCopy, OWN_COPY, installed ? OWN_COPY_ASIDE : nullptr)) {
        SetResultCode(1);
        return;
    }
    // An old copy that still runs is deleted by the loop once it has ended.
    if (installed && !DeleteFileA(OWN_COPY_ASIDE)) {
        StartSelfDelete();
    }
}
