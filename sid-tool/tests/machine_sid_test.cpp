// The machine SID read from the SAM's record, the new random SID, the checks of a SID pair, and the replacement
// context's string forms.
#include "core/failure_injection.h"
#include "regtk/regtk.h"
#include "sidchng/sid.h"
#include "sidchng/sidctx.h"
#include "log_capture.h"
#include "sam_support.h"

#include <sddl.h>

#include <string>

namespace {

// Adds nothing to LibraryTest; every test here relies on what the base fixture sets up, including
// the log lines that ClearCapturedLines empties and CapturedText reads back.
class MachineSidTest : public LibraryTest {};

// The SID's bytes: revision 1, authority 5 unless given, the sub-authorities.
std::vector<BYTE> Sid(std::vector<DWORD> subs, BYTE authority = 5, BYTE revision = 1)
{
    // Byte 0 is the revision and byte 1 the sub-authority count; bytes 2 to 7 hold the 48-bit
    // identifier authority high byte first, so a one-byte authority goes in byte 7. For example,
    // Sid({21, 1, 2, 3}) is 8 + 4 * 4 = 24 bytes.
    std::vector<BYTE> bytes = {revision, static_cast<BYTE>(subs.size()), 0, 0, 0, 0, 0, authority};
    for (DWORD sub : subs) {
        // Each sub-authority is copied in the host's byte order, which is little-endian on
        // Windows, as the SID format stores it.
        const BYTE* b = reinterpret_cast<const BYTE*>(&sub);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

// When ConvertSidToStringSidA rejects the bytes, the function returns "[invalid]". The caller's
// string comparison then fails, and the test is not aborted.
std::string SidText(const void* sid)
{
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(const_cast<void*>(sid), &text)) {
        return "[invalid]";
    }
    std::string result = text;
    // ConvertSidToStringSidA allocates the text with LocalAlloc, so it is released here once it
    // has been copied into result.
    LocalFree(text);
    return result;
}

// Opens HKLM\SAM\SAM and hands that handle to sidGetMachineSID. If the open fails, regOpenKey's
// error comes back and sid and length are left untouched.
DWORD ReadMachineSid(BYTE* sid, DWORD* length)
{
    HANDLE sam = nullptr;
    DWORD error = 0;
    if (!regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SAM\\SAM"), KEY_READ, 0, &sam, &error)) {
        return error;
    }
    error = sidGetMachineSID(sam, sid, length);
    // The handle is closed whether the read succeeded or failed, and the read's own code is
    // returned.
    ZwClose(sam);
    return error;
}

TEST_F(MachineSidTest, MachineSidReadWithinTheRecordsBounds)
{
    // The expected machine SID is S-1-5-21-111-222-333, which is 24 bytes long.
    const std::vector<BYTE> machine = Sid({21, 111, 222, 333});
    struct Case {
        const char* name;
        std::vector<BYTE> record;
        DWORD type;
        DWORD error;
        const char* log;
    };
    // With offset 0, a record of 72 bytes succeeds while 47, 48 and 71 fail with 13
    // (ERROR_INVALID_DATA). With offset 0xFFFFFFF0, the 32-bit sum 0xFFFFFFF0 + 72 wraps to 56,
    // below the record's length, and that case must still be rejected.
    const Case cases[] = {
        {"SID after a gap", SamRecord(48 + 8 + 24 + 4, 8, 24, machine), REG_BINARY, 0, ""},
        {"SID in the last bytes", SamRecord(48 + 24, 0, 24, machine), REG_BINARY, 0, ""},
        {"header only", SamRecord(48, 0, 24, {}), REG_BINARY, 13, "ERROR SAM data is invalid\n"},
        {"short header", SamRecord(47, 0, 24, {}), REG_BINARY, 13, "ERROR SAM data is invalid\n"},
        {"one byte missing", SamRecord(48 + 23, 0, 24, {}), REG_BINARY, 13, "ERROR SAM data is invalid\n"},
        {"offset wraps", SamRecord(48 + 24, 0xFFFFFFF0, 24, {}), REG_BINARY, 13, "ERROR SAM data is invalid\n"},
        {"size field 28", SamRecord(48 + 28, 0, 28, Sid({21, 1, 2, 3, 1001})), REG_BINARY, 13,
         "ERROR SAM data is invalid\n"},
        {"not binary", SamRecord(48 + 24, 0, 24, machine), REG_NONE, 13, "ERROR SAM data is invalid\n"},
        {"builtin domain", SamRecord(48 + 24, 0, 24, Sid({32, 1, 2, 3})), REG_BINARY, 13,
         "ERROR Machine SID is invalid\n"},
        {"authority 1", SamRecord(48 + 24, 0, 24, Sid({21, 1, 2, 3}, 1)), REG_BINARY, 13,
         "ERROR Machine SID is invalid\n"},
        {"revision 2", SamRecord(48 + 24, 0, 24, Sid({21, 1, 2, 3}, 5, 2)), REG_BINARY, 13,
         "ERROR Machine SID is invalid\n"},
    };
    for (const Case& c : cases) {
        WriteSamV(c.record, c.type);
        ClearCapturedLines();
        // 68 bytes is 8 + 4 * 15, the size of the largest SID Windows defines.
        BYTE sid[68] = {};
        DWORD length = sizeof sid;
        EXPECT_EQ(ReadMachineSid(sid, &length), c.error) << c.name;
        // Every case, the failing ones included, expects length to come back as 24.
        EXPECT_EQ(length, 24u) << c.name;
        EXPECT_EQ(CapturedText(), c.log) << c.name;
        if (c.error == 0) {
            // The sub-authorities 111, 222 and 333 only show up if the SID was read at the offset
            // the record gives, such as the 8-byte gap in the first case.
            EXPECT_EQ(SidText(sid), "S-1-5-21-111-222-333") << c.name;
        }
    }
}

TEST_F(MachineSidTest, SmallBufferOrMissingRecordFailsBeforeAnyRead)
{
    BYTE sid[68] = {};
    // 23 is one byte short of the 24 that both functions require. Each one returns
    // ERROR_BUFFER_OVERFLOW and writes the required 24 into length.
    DWORD length = 23;
    HANDLE nowhere = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777));  // never used
    // The size check has to come before any use of the handle, because 0x7777 refers to no open
    // key.
    EXPECT_EQ(sidGetMachineSID(nowhere, sid, &length), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(length, 24u);
    length = 23;
    EXPECT_EQ(sidCreateRandom(sid, &length), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(length, 24u);
    // A buffer that is too small produces no log line.
    EXPECT_EQ(CapturedText(), "");

    // A valid record is written first so that the key exists. Deleting only its V value then makes
    // the failure come from the value query and not from opening the key.
    WriteSamV(SamRecord(48 + 24, 0, 24, Sid({21, 1, 2, 3})));
    HKEY account = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SAM\\SAM\\Domains\\Account"), 0, KEY_SET_VALUE, &account), 0);
    ASSERT_EQ(RegDeleteValueW(account, TEXT("V")), ERROR_SUCCESS);
    RegCloseKey(account);
    length = sizeof sid;
    EXPECT_EQ(ReadMachineSid(sid, &length), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Code 2 is both returned and logged, with the value named by its path below SAM\SAM.
    EXPECT_EQ(CapturedText(), "ERROR Win API call RegQueryValueEx returned 2 for Domains\\Account\\V\n");
}

TEST_F(MachineSidTest, RandomSidFromTheUuidsFirstTwelveBytes)
{
    struct Case {
        winsim::FailureKind kind;
        DWORD code;  // 0: no rule
        DWORD error;
        const char* log;
    };
    // The warning-kind rule expects success and no log line, so a warning code from UuidCreate
    // does not fail the call. The error-kind rule's code is both returned and logged.
    const Case cases[] = {
        {winsim::FailureKind::kWarning, 0, 0, ""},
        {winsim::FailureKind::kWarning, 1824, 0, ""},
        {winsim::FailureKind::kError, 1739, 1739, "ERROR Win API call UuidCreate returned 1739\n"},
    };
    std::string previous;
    for (const Case& c : cases) {
        if (c.code != 0) {
            ASSERT_TRUE(winsim::FailureAddRule("UuidCreate", c.kind, c.code, 1, nullptr));
        }
        ClearCapturedLines();
        BYTE sid[68] = {};
        DWORD length = sizeof sid;
        EXPECT_EQ(sidCreateRandom(sid, &length), c.error) << c.code;
        EXPECT_EQ(CapturedText(), c.log) << c.code;
        EXPECT_EQ(length, 24u);
        if (c.error == 0) {
            // The 8-byte header and the sub-authority 21 take up 12 bytes, so the UUID's first 12
            // bytes start at sid[12] and fill the remaining three sub-authorities.
            std::string text = SidText(sid);
            EXPECT_EQ(text.rfind("S-1-5-21-", 0), 0u) << text;
            // previous starts out empty, so each successful SID must differ from the one produced
            // in the case before it.
            EXPECT_NE(text, previous);
            EXPECT_TRUE(_sidCheck(sid, length, "New"));
            previous = text;
            // The UUID's version sits in the high nibble of byte 7 (Data3), its variant in byte 8 (Data4[0]).
            EXPECT_EQ(sid[12 + 7] >> 4, 4) << text;
            // The top two bits 10 (value 2) mark the RFC 4122 variant. Together with version 4 on
            // the line above, they show the bytes came from a random UUID.
            EXPECT_EQ(sid[12 + 8] >> 6, 2) << text;
        }
    }
}

TEST_F(MachineSidTest, SidChecksAndTheirMessages)
{
    struct Case {
        std::vector<BYTE> sid;
        DWORD size;
        bool valid;
        const char* log;
    };
    // 12 bytes, a header plus one sub-authority, is the smallest SID accepted. A SID declaring 4
    // sub-authorities must be exactly 8 + 4 * 4 = 24 bytes. The 17-sub-authority SID of 8 + 68 =
    // 76 bytes is accepted.
    const Case cases[] = {
        {Sid({21}), 11, false, "ERROR Old SID too small (11 bytes)\n"},
        {Sid({21}), 12, true, ""},
        {Sid({21, 1, 2, 3}), 28, false, "ERROR Old SID has invalid size (28, expected 24)\n"},
        {Sid({21, 1, 2, 3}, 5, 2), 24, false, "ERROR Old SID has invalid revision (2, expected 1)\n"},
        {Sid({21, 1, 2, 3}, 1), 24, false, "ERROR Old SID has invalid authority\n"},
        {Sid({32, 1, 2, 3}), 24, false, "ERROR Old SID has invalid subauthority (32, expected 21)\n"},
        {Sid({21, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), 8 + 4 * 17, true, ""},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        std::vector<BYTE> sid = c.sid;
        // The bytes are padded up to the claimed size so that _sidCheck can read c.size bytes. The
        // 11-byte case uses the 12-byte Sid({21}) unchanged.
        sid.resize(std::max<size_t>(sid.size(), c.size));
        EXPECT_EQ(_sidCheck(sid.data(), c.size, "Old"), c.valid) << c.log;
        EXPECT_EQ(CapturedText(), c.log);
    }
    // A null SID returns false and writes no log line.
    EXPECT_FALSE(_sidCheck(nullptr, 24, "Old"));
    EXPECT_EQ(CapturedText(), "");
}

TEST_F(MachineSidTest, PairChecksOldThenNewThenTheCounts)
{
    std::vector<BYTE> four = Sid({21, 1, 2, 3});
    std::vector<BYTE> five = Sid({21, 4, 5, 6, 7});
    std::vector<BYTE> builtin = Sid({32, 1, 2, 3});
    struct Case {
        std::vector<BYTE> sidOld, sidNew;
        bool valid;
        const char* log;
    };
    // The old SID is checked before the new one, and the counts are compared last. builtin/builtin
    // reports only Old, and four against five fails in both orders even though each SID passes on
    // its own.
    const Case cases[] = {
        {four, Sid({21, 7, 8, 9}), true, ""},
        {four, five, false, "ERROR Incompatible SIDs (4 and 5 subauthorities)\n"},
        {five, four, false, "ERROR Incompatible SIDs (5 and 4 subauthorities)\n"},
        {builtin, builtin, false, "ERROR Old SID has invalid subauthority (32, expected 21)\n"},
        {four, builtin, false, "ERROR New SID has invalid subauthority (32, expected 21)\n"},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        std::vector<BYTE> sidOld = c.sidOld;
        std::vector<BYTE> sidNew = c.sidNew;
        EXPECT_EQ(sidCheckPair(sidOld.data(), static_cast<DWORD>(sidOld.size()), sidNew.data(),
                               static_cast<DWORD>(sidNew.size())),
                  c.valid)
            << c.log;
        EXPECT_EQ(CapturedText(), c.log);
    }
}

// Length counts bytes without a terminator, so it is halved to get characters. Each WCHAR is cut
// down to its low byte, which is enough for the ASCII of a SID string.
std::string Narrow(const UNICODE_STRING& text)
{
    std::string result;
    for (USHORT i = 0; i < text.Length / sizeof(WCHAR); ++i) {
        result += static_cast<char>(text.Buffer[i]);
    }
    return result;
}

TEST_F(MachineSidTest, ContextHoldsUnterminatedStringFormsAndItsBuffers)
{
    std::vector<BYTE> sidOld = Sid({21, 1, 2, 3});
    std::vector<BYTE> sidNew = Sid({21, 4000000000u, 5, 6});
    LPCWSTR names[] = {TEXT("Sid"), nullptr};
    sidCtx ctx;
    ASSERT_EQ(sidCtxInit(&ctx, sidOld.data(), sidNew.data(), 24, SIDCHNG_SECURITY | SIDCHNG_RECURSIVE, names), 0u);
    EXPECT_EQ(Narrow(ctx.sidOldStr), "S-1-5-21-1-2-3");
    // "S-1-5-21-1-2-3" is 14 characters, so 28 bytes. MaximumLength counts no terminator, yet
    // Buffer[14] must read 0, so the buffer holds one more WCHAR.
    EXPECT_EQ(ctx.sidOldStr.Length, 28);
    EXPECT_EQ(ctx.sidOldStr.MaximumLength, 28);
    EXPECT_EQ(ctx.sidOldStr.Buffer[14], 0);
    EXPECT_EQ(Narrow(ctx.sidNewStr), "S-1-5-21-4000000000-5-6");
    // 23 characters: 4000000000 is printed as an unsigned value.
    EXPECT_EQ(ctx.sidNewStr.Length, 2 * 23);
    EXPECT_EQ(ctx.flags, 0x1004u);
    EXPECT_EQ(ctx.sidLength, 24u);
    EXPECT_EQ(ctx.valueNames, names);
    // queryBuf is allocated at 512 bytes by sidCtxInit, while replaceBuf and multiBuf start out
    // empty.
    EXPECT_EQ(ctx.queryBuf.size, 512u);
    EXPECT_NE(ctx.queryBuf.ptr, nullptr);
    EXPECT_EQ(ctx.replaceBuf.size, 0u);
    EXPECT_EQ(ctx.multiBuf.size, 0u);
    EXPECT_EQ(ctx.error, 0u);
    sidCtxFree(&ctx);
    EXPECT_EQ(CapturedText(), "");
}

TEST_F(MachineSidTest, FailedConversionReleasesTheContextItself)
{
    std::vector<BYTE> sidOld = Sid({21, 1, 2, 3});
    std::vector<BYTE> badSid = Sid({21, 1, 2, 3}, 5, 2);
    sidCtx ctx;
    // The old SID converts without trouble, and then the revision-2 new SID makes
    // ConvertSidToStringSid fail with 1337, which is ERROR_INVALID_SID.
    DWORD error = sidCtxInit(&ctx, sidOld.data(), badSid.data(), 24, 0, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_SID));
    EXPECT_EQ(CapturedText(), "ERROR Win API call ConvertSidToStringSid returned 1337\n");
    EXPECT_EQ(CapturedFunctions(), "sidCtxInit\n");
    // sidOldStr was built before the failure and yet is null afterwards, so sidCtxInit releases
    // its own buffers itself, and the test calls no sidCtxFree.
    EXPECT_EQ(ctx.sidOldStr.Buffer, nullptr);
    EXPECT_EQ(ctx.sidNewStr.Buffer, nullptr);
    EXPECT_EQ(ctx.queryBuf.ptr, nullptr);
}

}  // namespace
