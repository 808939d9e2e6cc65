// The registry as text: keys with their values, subkeys indented below them.
#include "registry_store.h"

#include "core/sql_statement.h"
#include "status_table.h"

namespace winsim {

DWORD RegStoreDumpKey(sqlite3* db, const WideString& path, RegKeyId key, FILE* out, int depth)
{
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    fprintf(out, "%s[%s]\n", indent.c_str(), Utf8FromWide(path.c_str()).c_str());
    std::vector<RegValue> values;
    std::vector<KeyRow> subkeys;
    DWORD error = RegStoreValues(db, key, &values);
    if (error == ERROR_SUCCESS) {
        error = Win32ErrorOfStatus(KeyRowChildren(db, key, &subkeys));
    }
    for (const RegValue& value : values) {
        std::string name = value.name.empty() ? "(default)" : Utf8FromWide(value.name.c_str());
        fprintf(out, "%s  %s %s %s\n", indent.c_str(), name.c_str(), RegTypeName(value.type).c_str(),
                RegDataText(value).c_str());
    }
    // By row, not by path: a subkey of a link key is the link's own, not its target's.
    for (size_t i = 0; error == ERROR_SUCCESS && i < subkeys.size(); ++i) {
        error = RegStoreDumpKey(db, path + u"\\" + subkeys[i].name, subkeys[i].id, out, depth + 1);
    }
    return error;
}

bool RegStoreDumpAll(sqlite3* db, FILE* out)
{
    std::vector<KeyRow> roots;
    if (KeyRowChildren(db, 0, &roots) != STATUS_SUCCESS) {
        return false;
    }
    for (const KeyRow& root : roots) {
        if (RegStoreDumpKey(db, root.name, root.id, out) != ERROR_SUCCESS) {
            return false;
        }
    }
    return true;
}

}  // namespace winsim
