#include "sddl_names.h"

#include <stdio.h>

#include "ntdll/machine_sid.h"
#include "ntdll/security_records.h"
#include "ntdll/sid_bytes.h"

namespace winsim {
namespace {

struct SidAlias {
    const char* alias;
    BYTE authority;
    BYTE count;
    DWORD sub_authorities[2];
};

const SidAlias kSidAliases[] = {
    {"WD", 1, 1, {0}},          {"CO", 3, 1, {0}},          {"CG", 3, 1, {1}},          {"OW", 3, 1, {4}},
    {"NU", 5, 1, {2}},          {"IU", 5, 1, {4}},          {"SU", 5, 1, {6}},          {"AN", 5, 1, {7}},
    {"ED", 5, 1, {9}},          {"PS", 5, 1, {10}},         {"AU", 5, 1, {11}},         {"RC", 5, 1, {12}},
    {"SY", 5, 1, {18}},         {"LS", 5, 1, {19}},         {"NS", 5, 1, {20}},         {"WR", 5, 1, {33}},
    {"BA", 5, 2, {32, 544}},    {"BU", 5, 2, {32, 545}},    {"BG", 5, 2, {32, 546}},    {"PU", 5, 2, {32, 547}},
    {"AO", 5, 2, {32, 548}},    {"SO", 5, 2, {32, 549}},    {"PO", 5, 2, {32, 550}},    {"BO", 5, 2, {32, 551}},
    {"RE", 5, 2, {32, 552}},    {"RU", 5, 2, {32, 554}},    {"RD", 5, 2, {32, 555}},    {"NO", 5, 2, {32, 556}},
    {"MU", 5, 2, {32, 558}},    {"LU", 5, 2, {32, 559}},    {"IS", 5, 2, {32, 568}},    {"CY", 5, 2, {32, 569}},
    {"ER", 5, 2, {32, 573}},    {"AC", 15, 2, {2, 1}},      {"LW", 16, 1, {0x1000}},    {"ME", 16, 1, {0x2000}},
    {"MP", 16, 1, {0x2100}},    {"HI", 16, 1, {0x3000}},    {"SI", 16, 1, {0x4000}},
};

std::vector<BYTE> SidOf(const SidAlias& entry)
{
    return entry.count == 1 ? SidBytes(entry.authority, {entry.sub_authorities[0]})
                            : SidBytes(entry.authority, {entry.sub_authorities[0], entry.sub_authorities[1]});
}

// Accounts of the machine's domain: the built-in Administrator and Guest.
struct DomainAlias {
    const char* alias;
    DWORD rid;
};

const DomainAlias kDomainAliases[] = {{"LA", 500}, {"LG", 501}};

struct RightName {
    const char* name;
    ACCESS_MASK rights;
};

// Names of whole masks, tried first when writing. Each table ends with a null name.
const RightName kMaskNames[] = {
    {"FA", FILE_ALL_ACCESS}, {"FR", FILE_GENERIC_READ}, {"FW", FILE_GENERIC_WRITE}, {"FX", FILE_GENERIC_EXECUTE},
    {"KA", 0xF003F},         {"KR", 0x20019},           {"KW", 0x20006},            {"KX", 0x20019},
    {nullptr, 0},
};

// Names of single rights, in ascending order of their bit.
const RightName kBitNames[] = {
    {"CC", 0x1},       {"DC", 0x2},       {"LC", 0x4},       {"SW", 0x8},       {"RP", 0x10},
    {"WP", 0x20},      {"DT", 0x40},      {"LO", 0x80},      {"CR", 0x100},     {"SD", DELETE},
    {"RC", READ_CONTROL}, {"WD", WRITE_DAC}, {"WO", WRITE_OWNER}, {"GA", GENERIC_ALL}, {"GX", GENERIC_EXECUTE},
    {"GW", GENERIC_WRITE}, {"GR", GENERIC_READ}, {nullptr, 0},
};

// The rights of a mandatory label (no read up, no write up, no execute up).
const RightName kLabelNames[] = {{"NR", 0x1}, {"NW", 0x2}, {"NX", 0x4}, {nullptr, 0}};

}  // namespace

bool SidOfAlias(const std::string& alias, std::vector<BYTE>* sid)
{
    for (const SidAlias& entry : kSidAliases) {
        if (alias == entry.alias) {
            *sid = SidOf(entry);
            return true;
        }
    }
    std::vector<BYTE> domain;
    for (const DomainAlias& entry : kDomainAliases) {
        if (alias == entry.alias && MachineDomainSid(&domain)) {
            *sid = SidWithRid(domain, entry.rid);
            return true;
        }
    }
    return false;
}

std::string AliasOfSid(const std::vector<BYTE>& sid)
{
    for (const SidAlias& entry : kSidAliases) {
        if (SameSid(sid, SidOf(entry))) {
            return entry.alias;
        }
    }
    // Only an account SID of a domain (S-1-5-21-x-y-z-rid) is worth reading the machine's domain for.
    std::vector<BYTE> domain;
    bool account = sid.size() == 28 && sid[1] == 5 && sid[7] == 5 && sid[8] == 21;
    for (const DomainAlias& entry : kDomainAliases) {
        if (account && MachineDomainSid(&domain) && SameSid(sid, SidWithRid(domain, entry.rid))) {
            return entry.alias;
        }
    }
    return std::string();
}

bool RightsOfName(const std::string& name, ACCESS_MASK* rights)
{
    for (const RightName* table : {kMaskNames, kBitNames, kLabelNames}) {
        for (; table->name != nullptr; ++table) {
            if (name == table->name) {
                *rights = table->rights;
                return true;
            }
        }
    }
    return false;
}

std::string RightsText(ACCESS_MASK rights, bool label)
{
    for (const RightName* entry = kMaskNames; !label && entry->name != nullptr; ++entry) {
        if (rights == entry->rights) {
            return entry->name;
        }
    }
    std::string text;
    ACCESS_MASK covered = 0;
    for (const RightName* entry = label ? kLabelNames : kBitNames; entry->name != nullptr; ++entry) {
        if ((rights & entry->rights) != 0) {
            text += entry->name;
            covered |= entry->rights;
        }
    }
    if (covered == rights && !text.empty()) {
        return text;
    }
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rights));
    return hex;
}

}  // namespace winsim
