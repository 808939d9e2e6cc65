// CreateEnvironmentBlock and DestroyEnvironmentBlock: the machine environment (the Environment key of the Session
// Manager) and the variables of the token's user, in one UTF-16 block sorted by name without case.
#include <windows.h>
#include <userenv.h>

#include "advapi32/accounts.h"
#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "kernel32/machine_environment.h"
#include "ntdll/registry_store.h"
#include "ntdll/token_object.h"

#include <string.h>

#include <algorithm>
#include <map>

// The process's own environment, read only when bInherit asks for it.
extern char** environ;

namespace winsim {
namespace {

// Orders and matches names without case, so a map keyed with it keeps one entry for Path and PATH,
// and a later assignment to either replaces the earlier value.
struct NameOrder {
    bool operator()(const std::string& first, const std::string& second) const
    {
        return CompareUtf8NamesIgnoringCase(first.data(), first.size(), second.data(), second.size()) < 0;
    }
};

using Variables = std::map<std::string, std::string, NameOrder>;

// Adds each string value of the machine's Environment key, replacing inherited variables of the
// same name. REG_EXPAND_SZ values are taken as written, without expanding. Returns false when the
// store, the key or its values cannot be read.
bool MachineVariables(Variables* variables)
{
    StoreTransaction transaction;
    RegKeyId key = 0;
    std::vector<RegValue> values;
    if (!transaction.Begin(&kRegistrySchema, false) ||
        RegStoreOpenKey(transaction.db, WideFromUtf8(kEnvironmentKey), &key) != ERROR_SUCCESS ||
        RegStoreValues(transaction.db, key, &values) != ERROR_SUCCESS) {
        return false;
    }
    for (const RegValue& value : values) {
        // A value needs at least one WCHAR of data; other types and shorter strings are skipped.
        if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && value.data.size() >= sizeof(WCHAR)) {
            // The data may end in its terminator. Converting through c_str() stops at the first
            // null, so the terminator is dropped.
            WideString text(reinterpret_cast<const WCHAR*>(value.data.data()), value.data.size() / sizeof(WCHAR));
            (*variables)[Utf8FromWide(value.name.c_str())] = Utf8FromWide(text.c_str());
        }
    }
    return true;
}

// The user of the token, among the machine's accounts; ERROR_NO_SUCH_USER for another account (LocalSystem).
DWORD UserOfToken(const TokenContents& token, UserAccount* user)
{
    StoreTransaction transaction;
    std::vector<UserAccount> users;
    // Fails with the store's error when the accounts cannot be listed.
    DWORD result = AccountsBegin(&transaction, false) ? UserList(transaction.db, &users) : GetLastError();
    if (result != ERROR_SUCCESS) {
        return result;
    }
    for (const UserAccount& candidate : users) {
        std::vector<BYTE> sid;
        // Accounts whose SID cannot be built are skipped, and the match is byte for byte.
        if (UserSid(candidate, &sid) && sid == token.user) {
            *user = candidate;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NO_SUCH_USER;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit)
{
    if (FailureInjected("CreateEnvironmentBlock")) {
        return FALSE;
    }
    if (lpEnvironment == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Variables variables;
    // Inherited variables go in first, so the machine and user values set later replace them.
    // Entries without '=' and names starting with WINSIM_ are left out.
    if (bInherit) {
        for (char** at = environ; *at != nullptr; ++at) {
            const char* equals = strchr(*at, '=');
            if (equals != nullptr && strncmp(*at, "WINSIM_", 7) != 0) {
                variables[std::string(*at, static_cast<size_t>(equals - *at))] = equals + 1;
            }
        }
    }
    MachineVariables(&variables);  // a machine without the key has no machine variables
    // A null token gives only the inherited and machine variables.
    if (hToken != nullptr) {
        TokenContents token;
        UserAccount user;
        if (!TokenQuery(hToken, TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
            return FALSE;
        }
        // A token whose account is not on the machine gets no user variables. With the profile
        // C:\Users\guest, HOMEDRIVE is C: and HOMEPATH is \Users\guest.
        if (UserOfToken(token, &user) == ERROR_SUCCESS) {
            variables["USERNAME"] = user.name;
            variables["USERPROFILE"] = user.profile;
            variables["HOMEDRIVE"] = user.profile.substr(0, 2);
            variables["HOMEPATH"] = user.profile.substr(2);
        }
    }
    // Each variable becomes name=value followed by a null, in the map's case-free name order, and
    // one more null ends the block.
    WideString block;
    for (const auto& [name, value] : variables) {
        block += WideFromUtf8(name + "=" + value);
        block.push_back(0);
    }
    block.push_back(0);
    // The caller frees the copy with DestroyEnvironmentBlock, which passes it to LocalFree.
    void* copy = LocalAlloc(LMEM_FIXED, block.size() * sizeof(WCHAR));
    if (copy == nullptr) {
        return FALSE;
    }
    memcpy(copy, block.data(), block.size() * sizeof(WCHAR));
    *lpEnvironment = copy;
    return TRUE;
}

extern "C" BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment)
{
    // Always returns TRUE, whatever LocalFree reports.
    LocalFree(lpEnvironment);
    return TRUE;
}
