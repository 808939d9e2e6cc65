// Privileges, allocation, growable buffers and the log call.
#include "common/memory.h"
#include "common/privilege.h"
#include "log_capture.h"
#include "regtk/regtk.h"
#include "sidchng/sidchng.h"

#include <winfmt.h>

#include <malloc.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>

#include <fstream>
#include <functional>

namespace {

class CommonTest : public LibraryTest {};

// Whether the process token holds the privilege enabled; false also when it does not hold it.
bool PrivilegeEnabled(LPCWSTR name)
{
    LUID luid;
    HANDLE token = nullptr;
    // If either lookup fails, this returns false before any token handle is open, so nothing is
    // left to close.
    if (!LookupPrivilegeValueW(nullptr, name, &luid) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    // A privilege list longer than 1024 bytes makes GetTokenInformation fail, and the privilege
    // then counts as not enabled.
    BYTE buffer[1024];
    DWORD length = 0;
    bool enabled = false;
    if (GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &length)) {
        auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer);
        for (DWORD index = 0; index < privileges->PrivilegeCount; ++index) {
            const LUID_AND_ATTRIBUTES& held = privileges->Privileges[index];
            // The LUID is compared part by part because the structure has no equality operator.
            if (held.Luid.LowPart == luid.LowPart && held.Luid.HighPart == luid.HighPart) {
                enabled = (held.Attributes & SE_PRIVILEGE_ENABLED) != 0;
            }
        }
    }
    CloseHandle(token);
    return enabled;
}

// Bytes the C run time has handed out and not yet had back.
size_t AllocatedBytes()
{
    // uordblks counts bytes in use on the heap and hblkhd those in separately mapped blocks, so a
    // released large block shows up in the second.
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST_F(CommonTest, PrivilegeSwitchedOrItsFailureReported)
{
    struct Case {
        LPCWSTR name;
        bool enable;
        DWORD result;
        bool enabled_after;
        const char* log;
    };
    const Case cases[] = {
        {TEXT("SeBackupPrivilege"), true, ERROR_SUCCESS, true, ""},
        {TEXT("SeBackupPrivilege"), false, ERROR_SUCCESS, false, ""},
        {TEXT("SeChangeNotifyPrivilege"), true, ERROR_SUCCESS, true, ""},  // enabled already
        // An administrator's token does not hold it.
        {TEXT("SeTcbPrivilege"), true, ERROR_NOT_ALL_ASSIGNED, false,
         "ERROR Win API call AdjustTokenPrivileges returned 1300 for SeTcbPrivilege\n"},
        {TEXT("SeNoSuchPrivilege"), true, ERROR_NO_SUCH_PRIVILEGE, false,
         "ERROR Win API call LookupPrivilegeValue returned 1313 for SeNoSuchPrivilege\n"},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        // The last error is seeded with 2 so that a result merely echoing GetLastError after a
        // success would mismatch the expected 0.
        SetLastError(ERROR_FILE_NOT_FOUND);  // not what a success leaves behind
        EXPECT_EQ(c.enable ? qlsrvEnablePrivilege(c.name) : qlsrvModifyPrivilege(c.name, false), c.result)
            << c.log;
        // The token is read back separately, so each case checks the effect and not only the
        // returned code.
        EXPECT_EQ(PrivilegeEnabled(c.name), c.enabled_after) << c.log;
        EXPECT_EQ(CapturedText(), c.log);
    }
}

TEST_F(CommonTest, BufferKeepsItsContentsAndEmptiesAtSizeZero)
{
    qlsrvBuffer buffer;
    // Size 0 allocates nothing and still reports success.
    ASSERT_TRUE(qlsrvBufferInit(&buffer, 0));
    EXPECT_EQ(buffer.ptr, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    ASSERT_TRUE(qlsrvBufferInit(&buffer, 16));
    ASSERT_NE(buffer.ptr, nullptr);
    EXPECT_EQ(buffer.size, 16u);
    memcpy(buffer.ptr, "0123456789abcdef", 16);
    // Growing from 16 to 4096 keeps the first 16 bytes; shrinking to 8 then keeps the first 8.
    ASSERT_TRUE(qlsrvBufferResize(&buffer, 4096));
    EXPECT_EQ(buffer.size, 4096u);
    EXPECT_EQ(memcmp(buffer.ptr, "0123456789abcdef", 16), 0);
    ASSERT_TRUE(qlsrvBufferResize(&buffer, 8));
    EXPECT_EQ(memcmp(buffer.ptr, "01234567", 8), 0);

    size_t before = AllocatedBytes();
    // Resizing to 0 returns false yet releases the block, which AllocatedBytes sees falling, and
    // it writes no log line.
    EXPECT_FALSE(qlsrvBufferResize(&buffer, 0));  // the block is released
    EXPECT_EQ(buffer.ptr, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_LT(AllocatedBytes(), before);
    EXPECT_EQ(CapturedText(), "");
    // Freed twice on purpose; ptr must still be null after the second call.
    qlsrvBufferFree(&buffer);
    qlsrvBufferFree(&buffer);
    EXPECT_EQ(buffer.ptr, nullptr);
}

#if !defined(__SANITIZE_ADDRESS__)
// Built only without AddressSanitizer, which by default stops the process on a request this large
// instead of returning null.
TEST_F(CommonTest, FailedAllocationIsLoggedAndReleasesTheOldBlock)
{
    constexpr size_t kBlock = 1 << 20;
    constexpr size_t kRefused = SIZE_MAX / 2;  // more than any allocator gives
    void* block = qlsrvMalloc(kBlock);
    ASSERT_NE(block, nullptr);
    memset(block, 0x5A, kBlock);
    size_t before = AllocatedBytes();
    EXPECT_EQ(qlsrvRealloc(block, kRefused), nullptr);
    // A failed realloc must release the old megabyte block, so the in-use total drops by at least
    // kBlock.
    EXPECT_LE(AllocatedBytes() + kBlock, before);  // the caller holds nothing: the old block is gone
    char expected[128];
    // The expected line uses the same %Id format so the pointer and size print exactly as the log
    // prints them.
    WinFormatA(expected, sizeof expected, "ERROR failed to realloc %p to %Id bytes\n", block,
               static_cast<intptr_t>(kRefused));
    EXPECT_EQ(CapturedText(), expected);

    ClearCapturedLines();
    EXPECT_EQ(qlsrvMalloc(kRefused), nullptr);
    // On a 64-bit build SIZE_MAX / 2 is 2^63 - 1, the number in the line.
    EXPECT_EQ(CapturedText(), "ERROR failed to allocate 9223372036854775807 bytes\n");
}

TEST_F(CommonTest, BufferIsEmptyAfterAFailedResize)
{
    qlsrvBuffer buffer;
    ASSERT_TRUE(qlsrvBufferInit(&buffer, 64));
    // An address-space limit just above what the process uses makes the 3 GiB block unobtainable.
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &previous), 0);
    rlimit tight = previous;
    // The cap is the current size (statm's first field, in pages, times the page size) plus 64
    // MiB. For example, 10000 pages of 4096 bytes give 40960000 bytes and a cap near 108 MB, far
    // below 3 GiB.
    tight.rlim_cur = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (64ull << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    bool resized = qlsrvBufferResize(&buffer, 0xC0000000u);
    // The old limit is restored before any expectation runs, so a failing check cannot leave the
    // process capped.
    setrlimit(RLIMIT_AS, &previous);
    EXPECT_FALSE(resized);
    EXPECT_EQ(buffer.ptr, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    ASSERT_EQ(CapturedLines().size(), 1u);
    EXPECT_EQ(CapturedLines()[0].format, "failed to realloc %p to %Id bytes");
    EXPECT_NE(CapturedLines()[0].message.find(" to 3221225472 bytes"), std::string::npos);
    // After the failure the buffer is empty rather than unusable: a new resize allocates again.
    ASSERT_TRUE(qlsrvBufferResize(&buffer, 32));  // usable again
    qlsrvBufferFree(&buffer);
}
#endif

// Calls that fail and log, with the source file and function each line must name.
struct LoggingCall {
    const char* what;
    std::function<DWORD()> call;
    const char* file;
    const char* function;
};

// Each entry fails in a different module: an unheld privilege, an oversized allocation, an unknown
// predefined root and a missing file. The allocation entry turns its null result into 1, so every
// call yields a nonzero DWORD.
const LoggingCall kLoggingCalls[] = {
    {"privilege", [] { return qlsrvEnablePrivilege(TEXT("SeTcbPrivilege")); }, "/sid-tool/common/privilege.cpp",
     "qlsrvModifyPrivilege"},
    {"allocation", [] { return static_cast<DWORD>(qlsrvMalloc(SIZE_MAX / 2) == nullptr); },
     "/sid-tool/common/memory.cpp", "qlsrvMalloc"},
    {"root", [] {
         HANDLE key = nullptr;
         DWORD error = 0;
         return regOpenKey(HKEY_CURRENT_USER, TEXT("Software"), KEY_READ, 0, &key, &error) ? 0 : error;
     },
     "/sid-tool/regtk/regtk_open.cpp", "_regOpenPredefinedKey"},
    {"file", [] { return takeFileOwnership(TEXT("\\\\?\\C:\\missing.txt")); }, "/sid-tool/sidchng/sidchng.cpp",
     "takeFileOwnership"},
};

TEST_F(CommonTest, LinesNameTheirCallersFileFunctionAndLine)
{
    for (const LoggingCall& c : kLoggingCalls) {
        ClearCapturedLines();
        EXPECT_NE(c.call(), 0u) << c.what;
        ASSERT_FALSE(CapturedLines().empty()) << c.what;
        const CapturedLine& line = CapturedLines().back();
        EXPECT_EQ(line.function, c.function) << c.what;
        // The file is compared by its suffix, so the check holds wherever the source tree is
        // placed.
        ASSERT_GE(line.file.size(), strlen(c.file)) << c.what;
        EXPECT_EQ(line.file.substr(line.file.size() - strlen(c.file)), c.file) << c.what;
        EXPECT_TRUE(line.reserved_null) << c.what;
        // The line of the call: it starts the log macro whose format is this line's.
        std::string source = SourceLine(line.file, line.line) + SourceLine(line.file, line.line + 1);
        EXPECT_NE(source.find("QLSRV_LOG("), std::string::npos) << c.what << ": " << source;
        EXPECT_NE(source.find("\"" + line.format + "\""), std::string::npos) << c.what << ": " << source;
    }
}

TEST_F(CommonTest, NoCallbackNoOutputSameResults)
{
    // This first pass, with the test's capture in place, gives the reference results.
    std::vector<DWORD> logged;
    for (const LoggingCall& c : kLoggingCalls) {
        logged.push_back(c.call());
    }
    ClearCapturedLines();
    // With no callback the calls must write nothing to stdout or stderr, must not reach the
    // capture, and must still return the same codes.
    qlsrvSetLogCallback(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<DWORD> silent;
    for (const LoggingCall& c : kLoggingCalls) {
        silent.push_back(c.call());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(CapturedLines().empty());
    EXPECT_EQ(silent, logged);
}

}  // namespace
