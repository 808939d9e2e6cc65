/*
 * Reads, writes and copies the security descriptors of registry keys through the Win32 registry
 * calls, using the native handles the toolkit opens, and makes the current process user the owner
 * of a key. regGetKeySec grows the caller's buffer until the descriptor fits. regSetKeySec adds
 * the request bits to auto-inherited ACLs before it writes. regCopyKeySec chains the two and
 * leaves the copied descriptor in the buffer. regTakesOwnershipU needs two opens: it sets the
 * owner through a WRITE_OWNER handle, then reopens with WRITE_DAC, which ownership grants, to
 * write a DACL that gives that user full access.
 */
#include "regtk/regtk.h"

#include "common/log.h"

#include <string.h>

namespace {

// TOKEN_USER with the largest SID takes 84 bytes.
constexpr DWORD kTokenUserBufferSize = 88;
// One access-allowed entry for a SID of at most SECURITY_MAX_SID_SIZE bytes.
constexpr DWORD kOwnerAclBufferSize = 128;
constexpr size_t kControlOffset = 2;  // the control word of a self-relative descriptor

// The registry calls take an HKEY; the toolkit's native key handles are passed to them as they
// are.
HKEY AsKey(HANDLE key)
{
    return static_cast<HKEY>(key);
}

// Makes `user` the owner of the absolute descriptor, with a DACL in `acl` that gives that user full access and
// nobody else anything. The name of the call that failed (its error is the last error), or null.
const char* SetOwnerAndDacl(PSECURITY_DESCRIPTOR descriptor, PSID user, PACL acl)
{
    // This is an ACL with one allowed entry. The ACE's SidStart field is the SID's first DWORD,
    // hence the subtraction. For a 28-byte SID: 8 + 12 - 4 + 28 = 44 bytes, within the 128-byte
    // buffer.
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    if (!SetSecurityDescriptorOwner(descriptor, user, FALSE)) {
        return "SetSecurityDescriptorOwner";
    }
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
        return "InitializeAcl";
    }
    if (!AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, user)) {
        return "AddAccessAllowedAce";
    }
    if (!SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
        return "SetSecurityDescriptorDacl";
    }
    return nullptr;
}

}  // namespace

DWORD regGetKeySec(HANDLE key, SECURITY_INFORMATION information, qlsrvBuffer* buffer)
{
    // `length` goes in as the buffer's size. On ERROR_INSUFFICIENT_BUFFER it comes back as the
    // size needed, and the loop grows the buffer to that size before it asks again.
    DWORD length = buffer->size;
    DWORD error = static_cast<DWORD>(RegGetKeySecurity(AsKey(key), information, buffer->ptr, &length));
    while (error == ERROR_INSUFFICIENT_BUFFER) {
        if (!qlsrvBufferResize(buffer, length)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        length = buffer->size;
        error = static_cast<DWORD>(RegGetKeySecurity(AsKey(key), information, buffer->ptr, &length));
    }
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "RegGetKeySecurity", error);
    }
    return error;
}

DWORD regSetKeySec(HANDLE key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control;
    BYTE* bytes = static_cast<BYTE*>(descriptor);
    // The control word sits at byte offset 2, which holds only for a self-relative descriptor, as
    // RegGetKeySecurity returns it. memcpy avoids an unaligned read.
    memcpy(&control, bytes + kControlOffset, sizeof control);
    // Each ACL the descriptor marks auto-inherited also gets the matching _REQ control bit, which
    // asks the write for auto-inheritance. The caller's descriptor is changed in place.
    if ((control & SE_DACL_AUTO_INHERITED) != 0) {
        control |= SE_DACL_AUTO_INHERIT_REQ;
    }
    if ((control & SE_SACL_AUTO_INHERITED) != 0) {
        control |= SE_SACL_AUTO_INHERIT_REQ;
    }
    memcpy(bytes + kControlOffset, &control, sizeof control);
    DWORD error = static_cast<DWORD>(RegSetKeySecurity(AsKey(key), information, descriptor));
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "RegSetKeySecurity", error);
    }
    return error;
}

DWORD regTakesOwnershipU(HANDLE root, const UNICODE_STRING* name)
{
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
    // The first open asks only for WRITE_OWNER, the one right that changes the owner. If this open
    // fails, its error is returned at once.
    if (!regOpenKeyU(root, name, WRITE_OWNER, 0, &key, &error)) {
        return error;
    }
    SECURITY_DESCRIPTOR descriptor;
    HANDLE token = nullptr;
    union {
        TOKEN_USER user;
        BYTE bytes[kTokenUserBufferSize];
    } tokenUser;
    union {
        ACL acl;
        BYTE bytes[kOwnerAclBufferSize];
    } dacl;
    DWORD length = 0;
    const char* failed = nullptr;  // the Win32 call that failed, its code in `error`
    // Each step runs only when the one before it succeeded. The first failure names its call in
    // `failed`, and its code is taken from GetLastError below.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        failed = "InitializeSecurityDescriptor";
    } else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        failed = "OpenProcessToken";
    } else if (!GetTokenInformation(token, TokenUser, &tokenUser, kTokenUserBufferSize, &length)) {
        failed = "GetTokenInformation";
    } else if (length <= kTokenUserBufferSize) {
        // The descriptor is built only from a user SID that fitted the union.
        failed = SetOwnerAndDacl(&descriptor, tokenUser.user.User.Sid, &dacl.acl);
    }
    if (failed != nullptr) {
        error = GetLastError();
    } else if (length > kTokenUserBufferSize) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "GetTokenInformation requested %d bytes of buffer (%d allocated)", length,
                  kTokenUserBufferSize);
        error = ERROR_INTERNAL_ERROR;
    } else if ((error = static_cast<DWORD>(RegSetKeySecurity(AsKey(key), OWNER_SECURITY_INFORMATION, &descriptor))) !=
               ERROR_SUCCESS) {
        // Only the owner is written through the WRITE_OWNER handle; on a refusal, `error` keeps
        // the registry's code.
        failed = "RegSetKeySecurity";
    } else {
        // The first handle holds WRITE_OWNER only; as the owner the process now gets WRITE_DAC.
        ZwClose(key);
        key = nullptr;
        // If the reopen fails, `failed` stays null, so its error is returned without this
        // function's log line.
        if (regOpenKeyU(root, name, WRITE_DAC, 0, &key, &error)) {
            // Only the DACL is written, from the same absolute descriptor.
            error = static_cast<DWORD>(RegSetKeySecurity(AsKey(key), DACL_SECURITY_INFORMATION, &descriptor));
            failed = error != ERROR_SUCCESS ? "RegSetKeySecurity" : nullptr;
        }
    }
    if (failed != nullptr) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", failed, error);
    }
    // `key` is null after a failed reopen, so only a handle still held is closed.
    if (key != nullptr) {
        ZwClose(key);
    }
    if (token != nullptr) {
        CloseHandle(token);
    }
    return error;
}

DWORD regCopyKeySec(HANDLE destination, HANDLE source, qlsrvBuffer* buffer)
{
    // The source's whole descriptor lands in the caller's buffer and stays there afterwards. The
    // destination is written only after a successful read.
    DWORD error = regGetKeySec(source, kRegtkWholeDescriptor, buffer);
    if (error == ERROR_SUCCESS) {
        error = regSetKeySec(destination, kRegtkWholeDescriptor, buffer->ptr);
    }
    return error;
}
