// Security descriptors in absolute form (pointers) and self-relative form (one block with offsets).
#include <windows.h>

#include <string.h>

#include "../store/failure_injection.h"

#ifndef ERROR_UNKNOWN_REVISION
#define ERROR_UNKNOWN_REVISION 1305L
#endif

namespace {

bool IsSelfRelative(const void* descriptor)
{
    return (static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Control & SE_SELF_RELATIVE) != 0;
}

// The part at a self-relative offset, or null for offset 0.
void* RelativePart(const void* descriptor, DWORD offset)
{
    return offset == 0 ? nullptr : const_cast<BYTE*>(static_cast<const BYTE*>(descriptor) + offset);
}

struct Parts {
    PSID owner;
    PSID group;
    PACL sacl;
    PACL dacl;
};

Parts PartsOf(const void* descriptor)
{
    if (IsSelfRelative(descriptor)) {
        SECURITY_DESCRIPTOR_RELATIVE relative;
        memcpy(&relative, descriptor, sizeof relative);
        return {RelativePart(descriptor, relative.Owner), RelativePart(descriptor, relative.Group),
                static_cast<PACL>(RelativePart(descriptor, relative.Sacl)),
                static_cast<PACL>(RelativePart(descriptor, relative.Dacl))};
    }
    const SECURITY_DESCRIPTOR* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    return {absolute->Owner, absolute->Group, absolute->Sacl, absolute->Dacl};
}

DWORD SidSize(PSID sid)
{
    return sid == nullptr ? 0 : GetLengthSid(sid);
}

DWORD AclSize(const ACL* acl)
{
    return acl == nullptr ? 0 : acl->AclSize;
}

}  // namespace

extern "C" BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision)
{
    if (winsim::FailureInjected("InitializeSecurityDescriptor")) {
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *descriptor = {};
    descriptor->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

extern "C" BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                 PACL pDacl, BOOL bDaclDefaulted)
{
    if (winsim::FailureInjected("SetSecurityDescriptorDacl")) {
        return FALSE;
    }
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    if (IsSelfRelative(descriptor)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    descriptor->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    descriptor->Dacl = nullptr;
    if (bDaclPresent) {
        descriptor->Control |= SE_DACL_PRESENT;
        descriptor->Dacl = pDacl;
        if (bDaclDefaulted) {
            descriptor->Control |= SE_DACL_DEFAULTED;
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent,
                                                 PACL* pDacl, LPBOOL lpbDaclDefaulted)
{
    WORD control = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Control;
    *lpbDaclPresent = (control & SE_DACL_PRESENT) != 0;
    *pDacl = *lpbDaclPresent ? PartsOf(pSecurityDescriptor).dacl : nullptr;
    *lpbDaclDefaulted = (control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    PSECURITY_DESCRIPTOR_CONTROL pControl, LPDWORD lpdwRevision)
{
    const SECURITY_DESCRIPTOR* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *pControl = descriptor->Control;
    *lpdwRevision = descriptor->Revision;
    return TRUE;
}

extern "C" DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    Parts parts = PartsOf(pSecurityDescriptor);
    DWORD header = IsSelfRelative(pSecurityDescriptor) ? sizeof(SECURITY_DESCRIPTOR_RELATIVE)
                                                       : sizeof(SECURITY_DESCRIPTOR);
    return header + SidSize(parts.owner) + SidSize(parts.group) + AclSize(parts.sacl) + AclSize(parts.dacl);
}

extern "C" BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                          PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                          LPDWORD lpdwBufferLength)
{
    if (IsSelfRelative(pAbsoluteSecurityDescriptor)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    const SECURITY_DESCRIPTOR* absolute = static_cast<const SECURITY_DESCRIPTOR*>(pAbsoluteSecurityDescriptor);
    Parts parts = PartsOf(absolute);
    DWORD needed = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + SidSize(parts.owner) + SidSize(parts.group) +
                   AclSize(parts.sacl) + AclSize(parts.dacl);
    if (pSelfRelativeSecurityDescriptor == nullptr || *lpdwBufferLength < needed) {
        *lpdwBufferLength = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    BYTE* block = static_cast<BYTE*>(pSelfRelativeSecurityDescriptor);
    SECURITY_DESCRIPTOR_RELATIVE relative = {};
    relative.Revision = absolute->Revision;
    relative.Control = static_cast<WORD>(absolute->Control | SE_SELF_RELATIVE);
    DWORD at = sizeof relative;
    auto place = [&](const void* part, DWORD size) -> DWORD {
        if (part == nullptr) {
            return 0;
        }
        memcpy(block + at, part, size);
        DWORD offset = at;
        at += size;
        return offset;
    };
    relative.Owner = place(parts.owner, SidSize(parts.owner));
    relative.Group = place(parts.group, SidSize(parts.group));
    relative.Sacl = place(parts.sacl, AclSize(parts.sacl));
    relative.Dacl = place(parts.dacl, AclSize(parts.dacl));
    memcpy(block, &relative, sizeof relative);
    *lpdwBufferLength = needed;
    return TRUE;
}
