// The registry as text: keys with their values, subkeys indented below them.
#include "registry_store.h"

#include "core/sql_statement.h"

namespace winsim {

DWORD RegStoreDumpKey(sqlite3* db, const WideString& path, RegKeyId key, FILE* out, int depth)
{
    std::string indent(static_cast<size_t>(depth) * 2, ' ');
    fprintf(out, "%s[%s]\n", indent.c_str(), Utf8FromWide(path.c_str()).c_str());
    std::vector<RegValue> values;
    std::vector<WideString> subkeys;
    DWORD error = RegStoreValues(db, key, &values);
    if (error == ERROR_SUCCESS) {
        error = RegStoreSubkeys(db, key, &subkeys);
    }
    for (const RegValue& value : values) {
        std::string name = value.name.empty() ? "(default)" : Utf8FromWide(value.name.c_str());
        fprintf(out, "%s  %s %s %s\n", indent.c_str(), name.c_str(), RegTypeName(value.type).c_str(),
                RegDataText(value).c_str());
    }
    for (size_t i = 0; error == ERROR_SUCCESS && i < subkeys.size(); ++i) {
        WideString sub_path = path + u"\\" + subkeys[i];
        RegKeyId sub = 0;
        error = RegStoreOpenKey(db, sub_path, &sub);
        if (error == ERROR_SUCCESS) {
            error = RegStoreDumpKey(db, sub_path, sub, out, depth + 1);
        }
    }
    return error;
}

bool RegStoreDumpAll(sqlite3* db, FILE* out)
{
    std::vector<WideString> roots;
    if (RegStoreSubkeys(db, 0, &roots) != ERROR_SUCCESS) {
        return false;
    }
    for (const WideString& root : roots) {
        RegKeyId key = 0;
        if (RegStoreOpenKey(db, root, &key) != ERROR_SUCCESS || RegStoreDumpKey(db, root, key, out) != ERROR_SUCCESS) {
            return false;
        }
    }
    return true;
}

}  // namespace winsim
