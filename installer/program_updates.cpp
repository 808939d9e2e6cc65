// The updates of the reboot prompt, the disc monitor and the command execution service: each service is stopped
// when its program is already installed, its program replaced, and registered again by its own install-run verb.
#include "install_steps.h"
#include "text_format.h"

static BOOL Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Replaces one program from the disc, formatted from the source folder and an optional architecture suffix.
static void ReplaceProgram(LPCWSTR sourceFolder, const char* discName, const char* suffix, const char* installedPath)
{
    char source[KW_DISC_PATH_CHARS];
    FormatText(source, sizeof source, discName, sourceFolder, suffix);
    TakeCommandResult(CopyReplacingFile(source, installedPath));
}

// Stops (when installed), replaces and registers again one service program.
static void UpdateServiceProgram(LPCWSTR sourceFolder, const char* discName, const char* suffix,
                                 const char* installedPath, const char* serviceName)
{
    if (Exists(installedPath)) {
        TakeCommandResult(StopExistingService(serviceName));
    }
    ReplaceProgram(sourceFolder, discName, suffix, installedPath);
    char command[KW_TEXT_CHARS];
    FormatText(command, sizeof command, "\"%s\" install-run", installedPath);
    TakeCommandResult(RunLogged(command));
}

static BOOL RunsCommandService(const OSVERSIONINFOEXW* version, BOOL windows64)
{
    DWORD major = version->dwMajorVersion;
    return windows64 && ((major == 6 && version->dwMinorVersion == 3) || major >= 10);
}

void UpdatePrograms(LPCWSTR sourceFolder, const OSVERSIONINFOEXW* version, BOOL windows64)
{
    const char* suffix = windows64 ? "64" : "32";
    ReplaceProgram(sourceFolder, "%ws\\Pealwick%s.exe", suffix, INSTALL_FOLDER "\\Pealwick.exe");

    LogMessage("Updating the Discwarden service\n");
    UpdateServiceProgram(sourceFolder, "%ws\\Discwarden%s.exe", suffix, INSTALL_FOLDER "\\Discwarden.exe",
                         "Discwarden");

    if (RunsCommandService(version, windows64)) {
        LogMessage("Updating the Tidewell service\n");
        UpdateServiceProgram(sourceFolder, "%ws\\tidewell.exe", "", INSTALL_FOLDER "\\tidewell.exe", "tidewell");
    }
}
