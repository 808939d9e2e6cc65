// Token objects and the token of this process.
#include "token_object.h"

#include "core/diagnostics.h"
#include "core/machine_paths.h"
#include "machine_sid.h"
#include "sid_bytes.h"
#include "token_builder.h"
#include "token_serialization.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace winsim {
namespace {

constexpr DWORD kBuiltinAdministratorRid = 500;

void DestroyToken(KernelObject* object)
{
    delete reinterpret_cast<TokenObject*>(object);
}

TokenObject* TokenObjectCreate(const TokenContents& contents)
{
    TokenObject* token = new TokenObject;
    ObjectInit(&token->header, &kTokenKind);
    token->contents = contents;
    return token;
}

struct ProcessTokenState {
    std::mutex lock;
    TokenObject* token = nullptr;  // one reference held here
    bool from_creator = false;
    std::string root;  // the machine a default token was built for
};

ProcessTokenState& State()
{
    static ProcessTokenState* state = new ProcessTokenState;  // lives until exit: tokens are used from atexit paths
    return *state;
}

// The machine's default token; false when the machine's domain SID could not be read (the token then holds a
// stand-in domain and is not kept).
bool DefaultToken(const std::string& root, TokenContents* token)
{
    std::vector<BYTE> domain;
    bool known = MachineDomainSid(&domain);
    if (!known) {
        domain = SidBytes(5, {21, 0, 0, 0});
    }
    *token = InteractiveToken({domain, kBuiltinAdministratorRid, true, true, 1, kConsoleLogonId});
    return known || root.empty();
}

// A copy of the token's contents; drops the caller's reference.
TokenContents ContentsAndRelease(TokenObject* token)
{
    TokenContents contents;
    {
        std::lock_guard<std::mutex> guard(token->lock);
        contents = token->contents;
    }
    ObjectRelease(&token->header);
    return contents;
}

bool Current(const ProcessTokenState& state, const std::string& root)
{
    return state.token != nullptr && (state.from_creator || state.root == root);
}

}  // namespace

const HandleKind kTokenKind = {"token", DestroyToken, nullptr, nullptr};

TokenObject* ProcessTokenObject()
{
    ProcessTokenState& state = State();
    std::string root;
    MachineRoot(&root);
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (Current(state, root)) {
            ObjectReference(&state.token->header);
            return state.token;
        }
    }
    // Built outside the lock: the default token reads the machine store.
    DWORD error = GetLastError();
    TokenContents contents;
    const char* text = getenv(kTokenVariable);
    bool from_creator = text != nullptr && TokenDeserialize(text, &contents);
    if (text != nullptr && !from_creator) {
        LogDiagnostic("%s is no token of this version; the process runs with the machine's default token",
                      kTokenVariable);
    }
    bool keep = from_creator || DefaultToken(root, &contents);
    SetLastError(error);
    TokenObject* created = TokenObjectCreate(contents);
    TokenObject* replaced = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (Current(state, root)) {  // another thread was first
            ObjectReference(&state.token->header);
            replaced = created;
            created = state.token;
        } else if (keep) {
            ObjectReference(&created->header);
            replaced = state.token;
            state.token = created;
            state.from_creator = from_creator;
            state.root = root;
        }
    }
    ObjectRelease(replaced == nullptr ? nullptr : &replaced->header);
    return created;
}

TokenContents ProcessTokenContents()
{
    return ContentsAndRelease(ProcessTokenObject());
}

HANDLE TokenHandleCreate(const TokenContents& contents, DWORD access, bool inheritable)
{
    return HandleCreate(&TokenObjectCreate(contents)->header, access, inheritable);
}

TokenObject* TokenObjectFromHandle(HANDLE token, DWORD access)
{
    TokenObject* object = RecordFromHandle<TokenObject>(token, &kTokenKind);
    DWORD granted = 0;
    DWORD flags = 0;
    if (object != nullptr && (!HandleQuery(token, &granted, &flags) || (granted & access) != access)) {
        ObjectRelease(&object->header);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return object;
}

bool TokenQuery(HANDLE token, DWORD access, TokenContents* contents)
{
    TokenObject* object = TokenObjectFromHandle(token, access);
    if (object == nullptr) {
        return false;
    }
    *contents = ContentsAndRelease(object);
    return true;
}

bool TokenContentsFromHandle(HANDLE token, TokenContents* contents)
{
    return TokenQuery(token, 0, contents);
}

bool TokenSidEnabled(const TokenContents& token, const void* sid)
{
    size_t length = offsetof(SID, SubAuthority) + static_cast<const SID*>(sid)->SubAuthorityCount * sizeof(DWORD);
    auto same = [&](const std::vector<BYTE>& held) {
        return held.size() == length && memcmp(held.data(), sid, length) == 0;
    };
    if (same(token.user)) {
        return true;
    }
    for (const TokenGroup& group : token.groups) {
        if ((group.attributes & SE_GROUP_ENABLED) != 0 && (group.attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
            same(group.sid)) {
            return true;
        }
    }
    return false;
}

bool TokenPrivilegeEnabled(const TokenContents& token, DWORD privilege)
{
    for (const TokenPrivilege& held : token.privileges) {
        if (held.luid.LowPart == privilege && held.luid.HighPart == 0) {
            return (held.attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    return false;
}

}  // namespace winsim
