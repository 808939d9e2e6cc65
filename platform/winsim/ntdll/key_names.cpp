/*
 * Turns native key names into store rows. A name is split on backslashes into components. An
 * absolute name is anchored at a store root reached through \Registry\Machine or \Registry\User.
 * KeyLookupName then walks child by child, and on meeting a link it restarts from the link's
 * absolute target with the remaining components. KeyFullName goes the other way, climbing parents
 * to rebuild the shown name. KeyCallFails passes that name to NativeCallFails.
 */
#include "key_names.h"

#include "core/case_folding.h"
#include "core/failure_rule_count.h"
#include "key_object.h"
#include "native_call.h"

namespace winsim {

// Name of the value that holds a link key's target.
const WCHAR kSymbolicLinkValue[] = u"SymbolicLinkValue";

namespace {

// The number of links followed in one lookup before it fails with STATUS_OBJECT_NAME_NOT_FOUND.
constexpr int kMaxLinks = 32;

struct RootName {
    const WCHAR* object_name;  // below \Registry
    const WCHAR* row_name;     // the root key's own name in the store
    const WCHAR* shown;        // in a full name
};

// The store roots are rows whose parent is 0, found by their row_name.
const RootName kRoots[] = {
    {u"Machine", u"HKEY_LOCAL_MACHINE", u"\\REGISTRY\\MACHINE"},
    {u"User", u"HKEY_USERS", u"\\REGISTRY\\USER"},
};

bool SameName(const WideString& first, const WCHAR* second)
{
    WideString other(second);
    return CompareNamesIgnoringCase(first.data(), first.size(), other.data(), other.size()) == 0;
}

// Appends the components that follow `start`. An empty component, from a doubled or trailing
// backslash, or one longer than kMaxKeyNameLength fails the whole name. Example:
// "\Registry\Machine" from 1 gives Registry and Machine, while "\" alone gives no components.
NTSTATUS Split(const WideString& name, size_t start, std::vector<WideString>* parts)
{
    if (start >= name.size()) {
        return STATUS_SUCCESS;
    }
    for (;;) {
        size_t end = name.find(u'\\', start);
        WideString part = name.substr(start, end == WideString::npos ? WideString::npos : end - start);
        if (part.empty() || part.size() > kMaxKeyNameLength) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        parts->push_back(part);
        if (end == WideString::npos) {
            return STATUS_SUCCESS;
        }
        start = end + 1;
    }
}

// The root key an absolute name begins at; the components after \Registry\<root> are left in `parts`.
NTSTATUS AbsoluteStart(sqlite3* db, std::vector<WideString>* parts, KeyRow* start)
{
    // At least \Registry\<root> is needed, so "\Registry" alone is not found.
    if (parts->size() < 2 || !SameName((*parts)[0], u"Registry")) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    for (const RootName& root : kRoots) {
        if (SameName((*parts)[1], root.object_name)) {
            // The two leading components are dropped, so the rest is relative to the root row.
            parts->erase(parts->begin(), parts->begin() + 2);
            return KeyRowFindChild(db, 0, root.row_name, start);
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// A link key's target, absolute.
NTSTATUS LinkTarget(sqlite3* db, const KeyRow& link, WideString* target)
{
    ValueRow value;
    NTSTATUS status = ValueRowFind(db, link.id, kSymbolicLinkValue, &value);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    // The data is read as UTF-16: an odd last byte is ignored, and trailing nulls are then
    // stripped.
    target->assign(reinterpret_cast<const WCHAR*>(value.data.data()), value.data.size() / sizeof(WCHAR));
    while (!target->empty() && target->back() == 0) {
        target->pop_back();
    }
    // The target must have type REG_LINK, be non-empty and be absolute; otherwise the link
    // resolves as not found.
    return value.type == REG_LINK && !target->empty() && (*target)[0] == u'\\' ? STATUS_SUCCESS
                                                                                : STATUS_OBJECT_NAME_NOT_FOUND;
}

}  // namespace

NTSTATUS NameOf(const UNICODE_STRING* name, WideString* text)
{
    // A null or zero-length name reads as empty text; for a relative lookup this names the root
    // key itself.
    if (name == nullptr || name->Length == 0) {
        text->clear();
        return STATUS_SUCCESS;
    }
    // An odd byte length cannot hold whole UTF-16 units.
    if (name->Length % sizeof(WCHAR) != 0 || name->Buffer == nullptr) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    text->assign(name->Buffer, name->Length / sizeof(WCHAR));
    return STATUS_SUCCESS;
}

NTSTATUS KeyLookupName(sqlite3* db, const KeyRow* root, const WideString& name, bool open_link, KeyLookup* lookup)
{
    bool absolute = !name.empty() && name[0] == u'\\';
    // Exactly one of a leading backslash or a root key must be given.
    if (absolute == (root != nullptr)) {
        return STATUS_OBJECT_PATH_SYNTAX_BAD;
    }
    std::vector<WideString> parts;
    NTSTATUS status = Split(name, absolute ? 1 : 0, &parts);
    KeyRow current;
    if (status == STATUS_SUCCESS && absolute) {
        status = AbsoluteStart(db, &parts, &current);
    } else if (status == STATUS_SUCCESS) {
        current = *root;
    }
    for (int links = 0; status == STATUS_SUCCESS;) {
        size_t at = 0;
        for (; at < parts.size(); ++at) {
            KeyRow child;
            status = KeyRowFindChild(db, current.id, parts[at], &child);
            // A missing component still returns success: lookup records the deepest existing key
            // and every component not found. CreateMissing needs exactly one of them to remain.
            if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
                lookup->found = false;
                lookup->parent = current;
                lookup->missing.assign(parts.begin() + static_cast<long>(at), parts.end());
                return STATUS_SUCCESS;
            }
            if (status != STATUS_SUCCESS) {
                return status;
            }
            current = child;
            // A link is followed when components come after it, or when it is last and open_link
            // is unset. A final link with open_link set is returned itself.
            if ((current.options & kKeyLink) != 0 && (at + 1 < parts.size() || !open_link)) {
                break;
            }
        }
        if (at == parts.size()) {
            lookup->found = true;
            lookup->key = current;
            return STATUS_SUCCESS;
        }
        // A link: the rest of the name continues at its target.
        WideString target;
        status = ++links > kMaxLinks ? STATUS_OBJECT_NAME_NOT_FOUND : LinkTarget(db, current, &target);
        // The components after the link are appended to the target's. Example: with A linked to
        // \Registry\Machine\B, the name A\C continues as B\C below the machine root.
        std::vector<WideString> rest(parts.begin() + static_cast<long>(at) + 1, parts.end());
        parts.clear();
        if (status == STATUS_SUCCESS && Split(target, 1, &parts) != STATUS_SUCCESS) {
            status = STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (status == STATUS_SUCCESS) {
            status = AbsoluteStart(db, &parts, &current);
        }
        parts.insert(parts.end(), rest.begin(), rest.end());
    }
    return status;
}

NTSTATUS KeyFullName(sqlite3* db, const KeyRow& key, WideString* name)
{
    WideString path;
    KeyRow current = key;
    // Climbs until it reaches a row with parent 0, a store root.
    while (current.parent != 0) {
        path = u"\\" + current.name + path;
        NTSTATUS status = KeyRowRead(db, current.parent, &current);
        if (status != STATUS_SUCCESS) {
            // A parent that vanished during the climb means the key was deleted.
            return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_KEY_DELETED : status;
        }
    }
    for (const RootName& root : kRoots) {
        if (SameName(current.name, root.row_name)) {
            *name = root.shown + path;
            return STATUS_SUCCESS;
        }
    }
    *name = u"\\REGISTRY\\" + current.name + path;
    return STATUS_SUCCESS;
}

bool KeyCallFails(const char* call, HANDLE handle, NTSTATUS* status)
{
    std::string argument;
    KeyObject* key = nullptr;
    // The name is built only when failure rules may exist, which spares other calls the extra
    // transaction. A bad handle or an unreadable row gives an empty argument.
    if (FailureRulesMayExist() && KeyObjectFromHandle(handle, 0, &key) == STATUS_SUCCESS) {
        StoreTransaction transaction;
        KeyRow row;
        WideString name;
        if (transaction.Begin(&kRegistrySchema, false) && KeyObjectRow(transaction.db, key, &row) == STATUS_SUCCESS &&
            KeyFullName(transaction.db, row, &name) == STATUS_SUCCESS) {
            argument = Utf8FromWide(name.c_str(), name.size());
        }
        transaction.Commit();
        ObjectRelease(&key->header);
    }
    return NativeCallFails(call, argument, status);
}

}  // namespace winsim
