// Security descriptors in absolute form (pointers) and self-relative form (one block with offsets): their parts,
// control bits and conversions between the forms.
#include <windows.h>

#include <string.h>

#include "core/failure_injection.h"
#include "ntdll/security_records.h"

namespace {

using winsim::DescriptorParts;
using winsim::PartsOf;

bool IsSelfRelative(const void* descriptor)
{
    return (static_cast<const SECURITY_DESCRIPTOR*>(descriptor)->Control & SE_SELF_RELATIVE) != 0;
}

DWORD SidSize(PSID sid)
{
    return sid == nullptr ? 0 : GetLengthSid(sid);
}

DWORD AclSize(const ACL* acl)
{
    return acl == nullptr ? 0 : acl->AclSize;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The absolute descriptor a setter may change: the right revision, not self-relative.
SECURITY_DESCRIPTOR* Changeable(PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
        Fail(ERROR_UNKNOWN_REVISION);
        return nullptr;
    }
    if (IsSelfRelative(descriptor)) {
        Fail(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return descriptor;
}

// Sets or clears one ACL of an absolute descriptor with its present and defaulted bits.
BOOL SetAclPart(PSECURITY_DESCRIPTOR pSecurityDescriptor, WORD present_bit, WORD defaulted_bit, PACL* part,
                BOOL present, PACL acl, BOOL defaulted)
{
    SECURITY_DESCRIPTOR* descriptor = Changeable(pSecurityDescriptor);
    if (descriptor == nullptr) {
        return FALSE;
    }
    descriptor->Control &= static_cast<WORD>(~(present_bit | defaulted_bit));
    *part = nullptr;
    if (present) {
        descriptor->Control |= present_bit;
        *part = acl;
        if (defaulted) {
            descriptor->Control |= defaulted_bit;
        }
    }
    return TRUE;
}

// Sets the owner or group of an absolute descriptor with its defaulted bit.
BOOL SetSidPart(PSECURITY_DESCRIPTOR pSecurityDescriptor, WORD defaulted_bit, PSID* part, PSID sid, BOOL defaulted)
{
    SECURITY_DESCRIPTOR* descriptor = Changeable(pSecurityDescriptor);
    if (descriptor == nullptr) {
        return FALSE;
    }
    *part = sid;
    descriptor->Control &= static_cast<WORD>(~defaulted_bit);
    descriptor->Control |= defaulted ? defaulted_bit : 0;
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision)
{
    if (winsim::FailureInjected("InitializeSecurityDescriptor")) {
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        return Fail(ERROR_UNKNOWN_REVISION);
    }
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *descriptor = {};
    descriptor->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

extern "C" BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    winsim::SecurityDescriptorRecord record;
    if (!winsim::ReadDescriptor(pSecurityDescriptor, SIZE_MAX, &record)) {
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    }
    return TRUE;
}

extern "C" BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                                                 PACL pDacl, BOOL bDaclDefaulted)
{
    if (winsim::FailureInjected("SetSecurityDescriptorDacl")) {
        return FALSE;
    }
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    return SetAclPart(pSecurityDescriptor, SE_DACL_PRESENT, SE_DACL_DEFAULTED, &descriptor->Dacl, bDaclPresent, pDacl,
                      bDaclDefaulted);
}

extern "C" BOOL WINAPI SetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bSaclPresent,
                                                 PACL pSacl, BOOL bSaclDefaulted)
{
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    return SetAclPart(pSecurityDescriptor, SE_SACL_PRESENT, SE_SACL_DEFAULTED, &descriptor->Sacl, bSaclPresent, pSacl,
                      bSaclDefaulted);
}

extern "C" BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent,
                                                 PACL* pDacl, LPBOOL lpbDaclDefaulted)
{
    if (winsim::FailureInjected("GetSecurityDescriptorDacl")) {
        return FALSE;
    }
    DescriptorParts parts = PartsOf(pSecurityDescriptor);
    *lpbDaclPresent = (parts.control & SE_DACL_PRESENT) != 0;
    *pDacl = *lpbDaclPresent ? parts.dacl : nullptr;
    *lpbDaclDefaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbSaclPresent,
                                                 PACL* pSacl, LPBOOL lpbSaclDefaulted)
{
    if (winsim::FailureInjected("GetSecurityDescriptorSacl")) {
        return FALSE;
    }
    DescriptorParts parts = PartsOf(pSecurityDescriptor);
    *lpbSaclPresent = (parts.control & SE_SACL_PRESENT) != 0;
    *pSacl = *lpbSaclPresent ? parts.sacl : nullptr;
    *lpbSaclDefaulted = (parts.control & SE_SACL_DEFAULTED) != 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner,
                                                  LPBOOL lpbOwnerDefaulted)
{
    if (winsim::FailureInjected("GetSecurityDescriptorOwner")) {
        return FALSE;
    }
    DescriptorParts parts = PartsOf(pSecurityDescriptor);
    *pOwner = parts.owner;
    *lpbOwnerDefaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

extern "C" BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pGroup,
                                                  LPBOOL lpbGroupDefaulted)
{
    if (winsim::FailureInjected("GetSecurityDescriptorGroup")) {
        return FALSE;
    }
    DescriptorParts parts = PartsOf(pSecurityDescriptor);
    *pGroup = parts.group;
    *lpbGroupDefaulted = (parts.control & SE_GROUP_DEFAULTED) != 0;
    return TRUE;
}

extern "C" BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                                  BOOL bOwnerDefaulted)
{
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    return SetSidPart(pSecurityDescriptor, SE_OWNER_DEFAULTED, &descriptor->Owner, pOwner, bOwnerDefaulted);
}

extern "C" BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                                  BOOL bGroupDefaulted)
{
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    return SetSidPart(pSecurityDescriptor, SE_GROUP_DEFAULTED, &descriptor->Group, pGroup, bGroupDefaulted);
}

extern "C" BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    PSECURITY_DESCRIPTOR_CONTROL pControl, LPDWORD lpdwRevision)
{
    const SECURITY_DESCRIPTOR* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *pControl = descriptor->Control;
    *lpdwRevision = descriptor->Revision;
    return TRUE;
}

// Only the inheritance bits may be changed this way, as on Windows.
extern "C" BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR pSecurityDescriptor,
                                                    SECURITY_DESCRIPTOR_CONTROL ControlBitsOfInterest,
                                                    SECURITY_DESCRIPTOR_CONTROL ControlBitsToSet)
{
    constexpr WORD kChangeable = SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED |
                                 SE_SACL_AUTO_INHERITED | SE_DACL_PROTECTED | SE_SACL_PROTECTED;
    if ((ControlBitsOfInterest & ~kChangeable) != 0 || (ControlBitsToSet & ~kChangeable) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    SECURITY_DESCRIPTOR* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
        return Fail(ERROR_UNKNOWN_REVISION);
    }
    descriptor->Control = static_cast<WORD>((descriptor->Control & ~ControlBitsOfInterest) |
                                            (ControlBitsToSet & ControlBitsOfInterest));
    return TRUE;
}

extern "C" DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    DescriptorParts parts = PartsOf(pSecurityDescriptor);
    DWORD header = IsSelfRelative(pSecurityDescriptor) ? sizeof(SECURITY_DESCRIPTOR_RELATIVE)
                                                       : sizeof(SECURITY_DESCRIPTOR);
    return header + SidSize(parts.owner) + SidSize(parts.group) + AclSize(parts.sacl) + AclSize(parts.dacl);
}

extern "C" BOOL WINAPI MakeSelfRelativeSD(PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                          PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                          LPDWORD lpdwBufferLength)
{
    if (IsSelfRelative(pAbsoluteSecurityDescriptor)) {
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    }
    winsim::SecurityDescriptorRecord record;
    if (!winsim::ReadDescriptor(pAbsoluteSecurityDescriptor, SIZE_MAX, &record)) {
        return FALSE;
    }
    std::vector<BYTE> bytes = winsim::SelfRelativeBytes(record);
    if (pSelfRelativeSecurityDescriptor == nullptr || *lpdwBufferLength < bytes.size()) {
        *lpdwBufferLength = static_cast<DWORD>(bytes.size());
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(pSelfRelativeSecurityDescriptor, bytes.data(), bytes.size());
    *lpdwBufferLength = static_cast<DWORD>(bytes.size());
    return TRUE;
}

// Splits a self-relative descriptor into the caller's buffers; every size is checked first, and each too small one
// is set to what it needs (ERROR_INSUFFICIENT_BUFFER).
extern "C" BOOL WINAPI MakeAbsoluteSD(PSECURITY_DESCRIPTOR pSelfRelativeSecurityDescriptor,
                                      PSECURITY_DESCRIPTOR pAbsoluteSecurityDescriptor,
                                      LPDWORD lpdwAbsoluteSecurityDescriptorSize, PACL pDacl, LPDWORD lpdwDaclSize,
                                      PACL pSacl, LPDWORD lpdwSaclSize, PSID pOwner, LPDWORD lpdwOwnerSize,
                                      PSID pPrimaryGroup, LPDWORD lpdwPrimaryGroupSize)
{
    if (!IsSelfRelative(pSelfRelativeSecurityDescriptor)) {
        return Fail(ERROR_BAD_DESCRIPTOR_FORMAT);
    }
    winsim::SecurityDescriptorRecord record;
    if (!winsim::ReadDescriptor(pSelfRelativeSecurityDescriptor, SIZE_MAX, &record)) {
        return FALSE;
    }
    struct Part {
        const std::vector<BYTE>& bytes;
        void* buffer;
        LPDWORD size;
    };
    Part parts[] = {{record.dacl, pDacl, lpdwDaclSize},
                    {record.sacl, pSacl, lpdwSaclSize},
                    {record.owner, pOwner, lpdwOwnerSize},
                    {record.group, pPrimaryGroup, lpdwPrimaryGroupSize}};
    bool fits = *lpdwAbsoluteSecurityDescriptorSize >= sizeof(SECURITY_DESCRIPTOR) &&
                pAbsoluteSecurityDescriptor != nullptr;
    if (!fits) {
        *lpdwAbsoluteSecurityDescriptorSize = sizeof(SECURITY_DESCRIPTOR);
    }
    for (Part& part : parts) {
        if (*part.size < part.bytes.size() || (!part.bytes.empty() && part.buffer == nullptr)) {
            *part.size = static_cast<DWORD>(part.bytes.size());
            fits = false;
        }
    }
    if (!fits) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    void* placed[4];
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<BYTE>& bytes = parts[i].bytes;
        placed[i] = bytes.empty() ? nullptr : memcpy(parts[i].buffer, bytes.data(), bytes.size());
        *parts[i].size = static_cast<DWORD>(parts[i].bytes.size());
    }
    SECURITY_DESCRIPTOR* absolute = static_cast<SECURITY_DESCRIPTOR*>(pAbsoluteSecurityDescriptor);
    *absolute = {};
    absolute->Revision = SECURITY_DESCRIPTOR_REVISION;
    absolute->Control = record.control;
    absolute->Dacl = static_cast<PACL>(placed[0]);
    absolute->Sacl = static_cast<PACL>(placed[1]);
    absolute->Owner = placed[2];
    absolute->Group = placed[3];
    *lpdwAbsoluteSecurityDescriptorSize = sizeof(SECURITY_DESCRIPTOR);
    return TRUE;
}
