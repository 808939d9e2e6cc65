// Named mutexes: opening one checks the access asked for against its descriptor; names live in the session of the
// process's token.
#include "kernel32/named_objects.h"
#include "machine_fixture.h"
#include "security_test_support.h"

namespace {

using NamedObjectSecurityTest = MachineTest;

TEST_F(NamedObjectSecurityTest, OpeningAMutexChecksItsDescriptor)
{
    // Everyone may wait on the mutex but nobody may change its state.
    std::vector<BYTE> descriptor = DescriptorFromSddl("D:(D;;0x1;;;WD)(A;;0x1f0001;;;WD)");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor.data(), FALSE};
    HANDLE created = CreateMutexW(&attributes, FALSE, u"Local\\Guarded");
    ASSERT_NE(created, nullptr);
    std::vector<BYTE> kept;
    ASSERT_TRUE(winsim::NamedObjectDescriptor("\\Sessions\\1\\BaseNamedObjects\\Guarded", &kept));
    EXPECT_EQ(SddlOf(kept.data(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              "O:BAD:(D;;CC;;;WD)(A;;0x1f0001;;;WD)");

    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"Local\\Guarded"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(OpenMutexW(MUTEX_MODIFY_STATE, FALSE, u"Guarded"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    HANDLE waiter = OpenMutexW(SYNCHRONIZE, FALSE, u"Guarded");
    EXPECT_NE(waiter, nullptr);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Guarded"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Without a descriptor the creator's token gives one that lets it in again.
    HANDLE open = CreateMutexW(nullptr, FALSE, u"Global\\Open");
    ASSERT_NE(open, nullptr);
    HANDLE again = CreateMutexW(nullptr, FALSE, u"Global\\Open");
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    for (HANDLE handle : {created, waiter, open, again}) {
        CloseHandle(handle);
    }
}

}  // namespace
