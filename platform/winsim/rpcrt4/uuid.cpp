// UuidCreate: random version 4 UUIDs. A failure rule makes it fail with the rule's code; a warning rule makes it
// answer the rule's success code (RPC_S_UUID_LOCAL_ONLY) with a UUID made as usual.
#include <rpc.h>

#include "core/failure_injection.h"

#include <random>
#include <string.h>

extern "C" RPC_STATUS WINAPI UuidCreate(UUID* Uuid)
{
    if (winsim::FailureInjected("UuidCreate")) {
        return static_cast<RPC_STATUS>(GetLastError());
    }
    if (Uuid == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::random_device random;
    BYTE bytes[sizeof(UUID)];
    for (size_t i = 0; i < sizeof bytes; i += sizeof(unsigned int)) {
        unsigned int value = random();
        memcpy(bytes + i, &value, sizeof value);
    }
    memcpy(Uuid, bytes, sizeof bytes);
    Uuid->Data3 = static_cast<uint16_t>((Uuid->Data3 & 0x0FFF) | 0x4000);
    Uuid->Data4[0] = static_cast<uint8_t>((Uuid->Data4[0] & 0x3F) | 0x80);
    DWORD warning = 0;
    if (winsim::FailureInjectedWarning("UuidCreate", std::string(), &warning)) {
        return static_cast<RPC_STATUS>(warning);
    }
    return RPC_S_OK;
}
