// The RPC run time's UUID call.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef long RPC_STATUS;
typedef GUID UUID;

#define RPC_S_OK 0L
#define RPC_S_UUID_LOCAL_ONLY 1824L
#define RPC_S_UUID_NO_ADDRESS 1739L

// A new random (version 4) UUID. RPC_S_OK, or RPC_S_UUID_LOCAL_ONLY with a UUID unique to this machine only; another
// code is a failure and leaves the UUID unset.
RPC_STATUS WINAPI UuidCreate(UUID* Uuid);

#ifdef __cplusplus
}
#endif
