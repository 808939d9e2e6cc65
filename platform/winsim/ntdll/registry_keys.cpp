#include "registry_keys.h"

#include "core/case_folding.h"
#include "core/sql_statement.h"
#include "key_security.h"
#include "registry_changes.h"

#include <string.h>
#include <time.h>

#include <algorithm>

namespace winsim {
namespace {

const char* const kRegistrySteps[] = {
    // 1: keys (roots have parent 0) and values; `fold` is the name in the form lookups compare.
    "CREATE TABLE registry_keys ("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE (parent, fold));"
    "CREATE TABLE registry_values ("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL REFERENCES registry_keys (id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE (key, fold));",
    // 2: key objects. Ids are never reused (AUTOINCREMENT); a key has a class (UTF-16, NULL for none), a title
    // index, a last write time (FILETIME units), options (REG_OPTION_VOLATILE, REG_OPTION_CREATE_LINK), a security
    // descriptor (self-relative; NULL: what its parent passes down) and, as the root of a loaded hive, the hive's
    // file. The tables are made anew to give the keys their new id rule; both roots, HKLM\SOFTWARE and
    // HKLM\SYSTEM always exist.
    "CREATE TABLE registry_keys_2 ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  class BLOB,"
    "  title_index INTEGER NOT NULL DEFAULT 0,"
    "  last_write INTEGER NOT NULL DEFAULT 0,"
    "  options INTEGER NOT NULL DEFAULT 0,"
    "  security BLOB,"
    "  hive TEXT,"
    "  UNIQUE (parent, fold));"
    "INSERT INTO registry_keys_2 (id, parent, name, fold) SELECT id, parent, name, fold FROM registry_keys;"
    "CREATE TABLE registry_values_2 ("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL REFERENCES registry_keys_2 (id) ON DELETE CASCADE,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE (key, fold));"
    "INSERT INTO registry_values_2 SELECT id, key, name, fold, type, data FROM registry_values;"
    "DROP TABLE registry_values;"
    "DROP TABLE registry_keys;"
    "ALTER TABLE registry_keys_2 RENAME TO registry_keys;"
    "ALTER TABLE registry_values_2 RENAME TO registry_values;"
    "INSERT OR IGNORE INTO registry_keys (parent, name, fold) VALUES"
    "  (0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'), (0, 'HKEY_USERS', 'HKEY_USERS');"
    "INSERT OR IGNORE INTO registry_keys (parent, name, fold)"
    "  SELECT id, top.name, top.name FROM registry_keys, (SELECT 'SOFTWARE' AS name UNION SELECT 'SYSTEM') top"
    "  WHERE parent = 0 AND fold = 'HKEY_LOCAL_MACHINE';",
    // 3: every key keeps its descriptor; the keys that keep none (made by path, or before this step) get what
    // their parent passes down (its code, KeyFillDescriptors).
    "",
};

bool (*const kRegistryStepCode[])(sqlite3*) = {nullptr, nullptr, KeyFillDescriptors};

constexpr const char* kKeyColumns = "id, parent, name, class, title_index, last_write, options, security, hive";

std::string Utf8(const WideString& text)
{
    return Utf8FromWide(text.c_str(), text.size());
}

std::string Fold(const WideString& name)
{
    return Utf8(UpcaseName(name.c_str(), name.size()));
}

KeyRow KeyFromRow(const SqlStatement& row)
{
    KeyRow key;
    key.id = row.Int(0);
    key.parent = row.Int(1);
    key.name = WideFromUtf8(row.Text(2));
    std::vector<BYTE> class_bytes = row.Blob(3);
    key.class_name.assign(reinterpret_cast<const WCHAR*>(class_bytes.data()), class_bytes.size() / sizeof(WCHAR));
    key.title_index = static_cast<DWORD>(row.Int(4));
    key.last_write = row.Int(5);
    key.options = static_cast<DWORD>(row.Int(6));
    key.security = row.Blob(7);
    key.hive = row.Text(8);
    return key;
}

NTSTATUS Failed()
{
    return STATUS_REGISTRY_IO_FAILED;
}

// A change to many keys at once.
NTSTATUS Changed(bool ran)
{
    if (!ran) {
        return Failed();
    }
    RegistryChanged();
    return STATUS_SUCCESS;
}

// A change to one key's row, values or list of subkeys.
NTSTATUS KeyChanged(bool ran, RegKeyId id)
{
    if (!ran) {
        return Failed();
    }
    RegistryKeyChanged(id);
    return STATUS_SUCCESS;
}

NTSTATUS Touch(sqlite3* db, RegKeyId id)
{
    return KeyRowSetLastWrite(db, id, SystemTimeNow());
}

NTSTATUS ReadOneKey(SqlStatement* select, KeyRow* row)
{
    if (select->Next()) {
        *row = KeyFromRow(*select);
        return STATUS_SUCCESS;
    }
    return select->Failed() ? Failed() : STATUS_OBJECT_NAME_NOT_FOUND;
}

const char* const kRegistryTables[] = {"registry_keys", "registry_values", nullptr};

}  // namespace

const SchemaPart kRegistrySchema = {"registry", kRegistrySteps,
                                    static_cast<int>(sizeof kRegistrySteps / sizeof kRegistrySteps[0]),
                                    kRegistryStepCode};

LONGLONG SystemTimeNow()
{
    constexpr LONGLONG kUnixEpoch = 116444736000000000LL;  // 1970-01-01 in FILETIME units
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpoch + static_cast<LONGLONG>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

NTSTATUS KeyRowRead(sqlite3* db, RegKeyId id, KeyRow* row)
{
    SqlStatement select(db, (std::string("SELECT ") + kKeyColumns + " FROM registry_keys WHERE id = ?1").c_str());
    select.Bind(id);
    return ReadOneKey(&select, row);
}

NTSTATUS KeyRowFindChild(sqlite3* db, RegKeyId parent, const WideString& name, KeyRow* row)
{
    SqlStatement select(
        db, (std::string("SELECT ") + kKeyColumns + " FROM registry_keys WHERE parent = ?1 AND fold = ?2").c_str());
    select.Bind(parent).Bind(Fold(name));
    return ReadOneKey(&select, row);
}

NTSTATUS KeyRowChildren(sqlite3* db, RegKeyId parent, std::vector<KeyRow>* rows)
{
    SqlStatement select(db, (std::string("SELECT ") + kKeyColumns + " FROM registry_keys WHERE parent = ?1").c_str());
    select.Bind(parent);
    while (select.Next()) {
        rows->push_back(KeyFromRow(select));
    }
    if (select.Failed()) {
        return Failed();
    }
    std::sort(rows->begin(), rows->end(), [](const KeyRow& a, const KeyRow& b) {
        return CompareNamesIgnoringCase(a.name.data(), a.name.size(), b.name.data(), b.name.size()) < 0;
    });
    return STATUS_SUCCESS;
}

NTSTATUS KeyRowHasChildren(sqlite3* db, RegKeyId id, bool* has_children)
{
    SqlStatement select(db, "SELECT EXISTS (SELECT 1 FROM registry_keys WHERE parent = ?1)");
    if (!select.Bind(id).Next()) {
        return Failed();
    }
    *has_children = select.Int(0) != 0;
    return STATUS_SUCCESS;
}

NTSTATUS KeyRowSetLastWrite(sqlite3* db, RegKeyId id, LONGLONG last_write)
{
    return KeyChanged(SqlStatement(db, "UPDATE registry_keys SET last_write = ?2 WHERE id = ?1")
                          .Bind(id)
                          .Bind(last_write)
                          .Run(),
                      id);
}

NTSTATUS KeyRowInsert(sqlite3* db, KeyRow* row)
{
    if (row->last_write == 0) {
        row->last_write = SystemTimeNow();
    }
    if (row->security.empty()) {
        NTSTATUS status = KeyPassedDownSecurity(db, row->parent, &row->security);
        if (status != STATUS_SUCCESS) {
            return status;
        }
    }
    SqlStatement insert(db,
                        "INSERT INTO registry_keys (parent, name, fold, class, title_index, last_write, options, "
                        "security) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(row->parent).Bind(Utf8(row->name)).Bind(Fold(row->name));
    if (row->class_name.empty()) {
        insert.BindNull();
    } else {
        insert.BindBlob(row->class_name.data(), row->class_name.size() * sizeof(WCHAR));
    }
    insert.Bind(row->title_index).Bind(row->last_write).Bind(row->options);
    insert.BindBlob(row->security.data(), row->security.size());
    if (!insert.Run()) {
        return Failed();
    }
    row->id = sqlite3_last_insert_rowid(db);
    return row->parent != 0 ? Touch(db, row->parent) : Changed(true);
}

NTSTATUS KeyRowDelete(sqlite3* db, RegKeyId id)
{
    KeyRow row;
    NTSTATUS status = KeyRowRead(db, id, &row);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (!SqlStatement(db, "DELETE FROM registry_keys WHERE id = ?1").Bind(id).Run()) {
        return Failed();
    }
    RegistryKeyChanged(id);
    return row.parent != 0 ? Touch(db, row.parent) : Changed(true);
}

NTSTATUS KeyRowDeleteTree(sqlite3* db, RegKeyId id)
{
    return Changed(SqlStatement(db,
                                "WITH RECURSIVE tree (id) AS ("
                                "  VALUES (?1) UNION ALL SELECT k.id FROM registry_keys k JOIN tree t ON k.parent = t.id) "
                                "DELETE FROM registry_keys WHERE id IN tree")
                       .Bind(id)
                       .Run());
}

NTSTATUS KeyRowDeleteVolatile(sqlite3* db)
{
    return Changed(SqlStatement(db, "DELETE FROM registry_keys WHERE options & ?1").Bind(kKeyVolatile).Run());
}

NTSTATUS KeyRowSetSecurity(sqlite3* db, RegKeyId id, const std::vector<BYTE>& security)
{
    return KeyChanged(SqlStatement(db, "UPDATE registry_keys SET security = ?2 WHERE id = ?1")
                          .Bind(id)
                          .BindBlob(security.data(), security.size())
                          .Run(),
                      id);
}

NTSTATUS KeyRowSetHive(sqlite3* db, RegKeyId id, const std::string& hive)
{
    SqlStatement update(db, "UPDATE registry_keys SET hive = ?2 WHERE id = ?1");
    update.Bind(id);
    if (hive.empty()) {
        update.BindNull();
    } else {
        update.Bind(hive);
    }
    return KeyChanged(update.Run(), id);
}

NTSTATUS KeyRowHiveRoots(sqlite3* db, std::vector<KeyRow>* rows)
{
    SqlStatement select(db,
                        (std::string("SELECT ") + kKeyColumns + " FROM registry_keys WHERE hive IS NOT NULL").c_str());
    while (select.Next()) {
        rows->push_back(KeyFromRow(select));
    }
    return select.Failed() ? Failed() : STATUS_SUCCESS;
}

NTSTATUS ValueRowFind(sqlite3* db, RegKeyId key, const WideString& name, ValueRow* value)
{
    SqlStatement select(db, "SELECT name, type, data FROM registry_values WHERE key = ?1 AND fold = ?2");
    select.Bind(key).Bind(Fold(name));
    if (!select.Next()) {
        return select.Failed() ? Failed() : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *value = ValueRow{WideFromUtf8(select.Text(0)), static_cast<DWORD>(select.Int(1)), select.Blob(2)};
    return STATUS_SUCCESS;
}

NTSTATUS ValueRowList(sqlite3* db, RegKeyId key, std::vector<ValueRow>* values)
{
    SqlStatement select(db, "SELECT name, type, data FROM registry_values WHERE key = ?1 ORDER BY id");
    select.Bind(key);
    while (select.Next()) {
        values->push_back(ValueRow{WideFromUtf8(select.Text(0)), static_cast<DWORD>(select.Int(1)), select.Blob(2)});
    }
    return select.Failed() ? Failed() : STATUS_SUCCESS;
}

NTSTATUS ValueRowSet(sqlite3* db, RegKeyId key, const ValueRow& value)
{
    SqlStatement set(db,
                     "INSERT INTO registry_values (key, name, fold, type, data) VALUES (?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT (key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    set.Bind(key).Bind(Utf8(value.name)).Bind(Fold(value.name)).Bind(value.type);
    set.BindBlob(value.data.data(), value.data.size());
    return set.Run() ? Touch(db, key) : Failed();
}

NTSTATUS ValueRowDelete(sqlite3* db, RegKeyId key, const WideString& name)
{
    if (!SqlStatement(db, "DELETE FROM registry_values WHERE key = ?1 AND fold = ?2").Bind(key).Bind(Fold(name)).Run()) {
        return Failed();
    }
    return sqlite3_changes(db) > 0 ? Touch(db, key) : STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace winsim
