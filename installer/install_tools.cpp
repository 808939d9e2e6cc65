// The install sequence: every step runs, the last failing step's code is the result.
#include "entry_steps.h"
#include "install_steps.h"
#include "text_format.h"

#include <string.h>

static int resultCode = 0;
static BOOL rebootNeeded = FALSE;
// A step failed: the installed "VERSION" does not name the disc's version, so that the next run installs again.
static BOOL stepFailed = FALSE;

void SetResultCode(int code)
{
    resultCode = code;
    stepFailed = TRUE;
}

BOOL IsRebootNeeded(void)
{
    return rebootNeeded;
}

void TakeCommandResult(int exitCode)
{
    if (exitCode != 0) {
        SetResultCode(exitCode);
    }
}

void TakeRestartCode(int exitCode)
{
    resultCode = exitCode;
    rebootNeeded = TRUE;
}

// "VERSION" is copied once every step before it succeeded. Otherwise the installed one stays as it was, unless it
// names the disc's version already (a forced run): that one is deleted, since it would end the next run at once.
static void RecordInstalledVersion(LPCWSTR sourceFolder)
{
    if (!stepFailed) {
        CopyIntoInstallFolder(sourceFolder, "VERSION");
        return;
    }
    LogMessage("A step failed: the installed VERSION is not updated, so that the next run installs again.\n");
    char discPath[KW_DISC_PATH_CHARS];
    char discVersion[KW_VERSION_CHARS];
    char installedVersion[KW_VERSION_CHARS];
    if (FormatText(discPath, sizeof discPath, "%ws\\VERSION", sourceFolder) &&
        ReadVersionFile(discPath, discVersion) && ReadVersionFile(INSTALLED_VERSION_PATH, installedVersion) &&
        strcmp(discVersion, installedVersion) == 0 && !DeleteFileA(INSTALLED_VERSION_PATH)) {
        LogMessage("Failed to delete the file " INSTALLED_VERSION_PATH " (error: %lu).\n", GetLastError());
    }
}

static BOOL IsBareDrive(LPCWSTR folder)
{
    return folder[0] != 0 && folder[1] == ':' && folder[2] == 0;
}

int InstallTools(LPCWSTR sourceFolder, const OSVERSIONINFOEXW* version)
{
    BOOL windows64 = IsWindows64Bit();
    LogMessage("Detected OS version: %lu.%lu.%lu product %lu\n", version->dwMajorVersion, version->dwMinorVersion,
               version->dwBuildNumber, static_cast<DWORD>(version->wProductType));

    const char* driverFolder = SelectDriverFolder(version);
    if (driverFolder != nullptr) {
        LogMessage("Selected drivers version: %s\n", driverFolder);
    } else {
        LogMessage("No appropriate drivers version found!\n");
    }

    AddCertificates(sourceFolder);
    if (driverFolder != nullptr) {
        InstallDrivers(sourceFolder, driverFolder, windows64);
    }

    CreateInstallFolder();
    AddInstallFolderToPath();
    SetDefaultOleAccess();
    CopyIntoInstallFolder(sourceFolder, "pipewell.exe");

    UpdatePrograms(sourceFolder, version, windows64);
    RemoveOlderProducts();
    InstallToolsPackage(sourceFolder, windows64);
    if (deferAgent) {
        PrepareFirstBoot(sourceFolder, windows64);
    } else {
        InstallGuestAgent(sourceFolder, windows64);
    }
    CopyInstallerItself(sourceFolder);
    RecordInstalledVersion(sourceFolder);
    if (rebootNeeded) {
        CreateRebootMarker();
    }
    if (IsBareDrive(sourceFolder)) {
        EjectSourceMedium(sourceFolder);
    }
    return resultCode;
}
