#include "regtk/regtk.h"

#include "common/log.h"

#include <string.h>

namespace {

// TOKEN_USER with the largest SID takes 84 bytes.
constexpr DWORD kTokenUserBufferSize = 88;
// One access-allowed entry for a SID of at most SECURITY_MAX_SID_SIZE bytes.
constexpr DWORD kOwnerAclBufferSize = 128;
constexpr size_t kControlOffset = 2;  // the control word of a self-relative descriptor

HKEY AsKey(HANDLE key)
{
    return static_cast<HKEY>(key);
}

// The descriptor of regTakesOwnershipU: `user` as owner, a DACL giving that user full access, nothing else.
DWORD BuildOwnerDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID user, PACL acl)
{
    if (!SetSecurityDescriptorOwner(descriptor, user, FALSE)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "SetSecurityDescriptorOwner", error);
        return error;
    }
    DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "InitializeAcl", error);
        return error;
    }
    if (!AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, user)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "AddAccessAllowedAce", error);
        return error;
    }
    if (!SetSecurityDescriptorDacl(descriptor, TRUE, acl, FALSE)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "SetSecurityDescriptorDacl", error);
        return error;
    }
    return ERROR_SUCCESS;
}

// RegSetKeySecurity with the failure logged.
DWORD SetKeySecurity(HANDLE key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor)
{
    DWORD error = static_cast<DWORD>(RegSetKeySecurity(AsKey(key), information, descriptor));
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "RegSetKeySecurity", error);
    }
    return error;
}

// Reads the token user of the process into `user`; 0 or the error, logged.
DWORD ReadTokenUser(HANDLE* token, void* user)
{
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "OpenProcessToken", error);
        return error;
    }
    DWORD length = 0;
    if (!GetTokenInformation(*token, TokenUser, user, kTokenUserBufferSize, &length)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "GetTokenInformation", error);
        return error;
    }
    if (length > kTokenUserBufferSize) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "GetTokenInformation requested %d bytes of buffer (%d allocated)", length,
                  kTokenUserBufferSize);
        return ERROR_INTERNAL_ERROR;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD regGetKeySec(HANDLE key, SECURITY_INFORMATION information, qlsrvBuffer* buffer)
{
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
    memcpy(&control, bytes + kControlOffset, sizeof control);
    if ((control & SE_DACL_AUTO_INHERITED) != 0) {
        control |= SE_DACL_AUTO_INHERIT_REQ;
    }
    if ((control & SE_SACL_AUTO_INHERITED) != 0) {
        control |= SE_SACL_AUTO_INHERIT_REQ;
    }
    memcpy(bytes + kControlOffset, &control, sizeof control);
    return SetKeySecurity(key, information, descriptor);
}

DWORD regTakesOwnershipU(HANDLE root, const UNICODE_STRING* name)
{
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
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
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "InitializeSecurityDescriptor", error);
    }
    if (error == ERROR_SUCCESS) {
        error = ReadTokenUser(&token, &tokenUser);
    }
    if (error == ERROR_SUCCESS) {
        error = BuildOwnerDescriptor(&descriptor, tokenUser.user.User.Sid, &dacl.acl);
    }
    if (error == ERROR_SUCCESS) {
        error = SetKeySecurity(key, OWNER_SECURITY_INFORMATION, &descriptor);
    }
    if (error == ERROR_SUCCESS) {
        // The first handle holds WRITE_OWNER only; as the owner the process now gets WRITE_DAC.
        ZwClose(key);
        key = nullptr;
        if (regOpenKeyU(root, name, WRITE_DAC, 0, &key, &error)) {
            error = SetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
        }
    }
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
    DWORD error = regGetKeySec(source, kRegtkOwnerGroupDacl, buffer);
    if (error == ERROR_SUCCESS) {
        error = regSetKeySec(destination, kRegtkOwnerGroupDacl, buffer->ptr);
    }
    return error;
}
