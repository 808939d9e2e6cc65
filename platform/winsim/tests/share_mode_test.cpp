// Share modes of CreateFileW: a file written under FILE_SHARE_READ | FILE_SHARE_DELETE can be read meanwhile, but
// not opened for writing, nor by a reader that does not share writing.
#include "machine_fixture.h"

namespace {

class ShareModes : public MachineTest {};

HANDLE Open(const WCHAR* path, DWORD access, DWORD share)
{
    return CreateFileW(path, access, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(ShareModes, WriterSharingReadingAndDeletionAdmitsOnlyOpensThatFit)
{
    const WCHAR path[] = u"C:\\log.txt";
    HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "abc", 3, &written, nullptr));

    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        DWORD access;
        DWORD share;
        bool opens;
    } cases[] = {
        {GENERIC_READ, all, true},
        {FILE_READ_ATTRIBUTES, 0, true},            // no data access: no conflict
        {DELETE, all, true},
        {GENERIC_WRITE, all, false},                // the writer does not share writing
        {GENERIC_READ, FILE_SHARE_READ, false},     // the reader does not share the writer's writing
    };
    for (const Case& c : cases) {
        HANDLE other = Open(path, c.access, c.share);
        EXPECT_EQ(other != INVALID_HANDLE_VALUE, c.opens) << std::hex << c.access << " " << c.share;
        if (other == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            continue;
        }
        if (c.access == GENERIC_READ) {
            char data[4] = {};
            DWORD read = 0;
            EXPECT_TRUE(ReadFile(other, data, 3, &read, nullptr));
            EXPECT_EQ(std::string(data, read), "abc");
        }
        CloseHandle(other);
    }
    CloseHandle(writer);
    HANDLE after = Open(path, GENERIC_WRITE, 0);
    EXPECT_NE(after, INVALID_HANDLE_VALUE) << "closing the writer drops its share mode";
    CloseHandle(after);
}

}  // namespace
