// The install sequence: every step runs, the last failing step's code is the result.
#include "install_steps.h"
#include "windows_version.h"

static int resultCode = 0;
static BOOL rebootNeeded = FALSE;

void SetResultCode(int code)
{
    resultCode = code;
}

void SetRebootNeeded(void)
{
    rebootNeeded = TRUE;
}

BOOL IsRebootNeeded(void)
{
    return rebootNeeded;
}

void TakeCommandResult(int exitCode)
{
    if (exitCode != 0) {
        resultCode = exitCode;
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
    CopyIntoInstallFolder(sourceFolder, "VERSION");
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
    if (rebootNeeded) {
        CreateRebootMarker();
    }
    if (IsBareDrive(sourceFolder)) {
        EjectSourceMedium(sourceFolder);
    }
    return resultCode;
}
