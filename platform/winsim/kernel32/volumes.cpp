// Drives A: to Z: of the machine (table drives): letters, types, and the label and file system of their media.
#include <windows.h>

#include <string>

#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "ntdll/drives.h"
#include "code_pages.h"
#include "volumes.h"

namespace {

// One row of the drives table, as ReadDrive fills it.
struct DriveRow {
    UINT type;
    std::string label;
    std::string file_system;
    DWORD serial;
    bool media_present;
};

// The drive letter of a drive-letter root ("E:\", "E:", "\\?\E:\"), upper case, or 0.
char LetterRoot(const std::string& root)
{
    std::string path = root.rfind("\\\\?\\", 0) == 0 ? root.substr(4) : root;
    bool root_form = (path.size() == 2 || (path.size() == 3 && path[2] == '\\')) && path[1] == ':';
    if (!root_form) {
        return 0;
    }
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

// Reads the drive's row; false with the last error set when there is no such drive.
bool ReadDrive(char letter, DriveRow* row)
{
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db,
                           "SELECT type, label, file_system, serial, media_present FROM drives WHERE letter = ?1",
                           -1, &statement, nullptr) != SQLITE_OK) {
        return winsim::StoreFailed(transaction.db, "read a drive");
    }
    std::string key(1, letter);
    sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_STATIC);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    if (found) {
        row->type = static_cast<UINT>(sqlite3_column_int(statement, 0));
        row->label = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        row->file_system = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        // The serial is read as a 64-bit column and kept as its low 32 bits.
        row->serial = static_cast<DWORD>(sqlite3_column_int64(statement, 3));
        row->media_present = sqlite3_column_int(statement, 4) != 0;
    }
    sqlite3_finalize(statement);
    if (!found) {
        // A drive that is missing from the table reads as ERROR_PATH_NOT_FOUND.
        SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return found;
}

UINT DriveType(const std::string& root)
{
    // An empty root, which a null pointer from the API becomes, means drive C.
    char letter = root.empty() ? 'C' : winsim::VolumeRootDrive(root);
    DriveRow row;
    if (letter == 0 || !ReadDrive(letter, &row)) {
        // Unknown, malformed and unreadable roots all report DRIVE_NO_ROOT_DIR.
        return DRIVE_NO_ROOT_DIR;
    }
    return row.type;
}

// Copies a text of the volume into a caller's buffer; false with ERROR_BAD_LENGTH when it does not fit.
template <typename Text, typename Unit>
bool CopyVolumeText(const Text& text, Unit* buffer, DWORD capacity)
{
    // A null buffer skips the text and succeeds, whatever the capacity.
    if (buffer == nullptr) {
        return true;
    }
    // The text needs room for its terminator. For example, the label DATA needs a capacity of 5.
    if (text.size() + 1 > capacity) {
        SetLastError(ERROR_BAD_LENGTH);
        return false;
    }
    winsim::CopyOut(text, buffer, capacity);
    return true;
}

// Reads the volume of a root path; false with the last error set (ERROR_NOT_READY without a medium).
bool ReadVolume(const std::string& root, DriveRow* row, LPDWORD serial, LPDWORD maximum_component, LPDWORD flags)
{
    // As in DriveType, an empty root means drive C.
    char letter = root.empty() ? 'C' : winsim::VolumeRootDrive(root);
    if (letter == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (!ReadDrive(letter, row)) {
        return false;
    }
    // A drive with no medium fails, so none of the out-values are written.
    if (!row->media_present) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    if (serial != nullptr) *serial = row->serial;
    // The component length and the flags are the same for every volume: 255 and 0.
    if (maximum_component != nullptr) *maximum_component = 255;
    if (flags != nullptr) *flags = 0;
    return true;
}

}  // namespace

char winsim::VolumeRootDrive(const std::string& root)
{
    // A letter root resolves only for a drive that has a letter. Any other root must end in a
    // backslash and is read either as a volume GUID path or as a mounted folder.
    char letter = LetterRoot(root);
    if (letter != 0) {
        return DriveHasLetter(letter) ? letter : 0;
    }
    if (root.empty() || root.back() != '\\') {
        return 0;
    }
    const std::string prefix = "\\\\?\\Volume{";
    // The prefix \\?\Volume{ is 11 characters and the braced GUID is 38, so a GUID path is 49
    // characters with its final backslash. The substring starts one character back so that it
    // keeps the opening brace.
    if (root.size() == prefix.size() + 38 && SameNameIgnoringCase(root.substr(0, prefix.size()), prefix)) {
        return DriveOfVolumeGuid(root.substr(prefix.size() - 1, 38));
    }
    // Any other root that ends in a backslash is looked up as a mounted folder.
    return DriveOfMountedFolder(root);
}

bool winsim::DriveHoldsCdrom(char letter)
{
    // The last error is restored, so this query never changes it, even for a missing drive.
    DWORD error = GetLastError();
    DriveRow row;
    bool cdrom = ReadDrive(letter, &row) && row.type == DRIVE_CDROM;
    SetLastError(error);
    return cdrom;
}

extern "C" DWORD WINAPI GetLogicalDrives(void)
{
    if (winsim::FailureInjected("GetLogicalDrives")) {
        return 0;
    }
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return 0;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db, "SELECT letter FROM drives WHERE lettered = 1", -1, &statement, nullptr) != SQLITE_OK) {
        winsim::StoreFailed(transaction.db, "read the drives");
        return 0;
    }
    DWORD mask = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Each lettered drive sets bit letter - 'A'. A is bit 0 and C is bit 2, so drives A and C
        // give 5.
        mask |= 1u << (sqlite3_column_text(statement, 0)[0] - 'A');
    }
    sqlite3_finalize(statement);
    // Success clears the last error, so a mask of 0 with ERROR_SUCCESS means no lettered drives,
    // not a failure.
    SetLastError(ERROR_SUCCESS);
    return mask;
}

extern "C" UINT WINAPI GetDriveTypeA(LPCSTR lpRootPathName)
{
    // A null root becomes empty, which DriveType reads as drive C.
    return DriveType(lpRootPathName != nullptr ? winsim::Utf8FromAnsi(lpRootPathName) : std::string());
}

extern "C" UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName)
{
    return DriveType(lpRootPathName != nullptr ? winsim::Utf8FromWide(lpRootPathName) : std::string());
}

extern "C" BOOL WINAPI GetVolumeInformationA(LPCSTR lpRootPathName, LPSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                             LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                             LPDWORD lpFileSystemFlags, LPSTR lpFileSystemNameBuffer,
                                             DWORD nFileSystemNameSize)
{
    std::string root = lpRootPathName != nullptr ? winsim::Utf8FromAnsi(lpRootPathName) : "";
    if (winsim::FailureInjected("GetVolumeInformationA", root)) {
        return FALSE;
    }
    DriveRow row;
    // The volume is read before the texts, so the serial, component length and flags are written
    // even when a text buffer later turns out too small.
    return ReadVolume(root, &row, lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags) &&
           CopyVolumeText(winsim::AnsiFromUtf8(row.label), lpVolumeNameBuffer, nVolumeNameSize) &&
           CopyVolumeText(winsim::AnsiFromUtf8(row.file_system), lpFileSystemNameBuffer, nFileSystemNameSize);
}

extern "C" BOOL WINAPI GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer,
                                             DWORD nVolumeNameSize, LPDWORD lpVolumeSerialNumber,
                                             LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                                             LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize)
{
    std::string root = lpRootPathName != nullptr ? winsim::Utf8FromWide(lpRootPathName) : "";
    if (winsim::FailureInjected("GetVolumeInformationW", root)) {
        return FALSE;
    }
    DriveRow row;
    // Works as the ANSI form does, but the text lengths are counted in UTF-16 units instead of
    // ANSI bytes.
    return ReadVolume(root, &row, lpVolumeSerialNumber, lpMaximumComponentLength, lpFileSystemFlags) &&
           CopyVolumeText(winsim::WideFromUtf8(row.label), lpVolumeNameBuffer, nVolumeNameSize) &&
           CopyVolumeText(winsim::WideFromUtf8(row.file_system), lpFileSystemNameBuffer, nFileSystemNameSize);
}
