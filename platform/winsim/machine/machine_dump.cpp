#include "machine_dump.h"

#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"

#include <set>

namespace winsim {
namespace {

bool DumpModule(sqlite3* db, const MachineModule& module, FILE* out)
{
    fprintf(out, "== %s ==\n", module.name);
    if (module.dump != nullptr) {
        return module.dump(db, out);
    }
    for (const char* const* table = module.tables; table != nullptr && *table != nullptr; ++table) {
        if (!StoreDumpTable(db, *table, out)) {
            return false;
        }
    }
    return true;
}

bool DumpOtherTables(sqlite3* db, const std::set<std::string>& declared, FILE* out)
{
    std::vector<std::string> others;
    SqlStatement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (tables.Next()) {
        if (declared.count(tables.Text(0)) == 0) {
            others.push_back(tables.Text(0));
        }
    }
    if (tables.Failed()) {
        return false;
    }
    if (!others.empty()) {
        fputs("== other tables ==\n", out);
    }
    for (const std::string& table : others) {
        if (!StoreDumpTable(db, table.c_str(), out)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool MachineDump(FILE* out, std::string* error)
{
    StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        *error = "the machine store cannot be used: " + ErrorText(GetLastError());
        return false;
    }
    std::set<std::string> declared;
    for (const MachineModule* module : MachineModules()) {
        if (!DumpModule(transaction.db, *module, out)) {
            *error = std::string("cannot read the part of ") + module->name;
            return false;
        }
        for (const char* const* table = module->tables; table != nullptr && *table != nullptr; ++table) {
            declared.insert(*table);
        }
    }
    if (!DumpOtherTables(transaction.db, declared, out)) {
        *error = "cannot read the store's tables";
        return false;
    }
    return true;
}

}  // namespace winsim
