// Effects the machine records for tests and people to look at: a run of a stand-in tool, an eject, a broadcast, a
// restart, ... (table effects: time, process, kind and detail).
#pragma once

#include <sqlite3.h>

#include <string>

namespace winsim {

// Records an effect of this process inside the caller's transaction.
bool StoreRecordEffect(sqlite3* db, const char* kind, const std::string& detail);
// Records an effect of this process in a transaction of its own; false when the store could not be written.
bool StoreRecordEffectAlone(const char* kind, const std::string& detail);

}  // namespace winsim
