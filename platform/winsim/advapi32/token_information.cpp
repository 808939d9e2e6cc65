// GetTokenInformation: a token's parts laid out in the caller's buffer as Windows lays them out, the records first
// and the SIDs and the ACL they point to after them.
#include <windows.h>

#include "core/failure_injection.h"
#include "ntdll/token_object.h"

#include <stddef.h>
#include <string.h>

#include <utility>
#include <vector>

using namespace winsim;

namespace {

// The answer before it is copied out: pointers are kept as (where the pointer goes, offset of what it points to).
struct Answer {
    std::vector<BYTE> bytes;
    std::vector<std::pair<size_t, size_t>> pointers;
};

template <typename Value>
void Put(Answer* answer, size_t offset, const Value& value)
{
    memcpy(answer->bytes.data() + offset, &value, sizeof value);
}

// Appends `data` and points the pointer at `field` to it.
void PointTo(Answer* answer, size_t field, const std::vector<BYTE>& data)
{
    answer->pointers.emplace_back(field, answer->bytes.size());
    answer->bytes.insert(answer->bytes.end(), data.begin(), data.end());
}

// A record holding one pointer (TOKEN_OWNER, TOKEN_PRIMARY_GROUP, TOKEN_DEFAULT_DACL) and what it points to; an
// empty part leaves the pointer null.
Answer SinglePointer(const std::vector<BYTE>& data)
{
    Answer answer;
    answer.bytes.resize(sizeof(PVOID));
    if (!data.empty()) {
        PointTo(&answer, 0, data);
    }
    return answer;
}

Answer UserAnswer(const TokenContents& token)
{
    Answer answer;
    answer.bytes.resize(sizeof(TOKEN_USER));
    PointTo(&answer, offsetof(TOKEN_USER, User.Sid), token.user);
    return answer;
}

// A counted array (TOKEN_GROUPS, TOKEN_PRIVILEGES): the count, then `count` entries of `entry_size` bytes from
// offset `entries`.
Answer CountedArray(size_t entries, size_t entry_size, size_t count)
{
    Answer answer;
    answer.bytes.resize(entries + count * entry_size);
    Put(&answer, 0, static_cast<DWORD>(count));
    return answer;
}

Answer GroupsAnswer(const TokenContents& token)
{
    constexpr size_t kEntries = offsetof(TOKEN_GROUPS, Groups);
    Answer answer = CountedArray(kEntries, sizeof(SID_AND_ATTRIBUTES), token.groups.size());
    for (size_t index = 0; index < token.groups.size(); ++index) {
        size_t entry = kEntries + index * sizeof(SID_AND_ATTRIBUTES);
        Put(&answer, entry + offsetof(SID_AND_ATTRIBUTES, Attributes), token.groups[index].attributes);
        PointTo(&answer, entry + offsetof(SID_AND_ATTRIBUTES, Sid), token.groups[index].sid);
    }
    return answer;
}

Answer PrivilegesAnswer(const TokenContents& token)
{
    constexpr size_t kEntries = offsetof(TOKEN_PRIVILEGES, Privileges);
    Answer answer = CountedArray(kEntries, sizeof(LUID_AND_ATTRIBUTES), token.privileges.size());
    for (size_t index = 0; index < token.privileges.size(); ++index) {
        const TokenPrivilege& held = token.privileges[index];
        Put(&answer, kEntries + index * sizeof(LUID_AND_ATTRIBUTES), LUID_AND_ATTRIBUTES{held.luid, held.attributes});
    }
    return answer;
}

template <typename Value>
Answer ValueAnswer(const Value& value)
{
    Answer answer;
    answer.bytes.resize(sizeof value);
    Put(&answer, 0, value);
    return answer;
}

// The answer for one class; false with the last error set for a class it has none for.
bool AnswerFor(const TokenContents& token, TOKEN_INFORMATION_CLASS kind, Answer* answer)
{
    switch (kind) {
    case TokenUser:
        *answer = UserAnswer(token);
        return true;
    case TokenGroups:
        *answer = GroupsAnswer(token);
        return true;
    case TokenPrivileges:
        *answer = PrivilegesAnswer(token);
        return true;
    case TokenOwner:
        *answer = SinglePointer(token.owner);
        return true;
    case TokenPrimaryGroup:
        *answer = SinglePointer(token.primary_group);
        return true;
    case TokenDefaultDacl:
        *answer = SinglePointer(token.default_dacl);
        return true;
    case TokenType:
        *answer = ValueAnswer(token.type);
        return true;
    case TokenImpersonationLevel:
        if (token.type != TokenImpersonation) {
            SetLastError(ERROR_INVALID_PARAMETER);  // a primary token has no level
            return false;
        }
        *answer = ValueAnswer(token.impersonation_level);
        return true;
    case TokenSessionId:
        *answer = ValueAnswer(token.session_id);
        return true;
    case TokenElevation:
        *answer = ValueAnswer(TOKEN_ELEVATION{token.elevated ? 1u : 0u});
        return true;
    default:
        // Known classes the stand-in does not keep, and unknown ones.
        SetLastError(kind > TokenUser && kind < TokenElevation ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return false;
    }
}

}  // namespace

extern "C" BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                           LPVOID TokenInformation, DWORD TokenInformationLength,
                                           PDWORD ReturnLength)
{
    if (FailureInjected("GetTokenInformation")) {
        return FALSE;
    }
    if (ReturnLength == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    TokenContents token;
    Answer answer;
    if (!TokenQuery(TokenHandle, TOKEN_QUERY, &token) || !AnswerFor(token, TokenInformationClass, &answer)) {
        return FALSE;
    }
    // Too small a buffer tells the size needed.
    *ReturnLength = static_cast<DWORD>(answer.bytes.size());
    if (TokenInformation == nullptr || TokenInformationLength < answer.bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BYTE* buffer = static_cast<BYTE*>(TokenInformation);
    memcpy(buffer, answer.bytes.data(), answer.bytes.size());
    for (const auto& [field, target] : answer.pointers) {
        BYTE* pointer = buffer + target;
        memcpy(buffer + field, &pointer, sizeof pointer);
    }
    return TRUE;
}
