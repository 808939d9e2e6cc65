// Volumes by GUID path and mounted folder: the volume search, the names of a volume, and the drive calls and
// CreateFileW on its GUID path.
#include "machine_fixture.h"

#include "core/text_conversion.h"
#include "ntdll/drives.h"

#include <vector>

namespace {

// Tests the simulated volume calls on a machine that has C, a CD-ROM at E and a fixed disk at F,
// the last two added in SetUp. GuidPathOf and AllVolumes read the GUID path of a root and every
// volume the search gives, and PathNames flattens a volume's list of mount points into one string,
// so each test can compare volumes by GUID path. The tests then mount E in a folder, take letters
// away, eject the medium and open the volume device, checking which names still reach each volume.
// Wide holds the UTF-16 strings the wide calls fill.
typedef std::basic_string<WCHAR> Wide;

class VolumeTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        std::string error;
        // Both drives go in before any test body runs, so the search below finds three volumes: C
        // and these two.
        ASSERT_TRUE(winsim::DriveAdd('E', DRIVE_CDROM, "ql-tools-win", "CDFS", &error)) << error;
        ASSERT_TRUE(winsim::DriveAdd('F', DRIVE_FIXED, "data", "NTFS", &error)) << error;
    }

    Wide GuidPathOf(const WCHAR* root)
    {
        // A GUID path is 49 characters: 11 for the prefix with its opening brace, 36 for the GUID,
        // then the closing brace and the backslash; 50 leaves room for the terminator.
        WCHAR name[50] = {};
        EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root, name, 50)) << GetLastError();
        return name;
    }

    // Every volume the search gives; the search ends with ERROR_NO_MORE_FILES.
    std::vector<Wide> AllVolumes()
    {
        std::vector<Wide> found;
        WCHAR name[MAX_PATH];
        HANDLE search = FindFirstVolumeW(name, MAX_PATH);
        EXPECT_NE(search, INVALID_HANDLE_VALUE);
        if (search == INVALID_HANDLE_VALUE) {
            return found;
        }
        // The first name came from FindFirstVolumeW, so it is pushed before FindNextVolumeW is
        // asked for another.
        do {
            found.push_back(name);
        } while (FindNextVolumeW(search, name, MAX_PATH));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        // Past the end, a further call keeps failing with the same error rather than starting
        // over; closing twice fails the second time with ERROR_INVALID_HANDLE.
        EXPECT_FALSE(FindNextVolumeW(search, name, MAX_PATH));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindVolumeClose(search));
        EXPECT_FALSE(FindVolumeClose(search));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        return found;
    }

    // The list GetVolumePathNamesForVolumeNameW gives, its terminators as '|'.
    std::string PathNames(const Wide& volume)
    {
        WCHAR list[260];
        DWORD length = 0;
        EXPECT_TRUE(GetVolumePathNamesForVolumeNameW(volume.c_str(), list, 260, &length)) << GetLastError();
        std::string text;
        // length counts every terminator, so for E alone the list "E:\", NUL, NUL gives 5 units
        // and the string "E:\||". Each unit is narrowed by a cast, which keeps the ASCII paths
        // used here.
        for (DWORD i = 0; i < length; ++i) {
            text.push_back(list[i] == 0 ? '|' : static_cast<char>(list[i]));
        }
        return text;
    }
};

TEST_F(VolumeTest, SearchGivesEveryVolumeByItsGuidPath)
{
    std::vector<Wide> found = AllVolumes();
    // The search lists C, E and F in that order; the lowercase f shows that the mount point's
    // letter matches in either case.
    std::vector<Wide> expected = {GuidPathOf(TEXT("C:\\")), GuidPathOf(TEXT("E:\\")), GuidPathOf(TEXT("f:\\"))};
    ASSERT_EQ(found, expected);
    for (const Wide& volume : found) {
        EXPECT_EQ(volume.size(), 49u);
        // rfind from position 0 tests only for the prefix.
        EXPECT_EQ(volume.rfind(TEXT("\\\\?\\Volume{"), 0), 0u);
        EXPECT_EQ(volume.back(), L'\\');
    }
    // A GUID path serves as a root for the drive calls and gives the same type as the letter.
    EXPECT_EQ(GetDriveTypeW(found[1].c_str()), static_cast<UINT>(DRIVE_CDROM));
    EXPECT_EQ(GetDriveTypeW(found[2].c_str()), static_cast<UINT>(DRIVE_FIXED));
    WCHAR label[MAX_PATH];
    ASSERT_TRUE(GetVolumeInformationW(found[1].c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(Wide(label), Wide(TEXT("ql-tools-win")));
    // Not yet mounted in a folder, E has its letter as its only path.
    EXPECT_EQ(PathNames(found[1]), "E:\\||");
}

TEST_F(VolumeTest, ShortBuffersAndNamesThatAreNoVolumeFail)
{
    WCHAR name[MAX_PATH];
    // 48 units is short of the 50 a GUID path and its terminator need.
    EXPECT_EQ(FindFirstVolumeW(name, 48), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    HANDLE search = FindFirstVolumeW(name, 50);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextVolumeW(search, name, 48));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_TRUE(FindNextVolumeW(search, name, 50));  // the short buffer did not skip the volume
    EXPECT_TRUE(FindVolumeClose(search));

    // "E:" lacks its backslash; Q has no drive; a plain folder of C holds no volume; 49 units
    // leaves no room for the terminator.
    struct MountPointCase {
        const WCHAR* mount_point;
        DWORD capacity;
        DWORD error;
    } cases[] = {
        {TEXT("E:"), 50, ERROR_INVALID_NAME},
        {TEXT("Q:\\"), 50, ERROR_FILE_NOT_FOUND},
        {TEXT("C:\\Windows\\"), 50, ERROR_FILE_NOT_FOUND},
        {TEXT("E:\\"), 49, ERROR_FILENAME_EXCED_RANGE},
    };
    for (const MountPointCase& test : cases) {
        EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(test.mount_point, name, test.capacity));
        EXPECT_EQ(GetLastError(), test.error) << winsim::Utf8FromWide(test.mount_point);
    }

    Wide volume = GuidPathOf(TEXT("E:\\"));
    DWORD length = 0;
    // Cut to 48 characters, the GUID path loses its trailing backslash, and a drive root is no
    // volume name either: both give ERROR_INVALID_NAME.
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(volume.substr(0, 48).c_str(), name, MAX_PATH, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(TEXT("E:\\"), name, MAX_PATH, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // A capacity of 4 cannot hold the 5 units of "E:\", NUL, NUL, so the call fails with
    // ERROR_MORE_DATA and sets length to the 5 it needs.
    EXPECT_FALSE(GetVolumePathNamesForVolumeNameW(volume.c_str(), name, 4, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(length, 5u);
}

TEST_F(VolumeTest, MountedFolderNamesTheVolumeAfterItsLetter)
{
    ASSERT_TRUE(CreateDirectoryW(TEXT("C:\\mnt"), nullptr));
    ASSERT_TRUE(CreateDirectoryW(TEXT("C:\\mnt\\disc"), nullptr));
    std::string error;
    ASSERT_TRUE(winsim::VolumeMount('E', "C:\\mnt\\disc\\", &error)) << error;
    // The same folder spelled in other case is refused for F, so F cannot share the folder E
    // holds.
    EXPECT_FALSE(winsim::VolumeMount('F', "c:\\MNT\\disc\\", &error));

    Wide volume = GuidPathOf(TEXT("E:\\"));
    EXPECT_EQ(GuidPathOf(TEXT("c:\\MNT\\Disc\\")), volume);
    // The letter comes first, then the folder, then the extra terminator that ends the list; F
    // keeps only its letter.
    EXPECT_EQ(PathNames(volume), "E:\\|C:\\mnt\\disc\\||");
    EXPECT_EQ(PathNames(GuidPathOf(TEXT("F:\\"))), "F:\\||");
    EXPECT_EQ(GetDriveTypeW(TEXT("C:\\mnt\\disc\\")), static_cast<UINT>(DRIVE_CDROM));
    // The parent folder is no mount point, so it has no root type.
    EXPECT_EQ(GetDriveTypeW(TEXT("C:\\mnt\\")), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST_F(VolumeTest, VolumeWithoutItsLetterIsNamedByMountedFolderOrGuidPathOnly)
{
    Wide disc = GuidPathOf(TEXT("E:\\"));
    Wide data = GuidPathOf(TEXT("F:\\"));
    ASSERT_TRUE(CreateDirectoryW(TEXT("C:\\disc"), nullptr));
    std::string error;
    ASSERT_TRUE(winsim::VolumeMount('E', "C:\\disc\\", &error)) << error;
    // E then keeps only its folder and F no path at all; a second removal for F fails because no
    // letter is left.
    ASSERT_TRUE(winsim::DriveRemoveLetter('E', &error)) << error;
    ASSERT_TRUE(winsim::DriveRemoveLetter('F', &error)) << error;
    EXPECT_FALSE(winsim::DriveRemoveLetter('F', &error));

    EXPECT_EQ(PathNames(disc), "C:\\disc\\||");
    // With no path, the list is a single terminator.
    EXPECT_EQ(PathNames(data), "|");
    // E is bit 4 and F bit 5 of the mask (0x30); both must be clear.
    EXPECT_EQ(GetLogicalDrives() & ((1u << ('E' - 'A')) | (1u << ('F' - 'A'))), 0u);
    EXPECT_EQ(GetDriveTypeW(TEXT("E:\\")), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetDriveTypeW(disc.c_str()), static_cast<UINT>(DRIVE_CDROM));
    EXPECT_EQ(GuidPathOf(TEXT("C:\\disc\\")), disc);
    WCHAR label[MAX_PATH];
    EXPECT_FALSE(GetVolumeInformationW(TEXT("E:\\"), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(GetVolumeInformationW(disc.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(Wide(label), Wide(TEXT("ql-tools-win")));

    // The search still finds volumes that have lost their letters, in the same order as before.
    EXPECT_EQ(AllVolumes(), (std::vector<Wide>{GuidPathOf(TEXT("C:\\")), disc, data}));
}

TEST_F(VolumeTest, GuidPathOpensTheVolumeAndReachesItsFiles)
{
    Wide root = GuidPathOf(TEXT("E:\\"));
    // Dropping the trailing backslash (49 to 48 characters) names the volume device, which
    // CreateFileW opens without asking for any access.
    Wide device = root.substr(0, root.size() - 1);
    HANDLE volume = CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_TRUE(CloseHandle(volume));

    // A file made through the letter is seen through the GUID path, while a name never made is
    // not.
    HANDLE file = CreateFileW(TEXT("E:\\setup.exe"), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_NE(GetFileAttributesW((root + TEXT("setup.exe")).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((root + TEXT("openlark.exe")).c_str()), INVALID_FILE_ATTRIBUTES);

    std::string error;
    // After the eject, the volume is not ready for its information, yet the drive type through the
    // GUID path stays CD-ROM.
    ASSERT_TRUE(winsim::MediumEject('E', &error)) << error;
    WCHAR label[MAX_PATH];
    EXPECT_FALSE(GetVolumeInformationW(root.c_str(), label, MAX_PATH, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_CDROM));

    Wide unknown = TEXT("\\\\?\\Volume{00000000-0000-0000-0000-000000000000}");
    // A GUID path that names no volume here neither opens nor has a root type.
    EXPECT_EQ(CreateFileW(unknown.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetDriveTypeW((unknown + TEXT("\\")).c_str()), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

}  // namespace
