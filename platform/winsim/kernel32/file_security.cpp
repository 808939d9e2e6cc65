/*
 * Keeps a security descriptor for every file and folder of the simulated drives in the store's
 * file_security table, and answers access checks from those descriptors. Reads go through
 * ReadEntry. It fetches the entry's row and its folder's row in one short transaction. When either
 * is missing, it falls back to ReadChain, which walks down from the drive root and stores derived
 * descriptors for entries found on disk without a row. Creating, moving, deleting and rewriting
 * security each run in their own store transaction. They upsert rows, or re-key them by path
 * prefix, because every key below a folder KEY sorts from "KEY\" up to just before "KEY]".
 * Adoption and propagation walk the Linux folder tree top down, deriving each missing descriptor
 * from its folder's.
 */
#include "file_security.h"

#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_paths.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "ntdll/access_check.h"
#include "ntdll/object_security.h"
#include "ntdll/sid_bytes.h"
#include "ntdll/token_object.h"


#include <ctype.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace winsim {

// Maps the generic rights onto the file rights; every access check, inheritance and reinheritance
// in this file uses it.
const GENERIC_MAPPING kFileGenericMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                             FILE_ALL_ACCESS};

namespace {

// Declared ahead because kFileSecurityStepCode needs its address before its body appears.
bool AdoptEveryDrive(sqlite3* db);

// Steps by index: 0 makes the table, 1 has no SQL and runs AdoptEveryDrive from
// kFileSecurityStepCode, 2 rebuilds the table WITHOUT ROWID and copies the rows across.
const char* const kFileSecuritySteps[] = {
    "CREATE TABLE file_security ("
    "  path TEXT PRIMARY KEY,"         // full Windows path in upper case: C:\, C:\DIR\NAME
    "  descriptor BLOB NOT NULL);",   // self-relative
    // 2: every entry keeps its descriptor; what is on the drives without a row is adopted (its code).
    "",
    // 3: the rows in one B-tree, so that the row of a new entry writes one page.
    "CREATE TABLE file_security_3 ("
    "  path TEXT PRIMARY KEY,"
    "  descriptor BLOB NOT NULL) WITHOUT ROWID;"
    "INSERT INTO file_security_3 SELECT path, descriptor FROM file_security;"
    "DROP TABLE file_security;"
    "ALTER TABLE file_security_3 RENAME TO file_security;",
};

// Lines up with kFileSecuritySteps by index; null means the step is SQL only.
bool (*const kFileSecurityStepCode[])(sqlite3*) = {nullptr, AdoptEveryDrive, nullptr};

}  // namespace

// The step count comes from the array size, so a new step needs an entry in both arrays.
extern const SchemaPart kFileSecuritySchema = {
    "file_security", kFileSecuritySteps,
    static_cast<int>(sizeof kFileSecuritySteps / sizeof kFileSecuritySteps[0]), kFileSecurityStepCode};

namespace {

// Key to self-relative descriptor bytes. It is ordered, and a key read twice keeps its last blob.
typedef std::map<std::string, std::vector<BYTE>> Rows;

// Built once on first call and shared by every caller.
const SecurityDescriptorRecord& DefaultRootDescriptor()
{
    static const SecurityDescriptorRecord root = [] {
        // Entries with these flags pass down to both files and folders below.
        constexpr BYTE kEverywhere = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        std::vector<BYTE> authenticated_users = SidBytes(5, {11});
        SecurityDescriptorRecord record;
        record.control = SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
        record.owner = AdministratorsSid();
        record.group = LocalSystemSid();
        record.dacl = AclBytes({
            AllowAce(kEverywhere, FILE_ALL_ACCESS, AdministratorsSid()),
            AllowAce(kEverywhere, FILE_ALL_ACCESS, LocalSystemSid()),
            AllowAce(kEverywhere, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, UsersSid()),
            AllowAce(kEverywhere | INHERIT_ONLY_ACE, DELETE | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ,
                  authenticated_users),
            AllowAce(0, FILE_ADD_SUBDIRECTORY, authenticated_users),
        });
        return record;
    }();
    return root;
}

// What an entry made without a creator gets from its folder: the folder's owner and group stand for the creator's.
SecurityDescriptorRecord Derive(const SecurityDescriptorRecord& parent, bool container)
{
    // Built once. It is handed to DescriptorPassedDown with every call and stands in for a folder
    // that passes no DACL entries down.
    static const std::vector<BYTE> fallback_dacl = AclBytes(
        {AllowAce(0, FILE_ALL_ACCESS, AdministratorsSid()), AllowAce(0, FILE_ALL_ACCESS, LocalSystemSid())});
    return DescriptorPassedDown(parent, container, fallback_dacl, kFileGenericMapping);
}

// The key of an entry: its full path without a trailing separator (but for a root), in upper case.
std::string EntryKey(const std::string& windows)
{
    // Trailing separators are stripped only beyond the three characters of a root: "C:\DIR\\"
    // becomes "C:\DIR", while "C:\" stays as it is.
    std::string path = windows;
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    return UpperCaseName(path);
}

std::string ChildKey(const std::string& folder, const std::string& name)
{
    // Adds a separator only when the folder lacks one. "C:\" with "a" gives "C:\A", "C:\DIR" gives
    // "C:\DIR\A", and the empty folder used for the drive list gives just "A".
    return folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + UpperCaseName(name);
}

// The keys from the drive root down to the key itself.
std::vector<std::string> KeyChain(const std::string& key)
{
    // Starts with the three-character root. For "C:\A\B" the loop adds "C:\A", then finds no
    // further separator, so substr to npos yields "C:\A\B" itself and the loop stops. A root key
    // stops at once.
    std::vector<std::string> chain = {key.substr(0, 3)};
    for (size_t at = key.find('\\', 3); chain.back() != key; at = key.find('\\', at + 1)) {
        chain.push_back(key.substr(0, at));
    }
    return chain;
}

// The bounds of the keys below a key: [low, high).
void SubtreeBounds(const std::string& key, std::string* low, std::string* high)
{
    *low = key.back() == '\\' ? key : key + "\\";
    *high = low->substr(0, low->size() - 1) + "]";
}

// False when the stored bytes do not parse as a descriptor.
bool Decode(const std::vector<BYTE>& bytes, SecurityDescriptorRecord* record)
{
    return ReadDescriptor(bytes.data(), bytes.size(), record);
}

// Binds the parameters in order to ?1, ?2, and so on. Rows read before a failing step stay in
// `rows`, so callers rely only on the returned flag.
bool ReadRows(sqlite3* db, const char* sql, const std::vector<std::string>& parameters, Rows* rows)
{
    SqlStatement statement(db, sql);
    for (const std::string& parameter : parameters) {
        statement.Bind(parameter);
    }
    while (statement.Next()) {
        (*rows)[statement.Text(0)] = statement.Blob(1);
    }
    return !statement.Failed();
}

// Builds "IN (?1, ?2, ?3)" for three keys, so ReadRows binds each key to its own placeholder.
bool ReadKeys(sqlite3* db, const std::vector<std::string>& keys, Rows* rows)
{
    std::string sql = "SELECT path, descriptor FROM file_security WHERE path IN (";
    for (size_t i = 0; i < keys.size(); ++i) {
        sql += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    }
    return ReadRows(db, (sql + ")").c_str(), keys, rows);
}

// The rows of a key and of every key below it.
bool ReadSubtree(sqlite3* db, const std::string& key, Rows* rows)
{
    std::string low;
    std::string high;
    SubtreeBounds(key, &low, &high);
    return ReadRows(db, "SELECT path, descriptor FROM file_security WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                    {key, low, high}, rows);
}

// An upsert, so the same call both adopts a new path and replaces the descriptor of a stored one.
bool PutRow(sqlite3* db, const std::string& key, const SecurityDescriptorRecord& descriptor)
{
    std::vector<BYTE> bytes = SelfRelativeBytes(descriptor);
    return SqlStatement(db,
                        "INSERT INTO file_security (path, descriptor) VALUES (?1, ?2) "
                        "ON CONFLICT (path) DO UPDATE SET descriptor = excluded.descriptor")
        .Bind(key)
        .BindBlob(bytes.data(), bytes.size())
        .Run();
}

// Same bounds as ReadSubtree, so the row of the key and every row below it go together.
bool DropSubtree(sqlite3* db, const std::string& key)
{
    std::string low;
    std::string high;
    SubtreeBounds(key, &low, &high);
    return StoreExec(db, "DELETE FROM file_security WHERE path = ?1 OR (path >= ?2 AND path < ?3)",
                     {key.c_str(), low.c_str(), high.c_str()});
}

// Uses stat, which follows links: a link to a folder counts as a folder.
bool IsFolder(const std::string& linux_path)
{
    struct stat info;
    return stat(linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses lstat, so a link whose target is gone still exists.
bool Exists(const std::string& linux_path)
{
    struct stat info;
    return lstat(linux_path.c_str(), &info) == 0;
}

// An entry of a folder on a drive.
struct FolderEntry {
    std::string key;
    std::string linux_path;
    // Decides whether the entry is derived as a container.
    bool container;  // a folder, or a link to one
    // False for links, so recursion never follows a link out of the tree or around a loop.
    bool descend;    // a folder itself, not a link: its entries are below it
};

// The entries of a folder, in no particular order; false when it cannot be listed.
bool ListFolder(const std::string& key, const std::string& linux_path, std::vector<FolderEntry>* entries)
{
    // Returns false only when the folder cannot be opened. Entries whose lstat fails are still
    // listed, as non-links.
    DIR* folder = opendir(linux_path.c_str());
    if (folder == nullptr) {
        return false;
    }
    for (struct dirent* entry; (entry = readdir(folder)) != nullptr;) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string path = linux_path + "/" + name;
        struct stat info;
        bool link = lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        bool container = IsFolder(path);
        // The key is built from the folder's key, upper-cased; the Linux path keeps the name as it
        // is on disk.
        entries->push_back({ChildKey(key, name), path, container, container && !link});
    }
    closedir(folder);
    return true;
}

// The stored descriptor of a key; without a row, what `folder` passes down to it (null: a drive root's default).
// False when the row does not read.
bool StoredOr(const Rows& rows, const std::string& key, const SecurityDescriptorRecord* folder, bool container,
              SecurityDescriptorRecord* descriptor, bool* stored)
{
    // Decides whether a row exists, before any derivation. A row that fails to decode counts as
    // stored, but the function then returns false.
    auto row = rows.find(key);
    *stored = row != rows.end();
    if (!*stored) {
        *descriptor = folder != nullptr ? Derive(*folder, container) : DefaultRootDescriptor();
        return true;
    }
    if (!Decode(row->second, descriptor)) {
        LogDiagnostic("file security: the descriptor of %s does not read", key.c_str());
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    return true;
}

// Adopts the entries below a folder (`folder` its descriptor) that have no row in `rows`: its own entries, or with
// `deep` everything below it, top down.
bool AdoptBelow(sqlite3* db, const std::string& key, const std::string& linux_path,
                const SecurityDescriptorRecord& folder, bool deep, const Rows& rows)
{
    // `rows` was read once by the caller and is not updated as rows are put. Each entry is visited
    // only once, so it never needs to be.
    std::vector<FolderEntry> entries;
    if (!ListFolder(key, linux_path, &entries)) {
        return true;  // a folder that cannot be listed has nothing to adopt
    }
    for (const FolderEntry& entry : entries) {
        SecurityDescriptorRecord descriptor;
        bool stored = false;
        if (!StoredOr(rows, entry.key, &folder, entry.container, &descriptor, &stored) ||
            (!stored && !PutRow(db, entry.key, descriptor)) ||
            (deep && entry.descend && !AdoptBelow(db, entry.key, entry.linux_path, descriptor, true, rows))) {
            return false;
        }
    }
    return true;
}

// Adopts what drive `letter` holds without a row, its root with the default descriptor.
bool AdoptDrive(sqlite3* db, char letter, const std::string& linux_path)
{
    // A drive key is the letter, a colon and a separator, matching KeyChain's three-character
    // root.
    std::string root = std::string(1, letter) + ":\\";
    Rows rows;
    SecurityDescriptorRecord descriptor;
    bool stored = false;
    // Reads the whole drive subtree in one query. The root gets a row first, and its descriptor
    // then seeds the deep walk.
    return ReadSubtree(db, root, &rows) && StoredOr(rows, root, nullptr, true, &descriptor, &stored) &&
           (stored || PutRow(db, root, descriptor)) && AdoptBelow(db, root, linux_path, descriptor, true, rows);
}

// Every drive folder of the machine: <root>/drives/<LETTER>.
bool AdoptEveryDrive(sqlite3* db)
{
    std::string root;
    if (!MachineRoot(&root)) {
        return true;  // a store without a machine folder holds no drives
    }
    std::vector<FolderEntry> drives;
    // The result is ignored: a missing or unreadable drives folder leaves the list empty, and the
    // loop adopts nothing.
    ListFolder("", root + "/drives", &drives);
    for (const FolderEntry& drive : drives) {
        std::string name = drive.linux_path.substr(drive.linux_path.rfind('/') + 1);
        // Only real folders with a one-letter upper-case name count as drives; links and other
        // names are skipped.
        if (drive.descend && name.size() == 1 && isupper(static_cast<unsigned char>(name[0])) &&
            !AdoptDrive(db, name[0], drive.linux_path)) {
            return false;
        }
    }
    return true;
}

// The descriptors of an entry's chain from the drive root down, adopting the entries that exist without a row
// (`note`: each in the log). Sets `own` and `parent` of `security`.
bool ReadChain(const MappedPath& mapped, bool note, ObjectSecurity* security)
{
    // For "C:\A\B" the chain is "C:\", "C:\A", "C:\A\B".
    std::vector<std::string> chain = KeyChain(security->key);
    std::string linux_path;
    if (!MachineDrivePath(mapped.drive, &linux_path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // `at` marks the end of the drive folder inside mapped.linux_path. Each later level moves it
    // to the next '/', so the Linux prefix at each step names the same level as chain[level].
    size_t at = linux_path.size();
    StoreTransaction transaction;
    Rows rows;
    // A writing transaction, since entries without a row may be stored here.
    if (!transaction.Begin(&kFileSecuritySchema) || !ReadKeys(transaction.db, chain, &rows)) {
        return false;
    }
    SecurityDescriptorRecord current;
    for (size_t level = 0; level < chain.size(); ++level) {
        bool last = level + 1 == chain.size();
        if (level > 0) {
            at = mapped.linux_path.find('/', at + 1);
            // The previous level's descriptor becomes the folder of this level. After the loop,
            // `parent` holds the last entry's folder.
            security->parent = current;
        }
        std::string path = mapped.linux_path.substr(0, at);
        bool stored = false;
        // Every level above the last is derived as a container; only the last uses the entry's own
        // flag.
        if (!StoredOr(rows, chain[level], level > 0 ? &security->parent : nullptr, !last || security->container,
                      &current, &stored)) {
            return false;
        }
        // Only entries present on disk get a row. A path that does not exist yet keeps its derived
        // descriptor in memory only.
        if (!stored && Exists(path)) {
            if (!PutRow(transaction.db, chain[level], current)) {
                return false;
            }
            if (note) {
                LogDiagnostic("file security: %s was put on the drive from outside the machine: it takes %s",
                              chain[level].c_str(),
                              level > 0 ? ("what " + chain[level - 1] + " passes down").c_str()
                                        : "the default of a drive root");
            }
        }
    }
    security->own = current;
    return transaction.Commit();
}

bool ReadEntry(const MappedPath& mapped, bool folder, bool note, ObjectSecurity* security)
{
    security->key = EntryKey(mapped.windows);
    // An existing entry is judged by disk, with a link to a folder counted as a container; a
    // planned one takes the caller's `folder`.
    security->container = mapped.exists ? IsFolder(mapped.linux_path) : folder;
    security->has_parent = security->key.size() > 3;
    std::vector<std::string> keys = {security->key};
    // std::max keeps the root's separator. For "C:\F", rfind gives 2, so the parent key is "C:\";
    // for "C:\DIR\F" it is "C:\DIR". Roots have no parent, and this value is then unused.
    std::string parent_key = security->key.substr(0, std::max<size_t>(security->key.rfind('\\'), 3));
    if (security->has_parent) {
        keys.push_back(parent_key);
    }
    Rows rows;
    {
        StoreTransaction transaction;
        if (!transaction.Begin(&kFileSecuritySchema, false) || !ReadKeys(transaction.db, keys, &rows) ||
            !transaction.Commit()) {
            return false;
        }
    }
    bool own_stored = rows.count(security->key) != 0;
    // The fast path is only possible when every row it needs exists. Otherwise the chain walk
    // adopts what is on disk and fills the result itself.
    if ((!own_stored && mapped.exists) || (security->has_parent && rows.count(parent_key) == 0)) {
        return ReadChain(mapped, note, security);
    }
    bool stored = false;
    // On the fast path the parent row exists, so its null fallback is never used for a non-root
    // entry. An own entry without a row here does not exist yet, and derives from the parent.
    return (!security->has_parent || StoredOr(rows, parent_key, nullptr, true, &security->parent, &stored)) &&
           StoredOr(rows, security->key, security->has_parent ? &security->parent : nullptr, security->container,
                    &security->own, &stored);
}

// The entries below `key` renew their inherited entries from their folders, top down: `before` is the folder's
// descriptor before the change (what an entry without a row is adopted with), `after` the one it has now.
bool PropagateBelow(sqlite3* db, const std::string& key, const std::string& linux_path,
                    const SecurityDescriptorRecord& before, const SecurityDescriptorRecord& after, const Rows& rows)
{
    std::vector<FolderEntry> entries;
    if (!ListFolder(key, linux_path, &entries)) {
        return true;
    }
    for (const FolderEntry& entry : entries) {
        SecurityDescriptorRecord old_descriptor;
        bool stored = false;
        // An entry without a row derives from the folder's old descriptor: what it had effectively
        // inherited before the change.
        if (!StoredOr(rows, entry.key, &before, entry.container, &old_descriptor, &stored)) {
            return false;
        }
        SecurityDescriptorRecord new_descriptor = old_descriptor;
        // Reinherit starts from the entry's old descriptor and the folder's new one. Every entry
        // gets a row afterwards, changed or not.
        Reinherit(after, entry.container, kFileGenericMapping, &new_descriptor);
        if (!PutRow(db, entry.key, new_descriptor) ||
            (entry.descend &&
             !PropagateBelow(db, entry.key, entry.linux_path, old_descriptor, new_descriptor, rows))) {
            return false;
        }
    }
    return true;
}

bool AdoptDrivesOfMachine(std::string* error)
{
    StoreTransaction transaction;
    // All drives are adopted in one transaction, so a failure commits none of them.
    if (transaction.Begin(&kFileSecuritySchema) && AdoptEveryDrive(transaction.db) && transaction.Commit()) {
        return true;
    }
    *error = "the files on the machine's drives cannot be given their security: " + ErrorText(GetLastError());
    return false;
}

}  // namespace

bool FileSecurityRead(const MappedPath& mapped, bool folder, ObjectSecurity* security)
{
    // Reading notes each adoption in the log.
    return ReadEntry(mapped, folder, true, security);
}

bool FileSecurityAdopt(const MappedPath& mapped)
{
    ObjectSecurity security;
    // The folder flag does not matter here, since the adopted entry exists and is judged by disk.
    return ReadEntry(mapped, false, false, &security);
}

bool FileSecurityAdoptDrives(std::string* error)
{
    return AdoptDrivesOfMachine(error);
}
bool FileCheckAccess(const ObjectSecurity& security, ACCESS_MASK desired, DWORD options)
{
    // Asking for no rights succeeds without reading the token.
    if (desired == 0) {
        return true;
    }
    TokenContents token = ProcessTokenContents();
    std::vector<BYTE> own = SelfRelativeBytes(security.own);
    ACCESS_MASK granted = 0;
    // On failure the last error is kept and restored at the end, so the fallback's own errors
    // never replace it.
    if (AccessCheckDescriptor(own.data(), token, desired, kFileGenericMapping, options, &granted)) {
        return true;
    }
    DWORD error = GetLastError();
    // Generic rights are mapped first, so GENERIC_ALL also counts as asking for DELETE.
    ACCESS_MASK wanted = MapGenericRights(desired, kFileGenericMapping);
    if (error == ERROR_ACCESS_DENIED && (wanted & DELETE) != 0 && (wanted & MAXIMUM_ALLOWED) == 0 &&
        security.has_parent) {
        std::vector<BYTE> parent = SelfRelativeBytes(security.parent);
        // When DELETE comes from the folder's FILE_DELETE_CHILD, the entry itself must still grant
        // the remaining rights.
        ACCESS_MASK rest = wanted & ~static_cast<ACCESS_MASK>(DELETE);
        if (AccessCheckDescriptor(parent.data(), token, FILE_DELETE_CHILD, kFileGenericMapping, options, &granted) &&
            (rest == 0 || AccessCheckDescriptor(own.data(), token, rest, kFileGenericMapping, options, &granted))) {
            return true;
        }
    }
    SetLastError(error);
    return false;
}

bool FileAccessAllowed(const MappedPath& mapped, ACCESS_MASK desired, DWORD options)
{
    ObjectSecurity security;
    return FileSecurityRead(mapped, false, &security) && FileCheckAccess(security, desired, options);
}

bool FileCheckCreate(const ObjectSecurity& security, const SECURITY_ATTRIBUTES* attributes)
{
    SecurityDescriptorRecord creator;
    if (attributes != nullptr && attributes->lpSecurityDescriptor != nullptr &&
        !ReadDescriptor(attributes->lpSecurityDescriptor, SIZE_MAX, &creator)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    if (!security.has_parent) {
        return true;
    }
    // The folder is checked as an entry without a folder of its own, so the DELETE fallback in
    // FileCheckAccess cannot apply to it.
    ObjectSecurity folder = security;
    folder.own = security.parent;
    folder.has_parent = false;
    return FileCheckAccess(folder, security.container ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE, 0);
}

bool FileCreationBegin(StoreTransaction* transaction)
{
    return transaction->Begin(&kFileSecuritySchema);
}

bool FileSecurityAssign(const ObjectSecurity& security, const SECURITY_ATTRIBUTES* attributes)
{
    SecurityDescriptorRecord creator;
    bool given = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr;
    // The creator's descriptor is read with no size bound, and a bad one fails with
    // ERROR_INVALID_SECURITY_DESCR before anything is written.
    if (given && !ReadDescriptor(attributes->lpSecurityDescriptor, SIZE_MAX, &creator)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    SecurityDescriptorRecord descriptor =
        NewObjectDescriptor(security.has_parent ? &security.parent : nullptr, given ? &creator : nullptr,
                            security.container, ProcessTokenContents(), kFileGenericMapping);
    StoreTransaction transaction;
    return transaction.Begin(&kFileSecuritySchema) && PutRow(transaction.db, security.key, descriptor) &&
           transaction.Commit();
}

bool FileSecurityMove(const ObjectSecurity& from, const ObjectSecurity& to)
{
    if (from.key == to.key) {
        return true;
    }
    std::string low;
    std::string high;
    SubtreeBounds(from.key, &low, &high);
    // SQLite's substr counts from 1, so this keeps the part after the old key. Moving "C:\A" to
    // "C:\B\A" turns "C:\A\X" into "C:\B\A" followed by "\X".
    std::string cut = std::to_string(from.key.size() + 1);
    StoreTransaction transaction;
    // The destination subtree is dropped first, so the re-keyed rows cannot collide with rows left
    // there. The old key's own row is then replaced by one at the new key holding from.own.
    return transaction.Begin(&kFileSecuritySchema) && DropSubtree(transaction.db, to.key) &&
           StoreExec(transaction.db,
                     "UPDATE file_security SET path = ?1 || substr(path, ?2) WHERE path >= ?3 AND path < ?4",
                     {to.key.c_str(), cut.c_str(), low.c_str(), high.c_str()}) &&
           StoreExec(transaction.db, "DELETE FROM file_security WHERE path = ?1", {from.key.c_str()}) &&
           PutRow(transaction.db, to.key, from.own) && transaction.Commit();
}

bool FileSecurityDrop(const ObjectSecurity& security)
{
    StoreTransaction transaction;
    return transaction.Begin(&kFileSecuritySchema) && DropSubtree(transaction.db, security.key) &&
           transaction.Commit();
}

bool FileSecurityWrite(const ObjectSecurity& security, const SecurityDescriptorRecord& descriptor, bool propagate)
{
    MappedPath mapped;
    struct stat info;
    // Entries below are handled only for a real folder on disk, found through lstat. A link to a
    // folder gets its new descriptor, but nothing behind it changes.
    bool below = security.container && MapPath("\\\\?\\" + security.key, &mapped) && mapped.exists &&
                 lstat(mapped.linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    StoreTransaction transaction;
    Rows rows;
    if (!transaction.Begin(&kFileSecuritySchema) || (below && !ReadSubtree(transaction.db, security.key, &rows))) {
        return false;
    }
    // The entries below keep what they had: those without a row take what the folder passed down until now.
    bool kept = !below || (propagate ? PropagateBelow(transaction.db, security.key, mapped.linux_path, security.own,
                                                      descriptor, rows)
                                     : AdoptBelow(transaction.db, security.key, mapped.linux_path, security.own, false,
                                                  rows));
    // The folder's own row is written last, in the same transaction, so the entries below and the
    // folder are committed together or not at all.
    return kept && PutRow(transaction.db, security.key, descriptor) && transaction.Commit();
}

}  // namespace winsim
