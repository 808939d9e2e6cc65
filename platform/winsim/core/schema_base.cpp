// The base part of the machine store's schema.
#include "machine_store.h"

namespace winsim {
namespace {

const char* const kBaseSteps[] = {
    // 1: the machine settings (machine_settings.h). (Machines made before the modules had parts of their own also
    // got the tables of drives, failures, effects and pending operations here; those parts take them over.)
    "CREATE TABLE machine ("
    "  name TEXT PRIMARY KEY,"
    "  value TEXT NOT NULL);",
};

}  // namespace

const SchemaPart kBaseSchema = {"base", kBaseSteps, static_cast<int>(sizeof kBaseSteps / sizeof kBaseSteps[0])};

}  // namespace winsim
