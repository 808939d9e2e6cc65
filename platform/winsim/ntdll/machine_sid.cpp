#include "machine_sid.h"

#include "core/machine_store.h"
#include "sid_bytes.h"

#include <stdio.h>

#include <random>
#include <string>

namespace winsim {
namespace {

bool ParseDomainSid(const std::string& text, std::vector<BYTE>* sid)
{
    unsigned long long parts[3];
    int used = 0;
    if (sscanf(text.c_str(), "S-1-5-21-%llu-%llu-%llu%n", &parts[0], &parts[1], &parts[2], &used) != 3 ||
        static_cast<size_t>(used) != text.size() || parts[0] > MAXDWORD || parts[1] > MAXDWORD ||
        parts[2] > MAXDWORD) {
        return false;
    }
    *sid = SidBytes(5, {21, static_cast<DWORD>(parts[0]), static_cast<DWORD>(parts[1]),
                        static_cast<DWORD>(parts[2])});
    return true;
}

// A new domain SID; like Windows' sub-authorities, each is a large 32-bit number.
std::string RandomDomainSid()
{
    std::random_device random;
    std::uniform_int_distribution<DWORD> part(0x10000000u, MAXDWORD);
    return "S-1-5-21-" + std::to_string(part(random)) + "-" + std::to_string(part(random)) + "-" +
           std::to_string(part(random));
}

}  // namespace

bool MachineDomainSid(std::vector<BYTE>* sid)
{
    DWORD error = GetLastError();
    std::string text;
    {
        StoreTransaction reading;
        if (!reading.Begin(nullptr, false)) {
            return false;
        }
        if (StoreGetSetting(reading.db, kSettingMachineDomainSid, &text) && ParseDomainSid(text, sid)) {
            SetLastError(error);
            return true;
        }
    }
    StoreTransaction writing;
    if (!writing.Begin()) {
        return false;
    }
    if (!StoreGetSetting(writing.db, kSettingMachineDomainSid, &text) || !ParseDomainSid(text, sid)) {
        text = RandomDomainSid();
        if (!StoreSetSetting(writing.db, kSettingMachineDomainSid, text) || !ParseDomainSid(text, sid)) {
            return false;
        }
    }
    if (!writing.Commit()) {
        return false;
    }
    SetLastError(error);
    return true;
}

}  // namespace winsim
