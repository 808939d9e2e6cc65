#include "sid_text.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ntdll/security_records.h"

namespace winsim {
namespace {

bool InvalidSid()
{
    SetLastError(ERROR_INVALID_SID);
    return false;
}

// One number of the string form; advances past it.
bool ReadNumber(const char** at, int base, unsigned long long maximum, unsigned long long* value)
{
    if (!isdigit(static_cast<unsigned char>(**at)) && !(base == 16 && isxdigit(static_cast<unsigned char>(**at)))) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *value = strtoull(*at, &end, base);
    *at = end;
    return errno == 0 && *value <= maximum;
}

}  // namespace

bool SidToText(const void* sid, std::string* text)
{
    if (SidLengthWithin(sid, SECURITY_MAX_SID_SIZE) == 0) {
        return InvalidSid();
    }
    const SID* value = static_cast<const SID*>(sid);
    unsigned long long authority = 0;
    for (BYTE byte : value->IdentifierAuthority.Value) {
        authority = (authority << 8) | byte;
    }
    char number[32];
    if (authority > 0xFFFFFFFFull) {
        snprintf(number, sizeof number, "0x%012llX", authority);
    } else {
        snprintf(number, sizeof number, "%llu", authority);
    }
    *text = "S-" + std::to_string(value->Revision) + "-" + number;
    for (BYTE i = 0; i < value->SubAuthorityCount; ++i) {
        DWORD sub;
        memcpy(&sub, reinterpret_cast<const BYTE*>(value->SubAuthority) + i * sizeof(DWORD), sizeof sub);
        *text += "-" + std::to_string(sub);
    }
    return true;
}

bool SidFromText(const std::string& text, std::vector<BYTE>* sid)
{
    const char* at = text.c_str();
    unsigned long long revision = 0;
    unsigned long long authority = 0;
    if ((at[0] != 'S' && at[0] != 's') || at[1] != '-') {
        return InvalidSid();
    }
    at += 2;
    if (!ReadNumber(&at, 10, 0xFF, &revision) || revision != SID_REVISION || *at++ != '-') {
        return InvalidSid();
    }
    bool hex = at[0] == '0' && (at[1] == 'x' || at[1] == 'X');
    if (hex) {
        at += 2;
    }
    if (!ReadNumber(&at, hex ? 16 : 10, hex ? 0xFFFFFFFFFFFFull : 0xFFFFFFFFull, &authority)) {
        return InvalidSid();
    }
    sid->assign({SID_REVISION, 0});
    for (int shift = 40; shift >= 0; shift -= 8) {
        sid->push_back(static_cast<BYTE>(authority >> shift));
    }
    while (*at == '-') {
        ++at;
        unsigned long long sub = 0;
        if (!ReadNumber(&at, 10, 0xFFFFFFFFull, &sub) || (*sid)[1] == SID_MAX_SUB_AUTHORITIES) {
            return InvalidSid();
        }
        for (int shift = 0; shift < 32; shift += 8) {
            sid->push_back(static_cast<BYTE>(sub >> shift));
        }
        ++(*sid)[1];
    }
    return *at == '\0' || InvalidSid();
}

bool IsDomainSidText(const std::string& text)
{
    std::vector<BYTE> sid;
    std::string canonical;
    return text.rfind("S-1-5-21-", 0) == 0 && SidFromText(text, &sid) && sid.size() == 8 + 4 * 4 &&
           SidToText(sid.data(), &canonical) && canonical == text;
}

}  // namespace winsim
