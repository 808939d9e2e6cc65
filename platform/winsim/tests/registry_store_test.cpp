// The registry store under the service manager: keys that compare without case, typed values, deletion.
#include <windows.h>

#include "core/sql_statement.h"
#include "ntdll/registry_store.h"
#include "machine_fixture.h"

#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using winsim::RegKeyId;
using winsim::RegValue;
using winsim::WideString;

class RegistryStore : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ASSERT_TRUE(transaction_.Begin(&winsim::kRegistrySchema));
        db_ = transaction_.db;
    }

    winsim::StoreTransaction transaction_;
    sqlite3* db_ = nullptr;
};

TEST_F(RegistryStore, KeysComparedWithoutCase)
{
    RegKeyId key;
    bool created = false;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKEY_LOCAL_MACHINE\\Software\\Ünïcode\\Leaf", &key, &created),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(created);
    struct Case {
        const char16_t* path;
        DWORD error;
    };
    for (const Case& c : {Case{u"HKLM\\SOFTWARE\\üNÏCODE\\leaf", ERROR_SUCCESS},
                          Case{u"hkey_local_machine\\software\\ünïcode", ERROR_SUCCESS},
                          Case{u"HKLM\\Software\\Missing", ERROR_FILE_NOT_FOUND},
                          Case{u"HKLM\\Software\\\\Leaf", ERROR_INVALID_PARAMETER},
                          Case{u"HKLM\\Software\\", ERROR_INVALID_PARAMETER},
                          Case{u"", ERROR_INVALID_PARAMETER}}) {
        RegKeyId found;
        EXPECT_EQ(winsim::RegStoreOpenKey(db_, c.path, &found), c.error) << winsim::Utf8FromWide(c.path);
    }
    RegKeyId again;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\SOFTWARE\\ÜNÏCODE\\LEAF", &again, &created),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(created);
    EXPECT_EQ(again, key);
    RegKeyId parent;
    ASSERT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\software", &parent), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<WideString> names;
    ASSERT_EQ(winsim::RegStoreSubkeys(db_, parent, &names), static_cast<DWORD>(ERROR_SUCCESS));
    // The case it was created with, beside the key the profile list is under.
    EXPECT_EQ(names, (std::vector<WideString>{u"Microsoft", u"Ünïcode"}));
}

TEST_F(RegistryStore, TypedValues)
{
    RegKeyId key;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\Values", &key, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    const BYTE binary[] = {0x00, 0xff, 0x10};
    const char16_t multi[] = u"one\0two\0";
    ULONGLONG qword = 0x1122334455667788ull;
    ASSERT_EQ(winsim::RegStoreSetString(db_, key, u"Text", REG_SZ, u"plain"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetString(db_, key, u"Path", REG_EXPAND_SZ, u"%SystemRoot%\\x"),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetDword(db_, key, u"Number", 7), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetValue(db_, key, u"Bytes", REG_BINARY, binary, sizeof binary),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetValue(db_, key, u"List", REG_MULTI_SZ, multi, sizeof multi),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetValue(db_, key, u"Big", REG_QWORD, &qword, sizeof qword),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetValue(db_, key, u"Empty", REG_BINARY, nullptr, 0), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetDword(db_, key, u"NUMBER", 8), static_cast<DWORD>(ERROR_SUCCESS));  // replaces

    std::vector<RegValue> values;
    ASSERT_EQ(winsim::RegStoreValues(db_, key, &values), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<std::string> shown;
    for (const RegValue& value : values) {
        shown.push_back(winsim::Utf8FromWide(value.name.c_str()) + " " + winsim::RegTypeName(value.type) + " " +
                        winsim::RegDataText(value));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Text REG_SZ plain",
                         "Path REG_EXPAND_SZ %SystemRoot%\\x",
                         "Number REG_DWORD 8 (0x00000008)",
                         "Bytes REG_BINARY 00 ff 10",
                         "List REG_MULTI_SZ one | two",
                         "Big REG_QWORD 1234605616436508552 (0x1122334455667788)",
                         "Empty REG_BINARY ",
                     }));

    WideString text;
    DWORD number = 0;
    EXPECT_EQ(winsim::RegStoreGetString(db_, key, u"path", &text), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(text, u"%SystemRoot%\\x");
    EXPECT_EQ(winsim::RegStoreGetDword(db_, key, u"number", &number), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(number, 8u);
    EXPECT_EQ(winsim::RegStoreGetDword(db_, key, u"Text", &number), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_EQ(winsim::RegStoreGetString(db_, key, u"Missing", &text), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(winsim::RegStoreDeleteValue(db_, key, u"TEXT"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(winsim::RegStoreDeleteValue(db_, key, u"Text"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RegistryStore, TreeDeletion)
{
    RegKeyId top;
    RegKeyId leaf;
    RegKeyId sibling;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\Top\\Middle\\Leaf", &leaf, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\Sibling", &sibling, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreSetDword(db_, leaf, u"Value", 1), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\Top", &top), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreDeleteTree(db_, top), static_cast<DWORD>(ERROR_SUCCESS));
    RegKeyId found;
    EXPECT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\Top\\Middle", &found), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\Sibling", &found), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<RegValue> values;
    ASSERT_EQ(winsim::RegStoreValues(db_, leaf, &values), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(values.empty());  // the values went with their key
}

// Paths are walked as the key calls walk names: a link on the way leads to its target, a link the path ends at is the
// key itself, with its own subkeys (as the dump shows them); a root the registry does not have is never made.
TEST_F(RegistryStore, PathsThroughLinksAndUnknownRoots)
{
    RegKeyId behind;
    RegKeyId software;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\SOFTWARE\\Target\\Behind", &behind, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\SOFTWARE", &software), static_cast<DWORD>(ERROR_SUCCESS));
    auto make_link = [&](const char16_t* name, const WideString& target, winsim::KeyRow* row) {
        row->parent = software;
        row->name = name;
        row->options = winsim::kKeyLink;
        ASSERT_EQ(winsim::KeyRowInsert(db_, row), STATUS_SUCCESS);
        ASSERT_EQ(winsim::RegStoreSetValue(db_, row->id, u"SymbolicLinkValue", REG_LINK, target.data(),
                                           target.size() * sizeof(WCHAR)),
                  static_cast<DWORD>(ERROR_SUCCESS));
    };
    winsim::KeyRow link;
    winsim::KeyRow dangling;
    winsim::KeyRow own;
    make_link(u"Link", u"\\Registry\\Machine\\SOFTWARE\\Target", &link);
    make_link(u"Dangling", u"\\Registry\\Elsewhere\\Key", &dangling);
    own.parent = link.id;
    own.name = u"Own";
    ASSERT_EQ(winsim::KeyRowInsert(db_, &own), STATUS_SUCCESS);

    struct Case {
        WideString path;
        bool create;
        DWORD error;
        RegKeyId key;  // when found
    };
    for (const Case& c : {Case{u"HKLM\\SOFTWARE\\Link", false, ERROR_SUCCESS, link.id},
                          Case{u"hklm\\software\\LINK\\behind", false, ERROR_SUCCESS, behind},
                          Case{u"HKLM\\SOFTWARE\\Link\\Behind", true, ERROR_SUCCESS, behind},
                          Case{u"HKLM\\SOFTWARE\\Link\\Own", false, ERROR_FILE_NOT_FOUND, 0},
                          Case{u"HKLM\\SOFTWARE\\Dangling", false, ERROR_SUCCESS, dangling.id},
                          Case{u"HKLM\\SOFTWARE\\Dangling\\Key", true, ERROR_FILE_NOT_FOUND, 0},
                          Case{u"HKCU\\Software", true, ERROR_FILE_NOT_FOUND, 0},
                          Case{u"HKCU", true, ERROR_FILE_NOT_FOUND, 0},
                          Case{u"Machine\\SOFTWARE", false, ERROR_FILE_NOT_FOUND, 0},
                          Case{u"HKCU\\\\Software", true, ERROR_INVALID_PARAMETER, 0},
                          Case{u"HKLM\\" + WideString(256, u'x'), true, ERROR_INVALID_PARAMETER, 0},
                          Case{WideString(256, u'x') + u"\\Key", true, ERROR_INVALID_PARAMETER, 0}}) {
        RegKeyId key = 0;
        DWORD error = c.create ? winsim::RegStoreCreateKey(db_, c.path, &key, nullptr)
                               : winsim::RegStoreOpenKey(db_, c.path, &key);
        EXPECT_EQ(error, c.error) << winsim::Utf8FromWide(c.path.c_str());
        EXPECT_EQ(key, c.key) << winsim::Utf8FromWide(c.path.c_str());
    }

    RegKeyId made;
    RegKeyId found;
    bool created = false;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\SOFTWARE\\Link\\New\\Leaf", &made, &created),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(created);
    ASSERT_EQ(winsim::RegStoreOpenKey(db_, u"HKLM\\SOFTWARE\\Target\\New\\Leaf", &found),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(found, made);
    std::vector<WideString> names;
    ASSERT_EQ(winsim::RegStoreSubkeys(db_, link.id, &names), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(names, std::vector<WideString>{u"Own"});
    names.clear();
    ASSERT_EQ(winsim::RegStoreSubkeys(db_, 0, &names), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(names, (std::vector<WideString>{u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"}));

    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(winsim::RegStoreDumpAll(db_, out));
    fclose(out);
    std::string dump(text, size);
    free(text);
    EXPECT_NE(dump.find("\n      [HKEY_LOCAL_MACHINE\\SOFTWARE\\Link\\Own]\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Link\\Behind"), std::string::npos) << dump;
}

// The store keeps its statements for reuse: one left halfway through its rows holds no read open, one used again
// reads with its new bindings, and after the process moves to another machine every read is that machine's.
TEST_F(RegistryStore, KeptStatementsStartAfreshOnEachUse)
{
    RegKeyId key;
    ASSERT_EQ(winsim::RegStoreCreateKey(db_, u"HKLM\\SOFTWARE\\Kept", &key, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    for (const char16_t* name : {u"first", u"second"}) {
        ASSERT_EQ(winsim::RegStoreSetString(db_, key, name, REG_SZ, name), static_cast<DWORD>(ERROR_SUCCESS));
    }
    {
        winsim::SqlStatement halfway(db_, "SELECT name FROM registry_values WHERE key = ?1 ORDER BY id");
        ASSERT_TRUE(halfway.Bind(key).Next());
    }
    for (sqlite3_stmt* kept = sqlite3_next_stmt(db_, nullptr); kept != nullptr; kept = sqlite3_next_stmt(db_, kept)) {
        EXPECT_FALSE(sqlite3_stmt_busy(kept)) << sqlite3_sql(kept);
    }
    for (const char16_t* name : {u"second", u"first"}) {
        WideString text;
        ASSERT_EQ(winsim::RegStoreGetString(db_, key, name, &text), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(text, name);
    }
    ASSERT_TRUE(transaction_.Commit());

    std::string first = root_;
    std::string other;
    std::string error;
    MachineSpec spec;
    spec.clock.clear();
    spec.stand_in_tools = false;
    ASSERT_TRUE(CreateTestMachine(spec, &other, &error)) << error;
    for (const std::string& root : {other, first}) {
        setenv("WINSIM_ROOT", root.c_str(), 1);
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin(&winsim::kRegistrySchema));
        RegKeyId found = 0;
        EXPECT_EQ(winsim::RegStoreOpenKey(transaction.db, u"HKLM\\SOFTWARE\\Kept", &found),
                  static_cast<DWORD>(root == first ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND));
    }
    std::filesystem::remove_all(other);
}

}  // namespace
