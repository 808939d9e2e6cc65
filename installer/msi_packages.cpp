// The MSI packages from the disc: the tools package, and the guest agent's package with the Volume Shadow Copy
// service started before it.
#include "install_steps.h"
#include "text_format.h"

#include <string.h>

// Starts the Volume Shadow Copy service when it is not running, waiting up to 60 seconds; its output goes to the
// install log. The start call returns at once (Start-Service would wait as long as the service stays start
// pending), and a start that fails shows as the time-out.
static const char vssStartCommand[] =
    "powershell -Command \""
    "$vss = Get-Service -Name VSS; "
    "echo ('VSS status: ' + $vss.Status); "
    "if ($vss.Status -ne 'Running') { "
    "try { $vss.Start() } catch { }; "
    "try { $vss.WaitForStatus('Running', [TimeSpan]::FromSeconds(60)) } "
    "catch { echo 'Warning: Reached timeout while waiting for VSS service to start; qemu-ga installation may fail!' }; "
    "$vss.Refresh(); "
    "echo ('VSS status: ' + $vss.Status) "
    "}\"";

static const char vssStatusCommand[] = "powershell -Command \"echo ('VSS status: ' + (Get-Service -Name VSS).Status);\"";

static int PackageRow(BOOL windows64)
{
    return windows64 ? KW_ROW_64BIT : KW_ROW_32BIT;
}

// The package's disc path in quotes; FALSE, as a failing step, when it cannot be quoted.
static BOOL QuotedPackage(LPCWSTR sourceFolder, const char* package, char quoted[KW_DISC_PATH_CHARS + 2])
{
    char path[KW_DISC_PATH_CHARS];
    if (FormatText(path, sizeof path, "%ws\\%s", sourceFolder, package) &&
        QuoteArgument(quoted, KW_DISC_PATH_CHARS + 2, path)) {
        return TRUE;
    }
    SetResultCode(1);
    return FALSE;
}

void InstallToolsPackage(LPCWSTR sourceFolder, BOOL windows64)
{
    char package[KW_DISC_PATH_CHARS + 2];
    if (!QuotedPackage(sourceFolder, packageTable[PackageRow(windows64)][KW_SLOT_TOOLS], package)) {
        return;
    }
    char command[KW_TEXT_CHARS];
    FormatText(command, sizeof command, "msiexec /i %s /quiet /qn /norestart", package);
    TakeMsiexecResult(RunLogged(command));
}

void InstallGuestAgent(LPCWSTR sourceFolder, BOOL windows64)
{
    char vssStart[sizeof vssStartCommand];
    memcpy(vssStart, vssStartCommand, sizeof vssStart);
    RunLogged(vssStart);

    char package[KW_DISC_PATH_CHARS + 2];
    char logFile[KW_DISC_PATH_CHARS];
    char quotedLog[KW_DISC_PATH_CHARS + 2];
    if (QuotedPackage(sourceFolder, packageTable[PackageRow(windows64)][KW_SLOT_AGENT], package)) {
        FormatText(logFile, sizeof logFile, "%s\\%s", windowsFolder, AGENT_MSIEXEC_LOG);
        if (QuoteArgument(quotedLog, sizeof quotedLog, logFile)) {
            char command[KW_TEXT_CHARS];
            FormatText(command, sizeof command, "msiexec /i %s /quiet /qn /norestart /l*v %s", package, quotedLog);
            TakeMsiexecResult(RunLogged(command));
        } else {
            SetResultCode(1);
        }
    }

    char vssStatus[sizeof vssStatusCommand];
    memcpy(vssStatus, vssStatusCommand, sizeof vssStatus);
    RunLogged(vssStatus);
}
