// ZwQuerySecurityObject and ZwSetSecurityObject for key handles (the registry's security calls stand on them).
//
// Reading the owner, group or DACL needs READ_CONTROL on the handle, the SACL ACCESS_SYSTEM_SECURITY; writing the
// owner or group needs WRITE_OWNER, the DACL WRITE_DAC (object_security.h). A change is made to the key alone, as
// SetParts makes it (a request for automatic inheritance keeps the entries the key inherited); the keys below keep
// what they have.
#include <windows.h>

#include "key_names.h"
#include "key_object.h"
#include "key_security.h"
#include "native_call.h"
#include <native_registry.h>

#include <string.h>

namespace winsim {
namespace {

NTSTATUS StatusOfSetError(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_OWNER:
        return STATUS_INVALID_OWNER;
    case ERROR_INVALID_PRIMARY_GROUP:
        return STATUS_INVALID_PRIMARY_GROUP;
    case ERROR_INVALID_ACL:
        return STATUS_INVALID_ACL;
    default:
        return STATUS_INVALID_SECURITY_DESCR;
    }
}

// The descriptor with the given parts set, as the key keeps it.
NTSTATUS ChangedDescriptor(const KeyRow& key, SECURITY_INFORMATION information, const SecurityDescriptorRecord& given,
                           SecurityDescriptorRecord* descriptor)
{
    NTSTATUS status = KeyDescriptor(key, descriptor);
    if (status == STATUS_SUCCESS &&
        !SetParts(descriptor, information, given, true, ProcessTokenContents(), kKeyGenericMapping)) {
        status = StatusOfSetError(GetLastError());
    }
    return status;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" NTSTATUS NTAPI ZwQuerySecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                                PSECURITY_DESCRIPTOR SecurityDescriptor, ULONG Length,
                                                PULONG LengthNeeded)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwQuerySecurityObject", Handle, &status)) {
        return status;
    }
    if (LengthNeeded == nullptr || (SecurityDescriptor == nullptr && Length != 0)) {
        return STATUS_ACCESS_VIOLATION;
    }
    std::vector<BYTE> bytes;
    status = WithKey(Handle, AccessToQuery(SecurityInformation), false,
                     [&](sqlite3*, KeyObject*, const KeyRow& key) {
                         SecurityDescriptorRecord descriptor;
                         NTSTATUS read = KeyDescriptor(key, &descriptor);
                         bytes = SelfRelativeBytes(QueryParts(descriptor, SecurityInformation));
                         return read;
                     });
    if (status != STATUS_SUCCESS) {
        return status;
    }
    *LengthNeeded = static_cast<ULONG>(bytes.size());
    if (Length < bytes.size()) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    memcpy(SecurityDescriptor, bytes.data(), bytes.size());
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS NTAPI ZwSetSecurityObject(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                              PSECURITY_DESCRIPTOR SecurityDescriptor)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwSetSecurityObject", Handle, &status)) {
        return status;
    }
    SecurityDescriptorRecord given;
    if (SecurityDescriptor == nullptr || !ReadDescriptor(SecurityDescriptor, SIZE_MAX, &given)) {
        return STATUS_INVALID_SECURITY_DESCR;
    }
    return WithKey(Handle, AccessToSet(SecurityInformation), true, [&](sqlite3* db, KeyObject*, const KeyRow& key) {
        SecurityDescriptorRecord descriptor;
        NTSTATUS changed = ChangedDescriptor(key, SecurityInformation, given, &descriptor);
        return changed == STATUS_SUCCESS ? KeyRowSetSecurity(db, key.id, SelfRelativeBytes(descriptor)) : changed;
    });
}
