// Paravirtual drivers from the disc, offered to Windows through the disc's driver installer tool.
#include "install_steps.h"
#include "text_format.h"

struct DriverRow {
    const char* packageFolder;
    const char* infStem;
    const char* hardwareId;
};

static const DriverRow driverTable[] = {
    {"NetKVM", "netkvm", "PCI\\VEN_1AF4&DEV_1000"},
    {"NetKVM", "netkvm", "PCI\\VEN_1AF4&DEV_1041"},
    {"viostor", "viostor", "PCI\\VEN_1AF4&DEV_1001"},
    {"viostor", "viostor", "PCI\\VEN_1AF4&DEV_1042"},
    {"Balloon", "balloon", "PCI\\VEN_1AF4&DEV_1002"},
    {"Balloon", "balloon", "PCI\\VEN_1AF4&DEV_1045"},
    {"vioserial", "vioser", "PCI\\VEN_1AF4&DEV_1003"},
    {"vioserial", "vioser", "PCI\\VEN_1AF4&DEV_1043"},
    {"vioscsi", "vioscsi", "PCI\\VEN_1AF4&DEV_1004"},
    {"vioscsi", "vioscsi", "PCI\\VEN_1AF4&DEV_1048"},
    {"viorng", "viorng", "PCI\\VEN_1AF4&DEV_1005"},
    {"viorng", "viorng", "PCI\\VEN_1AF4&DEV_1044"},
    {"crashbell", "crashbell", "ACPI\\QEMU0001"},
    {"dumpnote64", "dumpnote", "ACPI\\QEMU0002"},
    {"qxldod", "qxldod", "PCI\\VEN_1B36&DEV_0100"},
    {"qxl", "qxl", "PCI\\VEN_1B36&DEV_0100"},
    {"viosock", "viosock", "PCI\\VEN_1AF4&DEV_1012"},
    {"viosock", "viosock", "PCI\\VEN_1AF4&DEV_1053"},
};

static BOOL IsFile(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void InstallDrivers(LPCWSTR sourceFolder, const char* driverFolder, BOOL windows64)
{
    const char* processorFolder = windows64 ? "amd64" : "x86";
    char tool[KW_DISC_PATH_CHARS];
    FormatText(tool, sizeof tool, "%ws\\%s", sourceFolder, windows64 ? "padloader64.exe" : "padloader32.exe");
    for (const DriverRow& row : driverTable) {
        // An INF path that does not fit its buffer counts as a missing driver.
        char infPath[KW_PATH_CHARS];
        if (!FormatText(infPath, sizeof infPath, "%ws\\%s\\%s\\%s\\%s.inf", sourceFolder, row.packageFolder,
                        driverFolder, processorFolder, row.infStem) ||
            !IsFile(infPath)) {
            LogMessage("Driver %s is missing for the current OS (%s) - skipping.\n", row.packageFolder,
                       driverFolder);
            continue;
        }
        char quotedTool[KW_DISC_PATH_CHARS + 2];
        char quotedInf[KW_PATH_CHARS + 2];
        if (!QuoteArgument(quotedTool, sizeof quotedTool, tool) ||
            !QuoteArgument(quotedInf, sizeof quotedInf, infPath)) {
            SetResultCode(1);
            continue;
        }
        char command[KW_TEXT_CHARS];
        FormatText(command, sizeof command, "%s \"%s\" %s", quotedTool, row.hardwareId, quotedInf);
        int exitCode = RunLogged(command);
        if (exitCode == 2) {
            TakeRestartCode(exitCode);
        } else {
            TakeCommandResult(exitCode);
        }
    }
}
