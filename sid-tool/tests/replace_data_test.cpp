// Old-domain SIDs replaced inside raw data and at the start of names.
#include "log_capture.h"
#include "sidchng/sid.h"

#include <random>
#include <string>

namespace {

class ReplaceDataTest : public LibraryTest {};

// Adds nothing to LibraryTest; each test reads the captured log through ClearCapturedLines and
// CapturedText.
std::vector<BYTE> Sid(std::vector<DWORD> subs, BYTE revision = 1)
{
    // Builds a SID as bytes: the revision, the sub-authority count, the six-byte authority
    // 0,0,0,0,0,5, then each sub-authority in the machine's byte order. A domain of four
    // sub-authorities is 8 + 4 × 4 = 24 bytes; an account SID with a fifth is 28.
    std::vector<BYTE> bytes = {revision, static_cast<BYTE>(subs.size()), 0, 0, 0, 0, 0, 5};
    for (DWORD sub : subs) {
        const BYTE* b = reinterpret_cast<const BYTE*>(&sub);
        bytes.insert(bytes.end(), b, b + 4);
    }
    return bytes;
}

std::vector<BYTE> Join(std::initializer_list<std::vector<BYTE>> parts)
{
    std::vector<BYTE> bytes;
    for (const std::vector<BYTE>& part : parts) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

// Both share the authority and the 21, so only bytes 12 to 23 differ. The tests below expect a
// match to change nothing outside bytes 2 to 23 of the SID it starts.
const std::vector<BYTE> kOld = Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03});
const std::vector<BYTE> kNew = Sid({21, 0x7F000001, 0x7F000002, 0x7F000003});

TEST_F(ReplaceDataTest, EmbeddedSidsFoundByTheirDomainWithinTheData)
{
    const std::vector<BYTE> pad = {0x03, 0x03, 0x03};  // the key byte of the old SID, to tempt the search
    // Its first 24 bytes are the old domain with count 5, so only the stated-size check can turn
    // it down.
    std::vector<BYTE> overrun = Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 1001});
    overrun.pop_back();  // its count promises 4 more bytes than there are
    // Count 3 states 8 + 12 = 20 bytes, and the case expects no match even though all 24 bytes are
    // present.
    std::vector<BYTE> count3 = kOld;
    count3[1] = 3;
    // With count 16 over 72 bytes, 8 + 4 × 16 = 72 fits exactly, so only the upper limit of 15
    // rejects it.
    std::vector<BYTE> count16 = Join({kOld, std::vector<BYTE>(48, 0)});
    count16[1] = 16;
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        std::vector<BYTE> expected;  // empty: unchanged
        const char* log;
    };
    // Each case gives the data, the bytes expected after the call (empty: nothing may change) and
    // the exact log. The bracketed number in each expected line equals the matched SID's count
    // byte.
    const Case cases[] = {
        {"shorter than a SID", std::vector<BYTE>(kOld.begin(), kOld.end() - 1), {}, ""},
        {"at the very end", Join({pad, kOld}), Join({pad, kNew}), "DEBUG Matching SID [4]..-0x0c0c0c03\n"},
        {"account SID of 28 bytes", Join({Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 1001}), pad}),
         Join({Sid({21, 0x7F000001, 0x7F000002, 0x7F000003, 1001}), pad}), "DEBUG Matching SID [5]..-0x000003e9\n"},
        {"old SID right behind a 28-byte one", Join({Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 1001}), kOld}),
         Join({Sid({21, 0x7F000001, 0x7F000002, 0x7F000003, 1001}), kNew}),
         "DEBUG Matching SID [5]..-0x000003e9\nDEBUG Matching SID [4]..-0x0c0c0c03\n"},
        {"count 3", count3, {}, ""},
        {"count 16", count16, {}, ""},
        {"stated size past the end", overrun, {}, ""},
        {"revision 2", Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03}, 2), {}, ""},
        {"adjacent", Join({kOld, kOld}), Join({kNew, kNew}),
         "DEBUG Matching SID [4]..-0x0c0c0c03\nDEBUG Matching SID [4]..-0x0c0c0c03\n"},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        std::vector<BYTE> data = c.data;
        // Passing exact = false means a longer SID that begins with the old domain is rewritten
        // too, as in the 28-byte case.
        bool replaced = sidReplaceInData(data.data(), static_cast<DWORD>(data.size()), const_cast<BYTE*>(kOld.data()),
                                         const_cast<BYTE*>(kNew.data()), 24, false);
        EXPECT_EQ(replaced, !c.expected.empty()) << c.name;
        // With no match, the data must come back byte for byte.
        EXPECT_EQ(data, c.expected.empty() ? c.data : c.expected) << c.name;
        EXPECT_EQ(CapturedText(), c.log) << c.name;
    }
}

// The search resumes behind a matched SID: an old domain inside a 28-byte SID's tail is not a new candidate.
TEST_F(ReplaceDataTest, SearchResumesBehindTheMatchedSid)
{
    // A 15-count SID whose sub-authorities after the domain spell the old SID again from byte 28 on.
    std::vector<DWORD> subs = {21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 0x00000401};
    // Appends kOld's 24 bytes as six more sub-authorities, read back as whole DWORDs in the order
    // Sid writes them. Bytes 28 to 51 of the result therefore equal kOld.
    std::vector<BYTE> inner = kOld;
    for (size_t i = 0; i < inner.size(); i += 4) {
        DWORD word;
        memcpy(&word, inner.data() + i, 4);
        subs.push_back(word);
    }
    // Pads to 15 sub-authorities, giving 8 + 60 = 68 bytes and the largest count the rules accept.
    while (subs.size() < 15) {
        subs.push_back(0);
    }
    std::vector<BYTE> data = Sid(subs);
    std::vector<BYTE> expected = data;
    // Only the domain part changes: 22 bytes from offset 2. The count byte stays 15.
    memcpy(expected.data() + 2, kNew.data() + 2, 22);
    EXPECT_TRUE(sidReplaceInData(data.data(), static_cast<DWORD>(data.size()), const_cast<BYTE*>(kOld.data()),
                                 const_cast<BYTE*>(kNew.data()), 24, false));
    EXPECT_EQ(data, expected);  // the copy within its sub-authorities stays
}

TEST_F(ReplaceDataTest, ExactMatchesOnlyTheWholeSid)
{
    std::vector<BYTE> account = Sid({21, 0x0A0A0A01, 0x0B0B0B02, 0x0C0C0C03, 1001});
    // With exact = true, the 28-byte account SID is left alone while the bare old domain right
    // after it is replaced.
    std::vector<BYTE> data = Join({account, kOld});
    std::vector<BYTE> expected = Join({account, kNew});
    EXPECT_TRUE(sidReplaceInData(data.data(), static_cast<DWORD>(data.size()), const_cast<BYTE*>(kOld.data()),
                                 const_cast<BYTE*>(kNew.data()), 24, true));
    EXPECT_EQ(data, expected);
    std::vector<BYTE> target = account;
    // sidReplace rewrites one SID at its start and names its place ("owner") in the log. The exact
    // call refuses the account SID; the other rewrites its domain and keeps the 1001.
    EXPECT_FALSE(sidReplace(target.data(), const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()), 24, true,
                            "owner"));
    EXPECT_TRUE(sidReplace(target.data(), const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()), 24, false,
                           "owner"));
    EXPECT_EQ(target, Sid({21, 0x7F000001, 0x7F000002, 0x7F000003, 1001}));
    // Only the non-exact call's line is expected, and this form shows the last sub-authority in
    // decimal.
    EXPECT_EQ(CapturedText(), "DEBUG Matching SID [5]..-1001 in owner\n");
}

std::basic_string<WCHAR> Wide(const std::string& text)
{
    return std::basic_string<WCHAR>(text.begin(), text.end());
}

// Counts the string without its terminator and points into `text`, so the string must outlive the
// result.
UNICODE_STRING Counted(const std::basic_string<WCHAR>& text)
{
    USHORT bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.c_str())};
}

TEST_F(ReplaceDataTest, StringRuleNeedsADashOrTheEndAfterTheOldForm)
{
    const std::basic_string<WCHAR> oldForm = Wide("S-1-5-21-10-20-30");
    const std::basic_string<WCHAR> newForm = Wide("S-1-5-21-4000000000-5-6");
    struct Case {
        std::basic_string<WCHAR> name;
        bool exact;
        const char* result;  // null: no match
        const char* log;
    };
    // The old form matches only at the start, in the same case, followed by a dash or the counted
    // end. A trailing NUL counts as neither, so "…-30" plus NUL stays, while "…-30-500" plus NUL
    // matches and keeps its NUL. With exact set, only the whole name matches, and nothing is
    // logged.
    const Case cases[] = {
        {Wide("S-1-5-21-10-20-30-1001_Classes"), false, "S-1-5-21-4000000000-5-6-1001_Classes",
         "DEBUG Matching SID ..-1001_Classes\n"},
        {Wide("S-1-5-21-10-20-30"), false, "S-1-5-21-4000000000-5-6", "DEBUG Matching SID ..\n"},
        {Wide("S-1-5-21-10-20-30_Classes"), false, nullptr, ""},
        {Wide("S-1-5-21-10-20-305"), false, nullptr, ""},
        {Wide("s-1-5-21-10-20-30"), false, nullptr, ""},
        {Wide("S-1-5-21-10-20-3"), false, nullptr, ""},
        {Wide("S-1-5-21-10-20-30") + WCHAR(0), false, nullptr, ""},
        // A string value's data carries its terminator along; the line does not show it.
        {Wide("S-1-5-21-10-20-30-500") + WCHAR(0), false, "S-1-5-21-4000000000-5-6-500", "DEBUG Matching SID ..-500\n"},
        {Wide("S-1-5-21-10-20-30-1001"), true, nullptr, ""},
        {Wide("S-1-5-21-10-20-30"), true, "S-1-5-21-4000000000-5-6", ""},
    };
    // One buffer serves every case; a result lives in it, so its size must cover the result's
    // length.
    qlsrvBuffer buffer;
    ASSERT_TRUE(qlsrvBufferInit(&buffer, 0));
    for (const Case& c : cases) {
        ClearCapturedLines();
        UNICODE_STRING name = Counted(c.name);
        UNICODE_STRING oldString = Counted(oldForm);
        UNICODE_STRING newString = Counted(newForm);
        UNICODE_STRING result = {0, 0, nullptr};
        int found = 0;
        // The call returns 0 whether or not it matches; only `found` tells them apart.
        EXPECT_EQ(sidReplaceInName(&name, &result, &oldString, &newString, c.exact, &found, &buffer), 0u);
        EXPECT_EQ(found, c.result != nullptr ? 1 : 0) << c.name.size();
        if (c.result != nullptr) {
            std::basic_string<WCHAR> expected = Wide(c.result);
            if (c.name.back() == 0) {
                expected += WCHAR(0);
            }
            EXPECT_EQ(std::basic_string<WCHAR>(result.Buffer, result.Length / sizeof(WCHAR)), expected);
            EXPECT_EQ(result.MaximumLength, result.Length);
            EXPECT_GE(buffer.size, result.Length);
        } else {
            // On no match the result is left as it was, its buffer still null.
            EXPECT_EQ(result.Buffer, nullptr);
        }
        EXPECT_EQ(CapturedText(), c.log);
    }
    qlsrvBufferFree(&buffer);
}

// Independent of the code under test: every position where a SID of the old domain starts that the rules catch
// (revision 1, count 4 to 15, fitting in the data).
std::vector<size_t> OldDomainSids(const std::vector<BYTE>& data)
{
    std::vector<size_t> positions;
    // Tries every offset with room for 24 bytes. It compares bytes 2 to 23 only, because a longer
    // SID's count byte differs from kOld's.
    for (size_t p = 0; p + 24 <= data.size(); ++p) {
        size_t count = data[p + 1];
        if (data[p] == 1 && count >= 4 && count <= 15 && p + 8 + 4 * count <= data.size() &&
            std::equal(kOld.begin() + 2, kOld.end(), data.begin() + p + 2)) {
            positions.push_back(p);
        }
    }
    return positions;
}

TEST_F(ReplaceDataTest, RandomDataKeepsItsLengthAndLosesEveryOldDomainSid)
{
    qlsrvSetLogCallback(nullptr);
    // A fixed seed makes every round reproducible from its number.
    std::mt19937 random(20261217);
    for (int round = 0; round < 2000; ++round) {
        std::vector<BYTE> data(random() % 200);
        for (BYTE& byte : data) {
            // Biases about a quarter of the bytes to 0x03, a byte kOld contains, so near misses
            // are common.
            byte = static_cast<BYTE>(random() % 4 == 0 ? 0x03 : random());
        }
        // Short data gets no planted SIDs, since each needs 24 bytes at an offset below size − 24.
        int embedded = data.size() < 40 ? 0 : static_cast<int>(random() % 4);
        for (int i = 0; i < embedded; ++i) {
            size_t count = 4 + random() % 3;
            size_t p = random() % (data.size() - 24);
            std::copy(kOld.begin(), kOld.end(), data.begin() + p);
            // The planted count (4 to 6) may state more bytes than remain, and later copies may
            // overwrite earlier ones. The oracle, not the plan, decides what must be found.
            data[p + 1] = static_cast<BYTE>(count);
        }
        std::vector<BYTE> before = data;
        std::vector<size_t> found = OldDomainSids(before);
        bool replaced = sidReplaceInData(data.data(), static_cast<DWORD>(data.size()), const_cast<BYTE*>(kOld.data()),
                                         const_cast<BYTE*>(kNew.data()), 24, false);
        ASSERT_EQ(data.size(), before.size());
        // A SID that starts inside an earlier match's bytes is part of that SID: only the first of an overlapping
        // run must go.
        std::vector<size_t> left = OldDomainSids(data);
        for (size_t p : left) {
            bool insideAnEarlier = false;
            for (size_t q : found) {
                // Uses the earlier SID's stated length from the untouched data: 8 + 4 × count,
                // e.g. 32 bytes for count 6.
                if (q < p && p < q + 8 + 4 * static_cast<size_t>(before[q + 1])) {
                    insideAnEarlier = true;
                }
            }
            EXPECT_TRUE(insideAnEarlier) << "round " << round << " position " << p;
        }
        EXPECT_EQ(replaced, !found.empty()) << "round " << round;
        // Every changed byte must lie in bytes 2 to 23 of some found SID, so revision, count and
        // any later sub-authority never change.
        for (size_t i = 0; i < data.size(); ++i) {
            if (data[i] != before[i]) {
                bool inDomain = false;
                for (size_t q : found) {
                    inDomain = inDomain || (i >= q + 2 && i < q + 24);
                }
                ASSERT_TRUE(inDomain) << "round " << round << " byte " << i;
            }
        }
    }
}

}  // namespace
