// Windows path forms onto the machine's folders: absolute, verbatim, device, relative, case, errors.
#include "core/machine_store.h"
#include "ntdll/path_mapping.h"
#include "machine_fixture.h"

namespace {

using winsim::MappedPath;
using winsim::PathKind;

// SetUp creates Data/Mixed.TXT with mixed case, so the tests can check that lookups ignore case
// while linux_path keeps the spelling on disk.
class PathMappingTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        WriteLinuxFile("Data/Mixed.TXT", "x");
    }

    // Reads drive C's volume_guid from the store and returns "" when the drives table has no row
    // for C.
    std::string VolumeGuid()
    {
        winsim::StoreTransaction transaction;
        EXPECT_TRUE(transaction.Begin(nullptr, false));
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(transaction.db, "SELECT volume_guid FROM drives WHERE letter = 'C'", -1, &statement,
                           nullptr);
        std::string guid = sqlite3_step(statement) == SQLITE_ROW
            ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
            : "";
        sqlite3_finalize(statement);
        return guid;
    }
};

// One accepted path with its expected result. windows keeps the caller's spelling, while inside is
// the on-disk spelling that Drive() expands.
struct MappingCase {
    const char* path;
    PathKind kind;
    const char* windows;   // full Windows path
    const char* inside;    // Linux path below drive C ("" for the drive itself), or null for a device
    bool exists;
    bool parent_exists;
};

TEST_F(PathMappingTest, PathFormsMapOntoTheDriveFolders)
{
    // Relative and drive-relative rows resolve against C:\Data. For example, "C:mixed.txt" gives
    // C:\Data\mixed.txt, and "..\Windows" gives C:\Windows.
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Data"));
    // ".." at the root stays at the root, so C:\..\..\Data gives C:\Data. Trailing dots and spaces
    // are stripped, so MIXED.txt. . gives MIXED.txt. Both \\?\C: and \\.\C: map to the volume
    // device \\.\C:. A name of nul with any extension, in any folder, is the null device. For a
    // path below a file, neither the path nor its parent exists.
    const MappingCase cases[] = {
        {"C:\\Windows\\System32", PathKind::kFile, "C:\\Windows\\System32", "Windows/System32", true, true},
        {"c:\\WINDOWS\\system32\\", PathKind::kFile, "C:\\WINDOWS\\system32\\", "Windows/System32", true, true},
        {"C:/Windows/System32/", PathKind::kFile, "C:\\Windows\\System32\\", "Windows/System32", true, true},
        {"C:\\", PathKind::kFile, "C:\\", "", true, true},
        {"C:\\Windows\\..\\Data\\.\\mixed.txt", PathKind::kFile, "C:\\Data\\mixed.txt", "Data/Mixed.TXT", true, true},
        {"C:\\..\\..\\Data", PathKind::kFile, "C:\\Data", "Data", true, true},
        {"C:\\Data\\MIXED.txt. .", PathKind::kFile, "C:\\Data\\MIXED.txt", "Data/Mixed.TXT", true, true},
        {"\\\\?\\C:\\Data\\mixed.txt", PathKind::kFile, "C:\\Data\\mixed.txt", "Data/Mixed.TXT", true, true},
        {"\\\\?\\C:\\", PathKind::kFile, "C:\\", "", true, true},
        {"\\??\\C:\\Windows", PathKind::kFile, "C:\\Windows", "Windows", true, true},
        {"\\\\.\\C:", PathKind::kVolumeDevice, "\\\\.\\C:", "", true, true},
        {"\\\\?\\C:", PathKind::kVolumeDevice, "\\\\.\\C:", "", true, true},
        {"mixed.txt", PathKind::kFile, "C:\\Data\\mixed.txt", "Data/Mixed.TXT", true, true},
        {".\\New.txt", PathKind::kFile, "C:\\Data\\New.txt", "Data/New.txt", false, true},
        {"..\\Windows", PathKind::kFile, "C:\\Windows", "Windows", true, true},
        {"\\Windows\\Temp", PathKind::kFile, "C:\\Windows\\Temp", "Windows/Temp", true, true},
        {"C:mixed.txt", PathKind::kFile, "C:\\Data\\mixed.txt", "Data/Mixed.TXT", true, true},
        {"C:\\No\\Such\\file.txt", PathKind::kFile, "C:\\No\\Such\\file.txt", "No/Such/file.txt", false, false},
        {"C:\\Data\\mixed.txt\\below", PathKind::kFile, "C:\\Data\\mixed.txt\\below", "Data/Mixed.TXT/below", false,
         false},
        {"NUL", PathKind::kNullDevice, "\\\\.\\NUL", nullptr, true, true},
        {"C:\\Data\\nul.txt", PathKind::kNullDevice, "\\\\.\\NUL", nullptr, true, true},
        {"\\\\.\\NUL", PathKind::kNullDevice, "\\\\.\\NUL", nullptr, true, true},
    };
    for (const MappingCase& row : cases) {
        SCOPED_TRACE(row.path);
        MappedPath mapped;
        ASSERT_TRUE(winsim::MapPath(std::string(row.path), &mapped)) << GetLastError();
        EXPECT_EQ(mapped.kind, row.kind);
        EXPECT_EQ(mapped.windows, row.windows);
        // Device rows carry a null inside field and map to /dev/null instead of a drive folder.
        if (row.inside != nullptr) {
            EXPECT_EQ(mapped.linux_path, Drive(row.inside));
        } else {
            EXPECT_EQ(mapped.linux_path, "/dev/null");
        }
        EXPECT_EQ(mapped.exists, row.exists);
        EXPECT_EQ(mapped.parent_exists, row.parent_exists);
    }
}

TEST_F(PathMappingTest, VolumeGuidPathsNameTheirDrive)
{
    std::string guid = VolumeGuid();
    ASSERT_FALSE(guid.empty());
    MappedPath mapped;
    // The volume form is replaced by the drive letter it names, while the rest keeps the caller's
    // spelling.
    ASSERT_TRUE(winsim::MapPath("\\\\?\\Volume" + guid + "\\Data\\MIXED.TXT", &mapped));
    EXPECT_EQ(mapped.windows, "C:\\Data\\MIXED.TXT");
    EXPECT_EQ(mapped.linux_path, Drive("Data/Mixed.TXT"));
    EXPECT_FALSE(winsim::MapPath("\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", &mapped));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

struct RefusedCase {
    const char* path;
    DWORD error;
};

TEST_F(PathMappingTest, BadPathsAreRefusedWithTheWindowsError)
{
    const RefusedCase cases[] = {
        {"", ERROR_PATH_NOT_FOUND},
        {"Q:\\file.txt", ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share\\file.txt", ERROR_BAD_NETPATH},
        {"\\\\?\\UNC\\server\\share", ERROR_BAD_NETPATH},
        {"C:\\bad|name.txt", ERROR_INVALID_NAME},
        {"C:\\what?.txt", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\..\\..\\escape", ERROR_INVALID_NAME},
        {"\\\\?\\C:\\a/b", ERROR_INVALID_NAME},
        {"C:\\Data\\Mixed.TXT\\", ERROR_INVALID_NAME},
    };
    for (const RefusedCase& row : cases) {
        SCOPED_TRACE(row.path);
        MappedPath mapped;
        // Clearing the error first stops a stale value from satisfying the check.
        SetLastError(0);
        EXPECT_FALSE(winsim::MapPath(std::string(row.path), &mapped));
        EXPECT_EQ(GetLastError(), row.error);
    }
}

TEST_F(PathMappingTest, CurrentFolderAndFullPathNames)
{
    WCHAR buffer[MAX_PATH];
    // The fixture starts at C:\, which is 3 characters with no terminator counted.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 3u);
    EXPECT_TRUE(std::u16string(buffer) == u"C:\\");
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\windows\\SYSTEM32"));
    // "C:\Windows\System32" is 19 characters, and the name is stored in its on-disk spelling.
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 19u);
    EXPECT_TRUE(std::u16string(buffer) == u"C:\\Windows\\System32");  // the names as they are on disk
    // When the buffer is too small, the returned size counts the terminator: 19 + 1 = 20.
    EXPECT_EQ(GetCurrentDirectoryW(5, buffer), 20u);                 // too small: the size needed
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Data\\Mixed.TXT"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Nothing"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    LPWSTR name = nullptr;
    // "..\drivers\x.sys" resolved from C:\Windows\System32 is C:\Windows\drivers\x.sys, which is
    // 24 characters; name points at its last part inside buffer.
    EXPECT_EQ(GetFullPathNameW(u"..\\drivers\\x.sys", MAX_PATH, buffer, &name), 24u);
    EXPECT_TRUE(std::u16string(buffer) == u"C:\\Windows\\drivers\\x.sys");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(std::u16string(name) == u"x.sys");
    char narrow[4];
    // "C:\Windows" needs 10 characters plus a terminator, so a 4-byte buffer gets back 11.
    EXPECT_EQ(GetFullPathNameA("C:\\Windows", sizeof narrow, narrow, nullptr), 11u);
}

}  // namespace
