// Copies a program over one that may be running: a target that cannot be deleted is renamed aside and deleted at
// the next restart of Windows.
#include "install_steps.h"
#include "text_format.h"

// Moves the target to a unique "QLG" name in the install folder (or "<target>.del" when none can be made) and marks
// that file for deletion at the next restart: 0 or 1.
static int MoveAside(const char* targetPath)
{
    char aside[KW_DISC_PATH_CHARS];
    BOOL madeTemporary = GetTempFileNameA(INSTALL_FOLDER, "QLG", 0, aside) != 0;
    if (!madeTemporary && !FormatText(aside, sizeof aside, "%s.del", targetPath)) {
        LogMessage("Failed to rename the file %s into %s. Error: %lu\n", targetPath, aside,
                   static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        return 1;
    }
    if (!MoveFileExA(targetPath, aside, MOVEFILE_REPLACE_EXISTING)) {
        DWORD error = GetLastError();
        LogMessage("Failed to rename the file %s into %s. Error: %lu\n", targetPath, aside, error);
        if (madeTemporary) {
            DeleteFileA(aside);  // the empty file that made the name unique
        }
        return 1;
    }
    if (!MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        LogMessage("Scheduling to delete file %s failed (error: %lu).\n", aside, GetLastError());
        return 1;
    }
    return 0;
}

int CopyReplacingFile(const char* sourcePath, const char* targetPath)
{
    LogMessage("Copying %s to %s.\n", sourcePath, targetPath);
    if (GetFileAttributesA(targetPath) != INVALID_FILE_ATTRIBUTES) {
        if (!SetFileAttributesA(targetPath, FILE_ATTRIBUTE_NORMAL)) {
            LogMessage("Failed to set attributes to the file %s. Error: %lu\n", targetPath, GetLastError());
        }
        if (!DeleteFileA(targetPath)) {
            LogMessage("Failed to delete the file %s (error: %lu).\nScheduling to delete at next reboot.\n", targetPath,
                       GetLastError());
            if (MoveAside(targetPath) != 0) {
                return 1;
            }
        }
    }
    if (!CopyFileA(sourcePath, targetPath, FALSE)) {
        LogMessage("Failed to copy the file %s to %s. Error: %lu\n", sourcePath, targetPath, GetLastError());
        return 1;
    }
    LogMessage("Copied successfully.\n");
    return 0;
}
