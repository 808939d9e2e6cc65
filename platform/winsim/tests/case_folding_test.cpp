// The one rule by which names compare without case: equality and Windows' order, the store's collation, and the
// kinds of names that follow it.
#include <windows.h>

#include "core/text_conversion.h"
#include "core/case_folding.h"
#include "machine_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using winsim::WideString;

int Compare(const WideString& first, const WideString& second)
{
    int order = winsim::CompareNamesIgnoringCase(first.data(), first.size(), second.data(), second.size());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

TEST(CaseFolding, NamesEqualWithoutCase)
{
    struct Case {
        const char16_t* first;
        const char16_t* second;
        bool equal;
    };
    for (const Case& c : {Case{u"Ünïcode", u"üNÏCODE", true},    // Latin-1
                          Case{u"ÿ", u"Ÿ", true},                // folds outside Latin-1
                          Case{u"ς", u"Σ", true},                // final sigma
                          Case{u"ёлка", u"ЁЛКА", true},          // Cyrillic
                          Case{u"ａｂ", u"ＡＢ", true},          // full-width
                          Case{u"straße", u"STRASSE", false},    // no one-unit upper case: stays
                          Case{u"i", u"İ", false},               // dotted capital I is no upper case of i
                          Case{u"ab", u"abc", false}}) {
        SCOPED_TRACE(winsim::Utf8FromWide(c.first) + " / " + winsim::Utf8FromWide(c.second));
        EXPECT_EQ(Compare(c.first, c.second) == 0, c.equal);
        EXPECT_EQ(winsim::SameNameIgnoringCase(winsim::Utf8FromWide(c.first), winsim::Utf8FromWide(c.second)),
                  c.equal);
    }
}

// Windows orders the folded units as numbers: '_' (0x5F) comes after every letter, which a comparison of lower
// case would put first; a name comes before the longer names it begins.
TEST(CaseFolding, WindowsOrder)
{
    std::vector<WideString> names = {u"_tail", u"zeta", u"Äpfel", u"apple", u"[bracket", u"Apfel", u"app", u"Z"};
    std::sort(names.begin(), names.end(), [](const WideString& a, const WideString& b) { return Compare(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<WideString>{u"Apfel", u"app", u"apple", u"Z", u"zeta", u"[bracket", u"_tail",
                                              u"Äpfel"}));
    // A character above the Basic Multilingual Plane sorts by its surrogates, below U+E000.
    EXPECT_LT(Compare(u"\U0001F600", u"\uE000"), 0);
    EXPECT_LT(winsim::CompareUtf8NamesIgnoringCase("\xF0\x9F\x98\x80", 4, "\xEE\x80\x80", 3), 0);
}

class CaseFoldingInMachine : public MachineTest {};

TEST_F(CaseFoldingInMachine, StoreCollationFollowsTheRule)
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin(nullptr, false));
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(transaction.db,
                                 "SELECT 'ÄRGER' = 'ärger' COLLATE WINCASE, 'STRASSE' = 'straße' COLLATE WINCASE, "
                                 "'_' > 'z' COLLATE WINCASE",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), 1);
    EXPECT_EQ(sqlite3_column_int(statement, 1), 0);
    EXPECT_EQ(sqlite3_column_int(statement, 2), 1);
    sqlite3_finalize(statement);
}

TEST_F(CaseFoldingInMachine, ObjectAndServiceNamesFollowTheRule)
{
    HANDLE created = CreateMutexW(nullptr, FALSE, u"Local\\Ärger");
    ASSERT_NE(created, nullptr);
    HANDLE again = CreateMutexW(nullptr, FALSE, u"Local\\äRGER");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Local\\ÄRGER");
    EXPECT_NE(opened, nullptr);
    for (HANDLE handle : {created, again, opened}) {
        CloseHandle(handle);
    }

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = CreateServiceW(manager, u"Dienst-Ä", u"Dienst", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\svc.exe", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
    service = OpenServiceW(manager, u"DIENST-ä", SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr) << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
