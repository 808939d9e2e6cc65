/*
 * Keeps the machine's drives, and the folders their volumes are also mounted at, in two store
 * tables whose schema grows by the numbered steps below. Each change function upcases and checks
 * the letter, then runs one statement through ChangeDrive, which opens a store transaction and
 * commits only when exactly one row changed; a missing drive or a conflict becomes the caller's
 * message. Medium changes are then announced to the registered modules. Lookups open their own
 * transactions and read one row or a list of rows, and DumpDrives prints both tables for the
 * module's dump.
 */
#include "drives.h"

#include "core/machine_module.h"
#include "core/machine_paths.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <random>

namespace winsim {
namespace {

// Schema steps in order, step n being entry n-1; step 1 uses IF NOT EXISTS because older machines
// already have the drives table, so applying it there does not fail.
const char* const kDriveSteps[] = {
    // 1: (machines made before the drives had a part of their own already have the table)
    "CREATE TABLE IF NOT EXISTS drives ("
    "  letter TEXT PRIMARY KEY CHECK (length(letter) = 1 AND letter BETWEEN 'A' AND 'Z'),"
    "  type INTEGER NOT NULL,"                   // DRIVE_FIXED 3, DRIVE_CDROM 5, ...
    "  label TEXT NOT NULL DEFAULT '',"
    "  file_system TEXT NOT NULL DEFAULT 'NTFS',"
    "  serial INTEGER NOT NULL DEFAULT 0,"
    "  volume_guid TEXT NOT NULL UNIQUE,"        // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    "  media_present INTEGER NOT NULL DEFAULT 1);",
    // 2: folders at which a drive's volume is mounted as well
    "CREATE TABLE volume_mounts ("
    "  folder TEXT PRIMARY KEY COLLATE NOCASE,"  // C:\mnt\disc\ (full path with its trailing backslash)
    "  letter TEXT NOT NULL REFERENCES drives (letter));",
    // 3: a drive whose letter was removed keeps its volume, reached by GUID path and mounted folders only
    "ALTER TABLE drives ADD COLUMN lettered INTEGER NOT NULL DEFAULT 1;",
    // 4: mounted folders compare by the machine's rule (case_folding.h)
    "CREATE TABLE volume_mounts_rebuilt ("
    "  folder TEXT PRIMARY KEY COLLATE WINCASE,"
    "  letter TEXT NOT NULL REFERENCES drives (letter));",
};

// Paired with step 4, which creates volume_mounts_rebuilt with a WINCASE folder column;
// StoreReplaceTable is given the name of the table being replaced.
bool RebuildVolumeMounts(sqlite3* db)
{
    return StoreReplaceTable(db, "volume_mounts");
}

// Lines up with kDriveSteps by index: the first three steps are SQL only, and the fourth also runs
// RebuildVolumeMounts.
bool (*const kDriveStepCode[])(sqlite3*) = {nullptr, nullptr, nullptr, RebuildVolumeMounts};

// The step count comes from the array size, so a step appended to kDriveSteps needs a matching
// entry in kDriveStepCode, whose entries line up with the steps by index.
const SchemaPart kDriveSchema = {"drives", kDriveSteps, static_cast<int>(sizeof kDriveSteps / sizeof kDriveSteps[0]),
                                 kDriveStepCode};

// Null-terminated list of the tables this module owns.
const char* const kDriveTables[] = {"drives", "volume_mounts", nullptr};

const char* DriveTypeName(long long type)
{
    // Indexed by the DRIVE_* value, 0 through DRIVE_RAMDISK: type 5 gives "cdrom", while a
    // negative type or 9 falls back to "unknown".
    static const char* const kNames[] = {"unknown", "no root", "removable", "fixed", "remote", "cdrom", "ramdisk"};
    return type >= 0 && type <= DRIVE_RAMDISK ? kNames[type] : "unknown";
}

// One line per drive: "C: fixed NTFS label "" serial 1234 \\?\Volume{...}\ medium present[, letter removed]",
// then one per mounted folder.
bool DumpDrives(sqlite3* db, FILE* out)
{
    // Both queries sort on unique columns, so two dumps of the same store give the same text.
    SqlStatement drives(db, "SELECT letter, type, file_system, label, serial, volume_guid, media_present, lettered "
                            "FROM drives ORDER BY letter");
    while (drives.Next()) {
        fprintf(out, "%s: %s %s label \"%s\" serial %lld \\\\?\\Volume%s\\ %s%s\n", drives.Text(0).c_str(),
                DriveTypeName(drives.Int(1)), drives.Text(2).c_str(), drives.Text(3).c_str(), drives.Int(4),
                drives.Text(5).c_str(), drives.Int(6) != 0 ? "medium present" : "no medium",
                drives.Int(7) != 0 ? "" : ", letter removed");
    }
    // A failure in the drives query stops before the mounts are printed; lines already written
    // stay in `out`.
    if (drives.Failed()) {
        return false;
    }
    SqlStatement mounts(db, "SELECT letter, folder FROM volume_mounts ORDER BY letter, folder");
    while (mounts.Next()) {
        fprintf(out, "%s: mounted at %s\n", mounts.Text(0).c_str(), mounts.Text(1).c_str());
    }
    return !mounts.Failed();
}

// Upcases in place so callers store and query the uppercase form the table's CHECK allows: 'c'
// becomes 'C', while '1' fails with "not a drive letter: 1".
bool ValidLetter(char* letter, std::string* error)
{
    if (*letter >= 'a' && *letter <= 'z') {
        *letter = static_cast<char>(*letter - 'a' + 'A');
    }
    if (*letter < 'A' || *letter > 'Z') {
        *error = std::string("not a drive letter: ") + *letter;
        return false;
    }
    return true;
}

// Four random 32-bit words laid out as 8-4-4-4-12 hex digits: words[1] and words[2] are each split
// into high and low 16 bits, and the last group is words[2]'s low half followed by all of
// words[3]. The 38 characters and the terminator fit the 40-byte buffer.
std::string NewVolumeGuid()
{
    std::random_device random;
    unsigned words[4] = {random(), random(), random(), random()};
    char text[40];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%04x%08x}", words[0], words[1] >> 16, words[1] & 0xffff,
             words[2] >> 16, words[2] & 0xffff, words[3]);
    return text;
}

// Runs one change of the drives table that must touch exactly one row.
// `unchanged` is the message when no row changed.
bool ChangeDrive(const char* sql, std::initializer_list<const char*> parameters, const std::string& unchanged,
                 std::string* error)
{
    // Every early return skips Commit, so a statement that changed no row or more than one is not
    // committed.
    StoreTransaction transaction;
    if (!transaction.Begin()) {
        *error = "no machine store (WINSIM_ROOT)";
        return false;
    }
    if (!StoreExec(transaction.db, sql, parameters)) {
        *error = "the machine store failed";
        return false;
    }
    // An ON CONFLICT DO NOTHING insert, or an UPDATE whose WHERE matches nothing, changes 0 rows
    // and ends here with the caller's `unchanged` message.
    if (sqlite3_changes(transaction.db) != 1) {
        *error = unchanged;
        return false;
    }
    if (!transaction.Commit()) {
        *error = "the machine store failed";
        return false;
    }
    return true;
}

}  // namespace

extern const MachineModule kDriveModule = {
    .name = "drives and volumes", .schema = &kDriveSchema, .tables = kDriveTables, .dump = DumpDrives};

bool DriveAdd(char letter, UINT type, const std::string& label, const std::string& file_system, std::string* error)
{
    if (!ValidLetter(&letter, error)) {
        return false;
    }
    std::string folder;
    // The folder is made before the row and an existing folder is accepted, so re-adding a drive
    // whose folder survived works; if the insert then conflicts, the folder stays.
    if (!MachineDrivePath(letter, &folder) || (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)) {
        *error = "cannot create the folder of drive " + std::string(1, letter) + ":";
        return false;
    }
    std::string key(1, letter);
    std::string type_text = std::to_string(type);
    std::string guid = NewVolumeGuid();
    // The serial is one random_device value passed as decimal text, like the other parameters.
    std::string serial = std::to_string(std::random_device()());
    // A new drive starts with its medium in; DO NOTHING on an existing letter changes 0 rows and
    // gives the "exists already" message.
    return ChangeDrive("INSERT INTO drives (letter, type, label, file_system, serial, volume_guid, media_present) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) ON CONFLICT (letter) DO NOTHING",
                       {key.c_str(), type_text.c_str(), label.c_str(), file_system.c_str(), serial.c_str(),
                        guid.c_str()},
                       "drive " + key + ": exists already", error);
}

// Tells the modules of a medium's arrival or removal.
bool AnnounceMedium(char letter, bool arrival, std::string* error)
{
    // Stops at the first module whose media_changed fails, leaving its message in `error`; the
    // store change made before was committed and stays.
    for (const MachineModule* module : MachineModules()) {
        if (module->media_changed != nullptr && !module->media_changed(letter, arrival, error)) {
            return false;
        }
    }
    return true;
}

bool MediumInsert(char letter, const std::string& label, const std::string& file_system, std::string* error)
{
    if (!ValidLetter(&letter, error)) {
        return false;
    }
    std::string key(1, letter);
    // The && announces the arrival only after the update committed; a letter with no drive changes
    // no row and no module hears of it.
    return ChangeDrive("UPDATE drives SET label = ?2, file_system = ?3, media_present = 1 WHERE letter = ?1",
                       {key.c_str(), label.c_str(), file_system.c_str()}, "no drive " + key + ":", error) &&
           AnnounceMedium(letter, true, error);
}

bool MediumEject(char letter, std::string* error)
{
    if (!ValidLetter(&letter, error)) {
        return false;
    }
    std::string key(1, letter);
    // Same order as MediumInsert; ejecting an empty drive still matches its one row, so it
    // succeeds and is announced again.
    return ChangeDrive("UPDATE drives SET media_present = 0 WHERE letter = ?1", {key.c_str()}, "no drive " + key + ":",
                       error) &&
           AnnounceMedium(letter, false, error);
}

bool VolumeMount(char letter, const std::string& folder, std::string* error)
{
    if (!ValidLetter(&letter, error)) {
        return false;
    }
    std::string key(1, letter);
    // INSERT ... SELECT copies the letter from drives, so no drive yields zero rows and a folder
    // already present is skipped by DO NOTHING; both end with the one combined message. `folder`
    // is stored as given, so callers pass the full path with its trailing backslash.
    return ChangeDrive("INSERT INTO volume_mounts (folder, letter) SELECT ?2, letter FROM drives WHERE letter = ?1 "
                       "ON CONFLICT (folder) DO NOTHING",
                       {key.c_str(), folder.c_str()}, "no drive " + key + ":, or " + folder + " is mounted already",
                       error);
}

bool DriveRemoveLetter(char letter, std::string* error)
{
    if (!ValidLetter(&letter, error)) {
        return false;
    }
    std::string key(1, letter);
    // The lettered = 1 condition makes a second removal change no row, so it reports "no drive X:
    // with its letter" instead of succeeding again.
    return ChangeDrive("UPDATE drives SET lettered = 0 WHERE letter = ?1 AND lettered = 1", {key.c_str()},
                       "no drive " + key + ": with its letter", error);
}

bool VolumeList(std::vector<VolumeEntry>* volumes)
{
    StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return false;
    }
    SqlStatement rows(transaction.db, "SELECT letter, volume_guid, lettered FROM drives ORDER BY letter");
    while (rows.Next()) {
        // Rows are appended after whatever `volumes` holds; Text(0)[0] is the single character the
        // CHECK constraint allows.
        volumes->push_back(VolumeEntry{rows.Text(0)[0], rows.Text(1), rows.Int(2) != 0});
    }
    return !rows.Failed();
}

namespace {

// The letter the first row of a one-parameter query gives; 0 when there is none.
char LetterOf(const char* sql, const std::string& parameter)
{
    // Store and query failures both give 0, the same as no row; 0 can never be a stored letter.
    StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return 0;
    }
    SqlStatement rows(transaction.db, sql);
    rows.Bind(parameter);
    return rows.Next() ? rows.Text(0)[0] : 0;
}

}  // namespace

char DriveOfVolumeGuid(const std::string& guid)
{
    // WINCASE lets an uppercase GUID match, as NewVolumeGuid stores lowercase hex.
    return LetterOf("SELECT letter FROM drives WHERE volume_guid = ?1 COLLATE WINCASE", guid);
}

bool DriveHasLetter(char letter)
{
    // The letter is not upcased here; the table holds only 'A' to 'Z', so a lowercase letter finds
    // nothing.
    return LetterOf("SELECT letter FROM drives WHERE letter = ?1 AND lettered = 1", std::string(1, letter)) != 0;
}

char DriveOfMountedFolder(const std::string& folder)
{
    // Compared by the folder column's collation, WINCASE after step 4.
    return LetterOf("SELECT letter FROM volume_mounts WHERE folder = ?1", folder);
}

bool MountedFolders(char letter, std::vector<std::string>* folders)
{
    StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return false;
    }
    SqlStatement rows(transaction.db, "SELECT folder FROM volume_mounts WHERE letter = ?1 ORDER BY folder");
    // Bound as the one-character string the table stores; results are appended after any entries
    // already in `folders`.
    rows.Bind(std::string(1, letter));
    while (rows.Next()) {
        folders->push_back(rows.Text(0));
    }
    return !rows.Failed();
}

}  // namespace winsim
