// The base part of the machine store's schema.
#include "machine_store.h"

namespace winsim {
namespace {

const char* const kBaseSteps[] = {
    // 1: settings, drives, failure rules, effects, pending file operations.
    "CREATE TABLE machine ("
    "  name TEXT PRIMARY KEY,"
    "  value TEXT NOT NULL);"
    "CREATE TABLE drives ("
    "  letter TEXT PRIMARY KEY CHECK (length(letter) = 1 AND letter BETWEEN 'A' AND 'Z'),"
    "  type INTEGER NOT NULL,"                   // DRIVE_FIXED 3, DRIVE_CDROM 5, ...
    "  label TEXT NOT NULL DEFAULT '',"
    "  file_system TEXT NOT NULL DEFAULT 'NTFS',"
    "  serial INTEGER NOT NULL DEFAULT 0,"
    "  volume_guid TEXT NOT NULL UNIQUE,"        // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    "  media_present INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE failures ("
    "  id INTEGER PRIMARY KEY,"
    "  call TEXT NOT NULL,"                      // a call name; without its A/W suffix it matches both forms
    "  error INTEGER NOT NULL,"
    "  remaining INTEGER,"                       // NULL: every time
    "  argument TEXT);"                          // NULL: any argument; else compared without case
    "CREATE TABLE effects ("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),"
    "  pid INTEGER NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  detail TEXT NOT NULL);"
    "CREATE TABLE pending_operations ("
    "  id INTEGER PRIMARY KEY,"
    "  source TEXT NOT NULL,"                    // Windows paths as given, made absolute
    "  target TEXT,"                             // NULL: delete the source
    "  flags INTEGER NOT NULL DEFAULT 0);",
};

}  // namespace

const SchemaPart kBaseSchema = {"base", kBaseSteps, static_cast<int>(sizeof kBaseSteps / sizeof kBaseSteps[0])};

}  // namespace winsim
