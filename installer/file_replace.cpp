// Replacing an installed program keeps one working copy at every moment: the new copy is made beside it under a
// temporary name, the installed file is moved aside (never deleted first: a file deleted while another process holds
// it open keeps its name until that handle closes), the new copy takes its name, and only then is the moved-aside
// file deleted, at once or at the next restart of Windows. A rename that fails puts the installed file back.
#include "install_steps.h"
#include "text_format.h"

// Makes a unique name in the install folder from `prefix` (Windows creates the empty file), or, when none can be
// made, the target path followed by `fallbackEnding`. FALSE when neither fits.
static BOOL MakeInstallFolderName(const char* targetPath, const char* prefix, const char* fallbackEnding,
                                  char name[KW_DISC_PATH_CHARS], BOOL* madeTemporary)
{
    *madeTemporary = GetTempFileNameA(INSTALL_FOLDER, prefix, 0, name) != 0;
    return *madeTemporary || FormatText(name, KW_DISC_PATH_CHARS, "%s%s", targetPath, fallbackEnding);
}

void DiscardNewCopy(const char* newCopy)
{
    // Its attributes came from the source (read-only from a CD).
    SetFileAttributesA(newCopy, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(newCopy);
}

BOOL CopyBesideTarget(const char* sourcePath, const char* targetPath, const char* targetName,
                      char newCopy[KW_DISC_PATH_CHARS])
{
    BOOL madeTemporary = FALSE;
    DWORD error = ERROR_FILENAME_EXCED_RANGE;
    if (MakeInstallFolderName(targetPath, "QLN", ".new", newCopy, &madeTemporary)) {
        // The copy's attributes come from the source: the empty file that made the name must be writable.
        if (madeTemporary) {
            SetFileAttributesA(newCopy, FILE_ATTRIBUTE_NORMAL);
        }
        if (CopyFileA(sourcePath, newCopy, FALSE)) {
            return TRUE;
        }
        error = GetLastError();
        DiscardNewCopy(newCopy);
    }
    LogMessage("Failed to copy the file %s to %s. Error: %lu\n", sourcePath, targetName, error);
    return FALSE;
}

BOOL RenameIntoPlace(const char* newCopy, const char* targetPath, const char* aside)
{
    // Nothing holds the target's name now; whatever took it meanwhile is not replaced.
    if (MoveFileExA(newCopy, targetPath, 0)) {
        return TRUE;
    }
    LogMessage("Failed to rename the file %s into %s. Error: %lu\n", newCopy, targetPath, GetLastError());
    if (aside != nullptr && !MoveFileExA(aside, targetPath, 0)) {
        // Neither file has the target's name: both are kept, the installed program under the aside name.
        LogMessage("Failed to rename the file %s into %s. Error: %lu\n", aside, targetPath, GetLastError());
        return FALSE;
    }
    DiscardNewCopy(newCopy);
    return FALSE;
}

// Moves the installed file to a unique "QLG" name in the install folder (or "<target>.del" when none can be made);
// FALSE after the rename's message, with the installed file where it was.
static BOOL MoveAside(const char* targetPath, char aside[KW_DISC_PATH_CHARS])
{
    BOOL madeTemporary = FALSE;
    if (!MakeInstallFolderName(targetPath, "QLG", ".del", aside, &madeTemporary)) {
        LogMessage("Failed to rename the file %s into %s. Error: %lu\n", targetPath, aside,
                   static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        return FALSE;
    }
    // Replacing the empty file that made the name unique.
    if (!MoveFileExA(targetPath, aside, MOVEFILE_REPLACE_EXISTING)) {
        LogMessage("Failed to rename the file %s into %s. Error: %lu\n", targetPath, aside, GetLastError());
        if (madeTemporary) {
            DeleteFileA(aside);
        }
        return FALSE;
    }
    return TRUE;
}

// Deletes the moved-aside file, or, while it is in use, marks it for deletion at the next restart. A mark that fails
// leaves it in place with its message: the new program is installed either way.
static void RemoveAside(const char* aside)
{
    if (DeleteFileA(aside)) {
        return;
    }
    LogMessage("Failed to delete the file %s (error: %lu).\nScheduling to delete at next reboot.\n", aside,
               GetLastError());
    if (!MoveFileExA(aside, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        LogMessage("Scheduling to delete file %s failed (error: %lu).\n", aside, GetLastError());
    }
}

int CopyReplacingFile(const char* sourcePath, const char* targetPath)
{
    LogMessage("Copying %s to %s.\n", sourcePath, targetPath);
    char newCopy[KW_DISC_PATH_CHARS];
    if (!CopyBesideTarget(sourcePath, targetPath, targetPath, newCopy)) {
        return 1;
    }
    BOOL installed = GetFileAttributesA(targetPath) != INVALID_FILE_ATTRIBUTES;
    char aside[KW_DISC_PATH_CHARS];
    if (installed) {
        if (!SetFileAttributesA(targetPath, FILE_ATTRIBUTE_NORMAL)) {
            LogMessage("Failed to set attributes to the file %s. Error: %lu\n", targetPath, GetLastError());
        }
        if (!MoveAside(targetPath, aside)) {
            DiscardNewCopy(newCopy);
            return 1;
        }
    }
    if (!RenameIntoPlace(newCopy, targetPath, installed ? aside : nullptr)) {
        return 1;
    }
    if (installed) {
        RemoveAside(aside);
    }
    LogMessage("Copied successfully.\n");
    return 0;
}
