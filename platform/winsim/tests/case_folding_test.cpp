// The one rule by which names compare without case: equality and Windows' order, the store's collation, and the
// kinds of names that follow it.
#include <windows.h>

#include "advapi32/accounts.h"
#include "core/case_folding.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "ntdll/drives.h"
#include "machine_fixture.h"
#include "run_process.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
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

// Every name the machine keeps follows the rule: a name made with one spelling is found under any spelling that
// differs in case alone, letters beyond ASCII included, and a different name is not.
TEST_F(CaseFoldingInMachine, KeptNamesFollowTheRule)
{
    std::vector<HANDLE> handles;
    struct Case {
        const char* kind;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> known;
    };
    const Case cases[] = {
        {"account",
         [](const std::string& name) {
             winsim::UserAccount user;
             ASSERT_EQ(winsim::UserAdd(name, false, &user), static_cast<DWORD>(ERROR_SUCCESS));
         },
         [](const std::string& name) {
             winsim::UserAccount user;
             winsim::StoreTransaction transaction;
             return winsim::AccountsBegin(&transaction, false) &&
                    winsim::UserFind(transaction.db, name, &user) == ERROR_SUCCESS;
         }},
        {"named mutex",
         [&handles](const std::string& name) {
             handles.push_back(CreateMutexW(nullptr, FALSE, winsim::WideFromUtf8("Global\\" + name).c_str()));
             ASSERT_NE(handles.back(), nullptr);
         },
         [&handles](const std::string& name) {
             handles.push_back(OpenMutexW(SYNCHRONIZE, FALSE, winsim::WideFromUtf8("Global\\" + name).c_str()));
             return handles.back() != nullptr;
         }},
        {"mount folder",
         [](const std::string& name) {
             std::string error;
             ASSERT_TRUE(winsim::VolumeMount('C', "C:\\mnt\\" + name + "\\", &error)) << error;
         },
         [](const std::string& name) { return winsim::DriveOfMountedFolder("C:\\mnt\\" + name + "\\") == 'C'; }},
        {"computer name",
         [](const std::string& name) {
             winsim::StoreTransaction transaction;
             ASSERT_TRUE(transaction.Begin());
             ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "computer_name", name));
             ASSERT_TRUE(transaction.Commit());
         },
         [](const std::string& name) {
             LUID luid;
             winsim::WideString system = winsim::WideFromUtf8("\\\\" + name);
             return LookupPrivilegeValueW(system.c_str(), u"SeDebugPrivilege", &luid) != FALSE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.make("Ärger-Ÿ");
        EXPECT_TRUE(c.known("äRGER-ÿ"));
        EXPECT_TRUE(c.known("ÄRGER-Ÿ"));
        EXPECT_FALSE(c.known("Ärgern-Ÿ"));
    }
    for (HANDLE handle : handles) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
}

// The store opened beside the stand-in's connection, as a tool of the time would have opened it: without foreign
// keys, the collation WINCASE registered for the tables that have it.
class OlderStore {
public:
    explicit OlderStore(const std::string& root)
    {
        EXPECT_EQ(sqlite3_open((root + "/machine.db").c_str(), &db_), SQLITE_OK);
        sqlite3_create_collation(db_, "WINCASE", SQLITE_UTF8, nullptr,
                                 [](void*, int first_length, const void* first, int second_length, const void* second) {
                                     return winsim::CompareUtf8NamesIgnoringCase(
                                         static_cast<const char*>(first), static_cast<size_t>(first_length),
                                         static_cast<const char*>(second), static_cast<size_t>(second_length));
                                 });
    }
    ~OlderStore() { sqlite3_close(db_); }

    void Exec(const char* sql)
    {
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    }

    // Every table's definition and rows.
    std::string Dump()
    {
        std::string text;
        std::vector<std::string> tables;
        winsim::SqlStatement schema(db_, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (schema.Next()) {
            tables.push_back(schema.Text(0));
            text += schema.Text(1) + "\n";
        }
        char* bytes = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&bytes, &size);
        for (const std::string& table : tables) {
            EXPECT_TRUE(winsim::StoreDumpTable(db_, table.c_str(), out)) << table;
        }
        fclose(out);
        text.append(bytes, size);
        free(bytes);
        return text;
    }

    std::string Rows(const char* sql)
    {
        std::string rows;
        winsim::SqlStatement select(db_, sql);
        while (select.Next()) {
            rows += (rows.empty() ? "" : "|") + select.Text(0);
        }
        EXPECT_FALSE(select.Failed()) << sql;
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// A store made when accounts, mounted folders and named objects compared by ASCII alone: the first process that
// opens it rebuilds their tables under the rule, all in one transaction. A rebuild that fails leaves the store as it
// was and the process fails; one that succeeds keeps every row but those whose name an earlier row has already under
// the rule, each named in the log (and the sessions of a user left out).
TEST_F(CaseFoldingInMachine, OlderStoresKeepTheirRows)
{
    OlderStore old(root_);
    old.Exec(R"(
        DROP TABLE users;
        CREATE TABLE users (rid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE COLLATE NOCASE,
                            administrator INTEGER NOT NULL, profile TEXT NOT NULL, hive TEXT NOT NULL);
        INSERT INTO users VALUES (500, 'Administrator', 1, 'C:\Users\Administrator',
                                  'C:\Users\Administrator\NTUSER.DAT'),
                                 (1001, 'Ärger', 0, 'C:\Users\Ärger', 'C:\Users\Ärger\NTUSER.DAT'),
                                 (1002, 'ärger', 0, 'C:\Users\ärger', 'C:\Users\ärger\NTUSER.DAT'),
                                 (1003, 'Zoë', 0, 'C:\Users\Zoë', 'C:\Users\Zoë\NTUSER.DAT');
        INSERT INTO logon_sessions VALUES (2, 1001, 'disconnected', 'RDP-Tcp#1', 70001),
                                          (3, 1002, 'disconnected', 'RDP-Tcp#2', 70002);
        DROP TABLE volume_mounts;
        CREATE TABLE volume_mounts (folder TEXT PRIMARY KEY COLLATE NOCASE,
                                    letter TEXT NOT NULL REFERENCES drives (letter));
        INSERT INTO volume_mounts VALUES ('C:\mnt\Ärger\', 'C'), ('C:\MNT\äRGER\', 'C'), ('C:\mnt\plain\', 'C');
        DROP TABLE object_holders;
        DROP TABLE named_objects;
        CREATE TABLE named_objects (name TEXT PRIMARY KEY COLLATE NOCASE, type TEXT NOT NULL, descriptor BLOB);
        CREATE TABLE object_holders (name TEXT NOT NULL COLLATE NOCASE, pid INTEGER NOT NULL,
                                     start_time INTEGER NOT NULL, handles INTEGER NOT NULL,
                                     PRIMARY KEY (name, pid, start_time));
        INSERT INTO named_objects VALUES ('\BaseNamedObjects\Ärger', 'Mutant', NULL);
        INSERT INTO object_holders VALUES ('\BaseNamedObjects\Ärger', 1, 1, 1), ('\BaseNamedObjects\äRGER', 2, 1, 1);
        UPDATE schema_parts SET version = 2 WHERE name = 'accounts';
        UPDATE schema_parts SET version = 3 WHERE name = 'drives';
        UPDATE schema_parts SET version = 1 WHERE name = 'named_objects';
    )");

    // A table in the way of the last rebuild, of the named objects' holders: those before it are undone with it, and
    // the store stays as it was.
    old.Exec("CREATE TABLE object_holders_rebuilt (name TEXT)");
    std::string before = old.Dump();
    ProcessResult blocked = RunProcess({WINSIM_TOOL, "dump", root_});
    EXPECT_NE(blocked.exit_code, 0) << blocked.out;
    EXPECT_NE(blocked.err, "");
    EXPECT_EQ(old.Dump(), before);

    old.Exec("DROP TABLE object_holders_rebuilt");
    ProcessResult opened = RunProcess({WINSIM_TOOL, "dump", root_});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    struct Expected {
        const char* query;
        const char* rows;
    };
    for (const Expected& e : {
             Expected{"SELECT rid || ' ' || name || ' ' || profile FROM users ORDER BY rid",
                      "500 Administrator C:\\Users\\Administrator|1001 Ärger C:\\Users\\Ärger|1003 Zoë C:\\Users\\Zoë"},
             Expected{"SELECT id || ' ' || ifnull(user_rid, '-') FROM logon_sessions ORDER BY id", "0 -|1 500|2 1001"},
             Expected{"SELECT folder FROM volume_mounts ORDER BY rowid", "C:\\mnt\\Ärger\\|C:\\mnt\\plain\\"},
             Expected{"SELECT name FROM named_objects", "\\BaseNamedObjects\\Ärger"},
             Expected{"SELECT name || ' ' || pid FROM object_holders ORDER BY rowid",
                      "\\BaseNamedObjects\\Ärger 1|\\BaseNamedObjects\\äRGER 2"},
             // The columns compare by the rule now, without a collation in the query.
             Expected{"SELECT rid FROM users WHERE name = 'äRGER'", "1001"},
             Expected{"SELECT rid FROM users WHERE name = 'ZOË'", "1003"},
             Expected{"SELECT letter FROM volume_mounts WHERE folder = 'c:\\MNT\\äRGER\\'", "C"},
             Expected{"SELECT count(*) FROM object_holders WHERE name = '\\basenamedobjects\\ärger'", "2"},
             Expected{"SELECT name || ' ' || version FROM schema_parts "
                      "WHERE name IN ('accounts', 'drives', 'named_objects') ORDER BY name",
                      "accounts 3|drives 4|named_objects 2"},
         }) {
        EXPECT_EQ(old.Rows(e.query), e.rows) << e.query;
    }
    std::ifstream log(root_ + "/winsim.log");
    std::string notes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    for (const char* note : {"machine store: named_objects: table object_holders_rebuilt already exists",
                             "users: row dropped, its key equals an earlier row's: rid=1002 name=ärger",
                             "session 3 dropped with its user 1002",
                             "volume_mounts: row dropped, its key equals an earlier row's: folder=C:\\MNT\\äRGER\\"}) {
        EXPECT_NE(notes.find(note), std::string::npos) << note << "\n" << notes;
    }
}

}  // namespace
