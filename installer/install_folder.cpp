// The install folder and the files copied into it as they are.
#include "install_steps.h"
#include "text_format.h"

void CreateInstallFolder(void)
{
    // An existing folder, or any other failure, shows in the steps that copy into it.
    CreateDirectoryA(INSTALL_FOLDER, nullptr);
}

void CopyIntoInstallFolder(LPCWSTR sourceFolder, const char* fileName)
{
    char source[KW_DISC_PATH_CHARS];
    char target[KW_DISC_PATH_CHARS];
    BOOL fitted = FormatText(source, sizeof source, "%ws\\%s", sourceFolder, fileName);
    FormatText(target, sizeof target, INSTALL_FOLDER "\\%s", fileName);
    LogMessage("Copying %s to %s\n", source, target);

    if (GetFileAttributesA(target) != INVALID_FILE_ATTRIBUTES &&
        !SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL)) {
        LogMessage("Failed to set attributes to %s file. Error: %lu\n", fileName, GetLastError());
    }
    if (!fitted) {
        LogMessage("Failed to copy the file %s to %s. Error: %lu\n", source, target,
                   static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
        SetResultCode(1);
        return;
    }
    if (!CopyFileA(source, target, FALSE)) {
        LogMessage("Failed to copy the file %s to %s. Error: %lu\n", source, target, GetLastError());
        SetResultCode(1);
    }
}
