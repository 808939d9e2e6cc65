// The handle table: Windows-like values, closing, duplication, inheritance flags, a kind of one's own.
#include "ntdll/handle_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// header is the first member, so the KernelObject* that the table hands to DestroyCounter can be
// cast back to the Counter that holds it.
struct Counter {
    winsim::KernelObject header;
    int* destroyed;
};

// Destroy callback of kCounterKind: it counts the destruction into the test's integer, then frees
// the Counter.
void DestroyCounter(winsim::KernelObject* object)
{
    Counter* counter = reinterpret_cast<Counter*>(object);
    ++*counter->destroyed;
    delete counter;
}

const winsim::HandleKind kCounterKind = {"Counter", DestroyCounter, nullptr, nullptr};

// Builds a fresh Counter, initialises its header with kCounterKind, and returns a new handle to
// it, inheritable only if asked.
HANDLE NewCounter(int* destroyed, bool inheritable = false)
{
    Counter* counter = new Counter{{}, destroyed};
    winsim::ObjectInit(&counter->header, &kCounterKind);
    return winsim::HandleCreate(&counter->header, 0x1F0001, inheritable);
}

TEST(HandleTable, ObjectsLiveUntilTheirLastHandleCloses)
{
    int destroyed = 0;
    HANDLE first = NewCounter(&destroyed);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, INVALID_HANDLE_VALUE);
    // Handle values are multiples of four.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 4, 0u);
    HANDLE second = nullptr;
    // The duplicate is requested as inheritable (TRUE), so its flags show HANDLE_FLAG_INHERIT even
    // though the first handle was made without it.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first, GetCurrentProcess(), &second, 0, TRUE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_NE(second, first);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(second, &flags));
    EXPECT_EQ(flags, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
    EXPECT_TRUE(CloseHandle(first));
    // The duplicate still refers to the object, so closing the first handle destroys nothing.
    EXPECT_EQ(destroyed, 0);
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // While HANDLE_FLAG_PROTECT_FROM_CLOSE is set, CloseHandle fails and the handle stays open;
    // clearing the flag lets the close succeed.
    ASSERT_TRUE(SetHandleInformation(second, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    EXPECT_FALSE(CloseHandle(second));
    ASSERT_TRUE(SetHandleInformation(second, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
    EXPECT_TRUE(CloseHandle(second));
    // Closing the last handle runs the kind's destroy callback exactly once.
    EXPECT_EQ(destroyed, 1);

    // A closed handle no longer resolves to an object.
    EXPECT_EQ(winsim::ObjectFromHandle(second, nullptr), nullptr);
    EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(HandleTable, KindsAreCheckedAndProcessesCanBeOpenedByPid)
{
    int destroyed = 0;
    HANDLE counter = NewCounter(&destroyed);
    EXPECT_EQ(WaitForSingleObject(counter, 0), WAIT_FAILED);  // a counter cannot be waited on
    // A handle of another kind is refused by GetProcessId, which returns 0 and sets
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetProcessId(counter), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(counter);

    // Opening its own pid gives a process handle whose id matches getpid.
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcessId(self), static_cast<DWORD>(getpid()));
    // A running process is not signalled, so a zero timeout returns WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(self, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    CloseHandle(self);
    // Pid 0 is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
