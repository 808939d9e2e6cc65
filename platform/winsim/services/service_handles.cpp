/*
 * Creates, looks up and access-checks SC_HANDLE objects: each is an ScHandleRecord whose
 * KernelObject header is registered in the process handle table under the manager or the service
 * kind, and both kinds free the record through DestroyScHandle. Lookups return a referenced record
 * that the caller releases with ObjectRelease.
 */
#include "service_handles.h"

namespace winsim {
namespace {

void DestroyScHandle(KernelObject* object)
{
    delete reinterpret_cast<ScHandleRecord*>(object);
}

}  // namespace

const HandleKind kScManagerKind = {"ServiceManager", DestroyScHandle, nullptr, nullptr};
const HandleKind kScServiceKind = {"Service", DestroyScHandle, nullptr, nullptr};

ScHandleRecord* ScHandleLookup(SC_HANDLE handle, const HandleKind* kind)
{
    return RecordFromHandle<ScHandleRecord>(reinterpret_cast<HANDLE>(handle), kind);
}

SC_HANDLE ScHandleCreate(const HandleKind* kind, DWORD access, const std::string& fold, long long handle_row)
{
    ScHandleRecord* record = new ScHandleRecord;
    ObjectInit(&record->header, kind);
    record->access = access;
    record->fold = fold;
    record->handle_row = handle_row;
    return reinterpret_cast<SC_HANDLE>(HandleCreate(&record->header, access, false));
}

ScHandleRecord* ScServiceWithAccess(SC_HANDLE handle, DWORD access)
{
    ScHandleRecord* record = ScHandleLookup(handle, &kScServiceKind);
    // On denial the lookup's reference is dropped here, so a caller releases only the records it
    // receives.
    if (record != nullptr && (record->access & access) != access) {
        ObjectRelease(&record->header);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return record;
}

}  // namespace winsim
