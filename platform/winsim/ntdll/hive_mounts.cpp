/*
 * Mounts hive files as keys of the store and writes them back out. HiveLoad reads a file into a
 * HiveKey tree, and Insert copies that tree below a root key, marking only the top key with its
 * file's Windows path. WriteBack does the reverse: Capture walks the stored subtree and
 * HiveFileWrite saves it to the path the hive root carries. HiveFlushOf climbs parents to the
 * nearest marked root. HiveUnload and HivesUnloadAll write a hive back, then delete its tree.
 * HiveSaveKey captures any named key to a Linux path. HiveFileLoaded and HiveFlushOf use the
 * caller's db; the other public calls open their own StoreTransaction.
 */
#include "hive_mounts.h"

#include "core/case_folding.h"
#include "key_names.h"
#include "path_mapping.h"

namespace winsim {
namespace {

// The subtree of a key as a hive, without its volatile keys.
NTSTATUS Capture(sqlite3* db, const KeyRow& key, HiveKey* hive)
{
    // The row, descriptor included, goes into the hive unchanged. A failure at any depth stops the
    // walk and returns that status, leaving `hive` partly filled.
    hive->key = key;
    std::vector<KeyRow> subkeys;
    NTSTATUS status = ValueRowList(db, key.id, &hive->values);
    if (status == STATUS_SUCCESS) {
        status = KeyRowChildren(db, key.id, &subkeys);
    }
    for (size_t i = 0; status == STATUS_SUCCESS && i < subkeys.size(); ++i) {
        // A volatile subkey is left out together with its whole subtree, because the recursion
        // never reaches it.
        if ((subkeys[i].options & kKeyVolatile) == 0) {
            hive->subkeys.emplace_back();
            status = Capture(db, subkeys[i], &hive->subkeys.back());
        }
    }
    return status;
}

// Only the top call passes a non-empty `file`, so only the hive root is marked with its file's
// path; subkeys keep their stored names.
NTSTATUS Insert(sqlite3* db, RegKeyId parent, const HiveKey& hive, const WideString& name, const std::string& file)
{
    KeyRow row = hive.key;
    // The id is reset, and after KeyRowInsert row.id is read back as the new key's id; the values
    // and subkeys below are added under it.
    row.id = 0;
    row.parent = parent;
    row.name = name;
    // Only the link bit is kept from the file's options, so a loaded key is never volatile,
    // whatever the file holds.
    row.options &= kKeyLink;
    NTSTATUS status = KeyRowInsert(db, &row);
    if (status == STATUS_SUCCESS && !file.empty()) {
        status = KeyRowSetHive(db, row.id, file);
    }
    for (size_t i = 0; status == STATUS_SUCCESS && i < hive.values.size(); ++i) {
        status = ValueRowSet(db, row.id, hive.values[i]);
    }
    for (size_t i = 0; status == STATUS_SUCCESS && i < hive.subkeys.size(); ++i) {
        status = Insert(db, row.id, hive.subkeys[i], hive.subkeys[i].key.name, std::string());
    }
    // The file's last write time is set last, after every insert under this key.
    return status == STATUS_SUCCESS ? KeyRowSetLastWrite(db, row.id, row.last_write) : status;
}

// A path that does not map, or does not map to a file location, is STATUS_OBJECT_PATH_NOT_FOUND.
NTSTATUS LinuxPathOf(const std::string& windows_path, MappedPath* mapped)
{
    if (!MapPath(windows_path, mapped) || mapped->kind != PathKind::kFile) {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

// Maps the root's stored Windows path again on each write. Nothing is written when mapping or
// capture fails.
NTSTATUS WriteBack(sqlite3* db, const KeyRow& root)
{
    MappedPath mapped;
    HiveKey hive;
    NTSTATUS status = LinuxPathOf(root.hive, &mapped);
    if (status == STATUS_SUCCESS) {
        status = Capture(db, root, &hive);
    }
    return status == STATUS_SUCCESS ? HiveFileWrite(mapped.linux_path, hive) : status;
}

// Links are followed. KeyLookupName reports a missing key as success with found false, so that
// case is turned into STATUS_OBJECT_NAME_NOT_FOUND here.
NTSTATUS FindRoot(sqlite3* db, const WideString& root_name, KeyRow* root)
{
    KeyLookup lookup;
    NTSTATUS status = KeyLookupName(db, nullptr, root_name, false, &lookup);
    if (status == STATUS_SUCCESS) {
        *root = lookup.key;
    }
    return status == STATUS_SUCCESS && !lookup.found ? STATUS_OBJECT_NAME_NOT_FOUND : status;
}

// Commits only after success. A failing status returns with the transaction left uncommitted.
NTSTATUS Finish(StoreTransaction* transaction, NTSTATUS status)
{
    return status == STATUS_SUCCESS && !transaction->Commit() ? STATUS_REGISTRY_IO_FAILED : status;
}

}  // namespace

// Paths are compared without case. *loaded is set even when listing fails, from whatever rows came
// back.
NTSTATUS HiveFileLoaded(sqlite3* db, const std::string& windows_path, bool* loaded)
{
    std::vector<KeyRow> roots;
    NTSTATUS status = KeyRowHiveRoots(db, &roots);
    *loaded = false;
    for (const KeyRow& root : roots) {
        *loaded = *loaded || SameNameIgnoringCase(root.hive, windows_path);
    }
    return status;
}

NTSTATUS HiveLoad(const WideString& root_name, const WideString& name, const std::string& windows_path)
{
    // The name becomes exactly one key below the root, so it must be a single valid component.
    if (name.empty() || name.size() > kMaxKeyNameLength || name.find(u'\\') != WideString::npos) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    KeyRow root;
    KeyRow existing;
    MappedPath mapped;
    bool loaded = false;
    HiveKey hive;
    NTSTATUS status = FindRoot(transaction.db, root_name, &root);
    if (status == STATUS_SUCCESS) {
        status = KeyRowFindChild(transaction.db, root.id, name, &existing);
        // An existing key is a collision, and only "not found" lets the load go on; any other
        // error passes through.
        status = status == STATUS_SUCCESS ? STATUS_OBJECT_NAME_COLLISION
                                          : status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
    }
    if (status == STATUS_SUCCESS) {
        status = LinuxPathOf(windows_path, &mapped);
    }
    if (status == STATUS_SUCCESS) {
        // mapped.windows is both checked here and stored on the root by Insert, so the check and
        // the stored path use one form.
        status = HiveFileLoaded(transaction.db, mapped.windows, &loaded);
    }
    if (status == STATUS_SUCCESS && loaded) {
        status = STATUS_SHARING_VIOLATION;
    }
    bool created = false;
    if (status == STATUS_SUCCESS) {
        status = HiveFileRead(mapped.linux_path, &hive);
        // A missing file gives a new, empty hive: `hive` stays default, so Insert makes a bare
        // key, but only if the folder exists.
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
            created = true;
            status = mapped.parent_exists ? STATUS_SUCCESS : STATUS_OBJECT_PATH_NOT_FOUND;
        }
    }
    if (status == STATUS_SUCCESS) {
        status = Insert(transaction.db, root.id, hive, name, mapped.windows);
    }
    if (status == STATUS_SUCCESS && created) {  // a new hive's file is made at once
        // Insert does not hand back the new root, so it is looked up again by name before its file
        // is written.
        status = KeyRowFindChild(transaction.db, root.id, name, &existing);
        status = status == STATUS_SUCCESS ? WriteBack(transaction.db, existing) : status;
    }
    return Finish(&transaction, status);
}

NTSTATUS HiveUnload(const WideString& root_name, const WideString& name)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    KeyRow root;
    KeyRow hive;
    NTSTATUS status = FindRoot(transaction.db, root_name, &root);
    if (status == STATUS_SUCCESS) {
        status = KeyRowFindChild(transaction.db, root.id, name, &hive);
    }
    // Only a key that carries a hive path is a hive root; an ordinary child of the root is
    // refused.
    if (status == STATUS_SUCCESS && hive.hive.empty()) {
        status = STATUS_INVALID_PARAMETER;
    }
    if (status == STATUS_SUCCESS) {
        // The file is written before the keys are deleted. If writing fails, the keys stay and
        // nothing is committed.
        status = WriteBack(transaction.db, hive);
    }
    if (status == STATUS_SUCCESS) {
        status = KeyRowDeleteTree(transaction.db, hive.id);
    }
    return Finish(&transaction, status);
}

NTSTATUS HiveFlushOf(sqlite3* db, const KeyRow& key)
{
    KeyRow current = key;
    NTSTATUS status = STATUS_SUCCESS;
    // Climbs until it reaches a key with a hive path or a top-level key. Example: a key three
    // levels under a hive root reads three parents, then writes that root's whole hive.
    while (status == STATUS_SUCCESS && current.hive.empty() && current.parent != 0) {
        status = KeyRowRead(db, current.parent, &current);
    }
    // A key under no hive ends at a top-level key with an empty path and succeeds without writing
    // anything.
    return status != STATUS_SUCCESS || current.hive.empty() ? status : WriteBack(db, current);
}

NTSTATUS HiveSaveKey(const WideString& native_name, const std::string& path)
{
    StoreTransaction transaction;
    // A non-writing transaction. It is committed whether or not capture succeeded, and the file is
    // written after it.
    if (!transaction.Begin(&kRegistrySchema, false)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    KeyRow key;
    HiveKey hive;
    NTSTATUS status = FindRoot(transaction.db, native_name, &key);
    if (status == STATUS_SUCCESS) {
        status = Capture(transaction.db, key, &hive);
    }
    transaction.Commit();
    return status == STATUS_SUCCESS ? HiveFileWrite(path, hive) : status;
}

NTSTATUS HivesUnloadAll()
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    std::vector<KeyRow> roots;
    NTSTATUS status = KeyRowHiveRoots(transaction.db, &roots);
    // A failing delete stops the loop, and Finish then skips the commit.
    for (size_t i = 0; status == STATUS_SUCCESS && i < roots.size(); ++i) {
        NTSTATUS written = WriteBack(transaction.db, roots[i]);  // a hive that cannot be written is dropped all the same
        (void)written;
        status = KeyRowDeleteTree(transaction.db, roots[i].id);
    }
    return Finish(&transaction, status);
}

}  // namespace winsim
