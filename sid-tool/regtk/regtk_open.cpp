/*
 * Opens and creates registry keys through the native Zw calls and answers with NTSTATUS, or a bool
 * and Win32 error at the outer face. Every open passes through _regOpenCreateKey. It first swaps a
 * predefined root handle for a real key it opens and later closes. Then it tries the open as
 * asked, then with backup and restore semantics, and under REGTK_TAKE_OWNERSHIP it finally takes
 * ownership and tries once more. Around that last step the key's owner, group and DACL are saved
 * in the caller's buffer and either put back at once or handed out through savedSd.
 */
#include "regtk/regtk_open.h"

#include "common/log.h"

namespace {

constexpr ULONG kObjectAttributesLength = sizeof(OBJECT_ATTRIBUTES);
constexpr ULONG_PTR kPredefinedMask = static_cast<ULONG_PTR>(0xFFFFFFFF80000000ull);
// Cleared for the open after ownership is taken, so a failure there is logged at ERROR and no
// longer counts as expected.
constexpr DWORD kRetryClearedFlags = REGTK_IGNORE_MISSING | REGTK_QUIET | REGTK_TAKE_OWNERSHIP;

WCHAR kMachinePath[] = TEXT("\\Registry\\Machine");
WCHAR kUserPath[] = TEXT("\\Registry\\User");

struct PredefinedRoot {
    ULONG_PTR value;
    UNICODE_STRING path;
};

// A counted string over a whole literal, without its terminator.
template <size_t N>
UNICODE_STRING CountedText(WCHAR (&text)[N])
{
    // Length leaves out the terminator and MaximumLength keeps it: for "\\Registry\\User", 14
    // characters and N = 15, that is 28 and 30 bytes.
    return {static_cast<USHORT>((N - 1) * sizeof(WCHAR)), static_cast<USHORT>(N * sizeof(WCHAR)), text};
}

// Looked up in order; the zero row ends the table.
const PredefinedRoot kPredefinedRoots[] = {
    {reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE), CountedText(kMachinePath)},
    {reinterpret_cast<ULONG_PTR>(HKEY_USERS), CountedText(kUserPath)},
    {0, {0, 0, nullptr}},
};

// A root counts as predefined only when every bit of kPredefinedMask is set in it; ordinary
// handles leave those high bits clear.
bool IsPredefined(HANDLE root)
{
    return (reinterpret_cast<ULONG_PTR>(root) & kPredefinedMask) == kPredefinedMask;
}

// The level of an open or create failure: DEBUG where the caller expects it.
int FailureLevel(NTSTATUS status, DWORD flags)
{
    // Access denied under REGTK_TAKE_OWNERSHIP is expected because the ownership path follows it.
    if ((flags & REGTK_QUIET) != 0 || ((flags & REGTK_IGNORE_MISSING) != 0 && _regIsMissing(status)) ||
        ((flags & REGTK_TAKE_OWNERSHIP) != 0 && status == STATUS_ACCESS_DENIED)) {
        return QLSRV_LOG_DEBUG;
    }
    return QLSRV_LOG_ERROR;
}

// Opens the key for reading or writing its security: as asked, else with backup and restore semantics. A failure
// gives the first open's status; nothing is logged.
NTSTATUS OpenForSecurity(OBJECT_ATTRIBUTES* attributes, ACCESS_MASK access, HANDLE* key)
{
    // The first open's status is kept, so a denial stays a denial when the backup and restore open
    // fails too.
    NTSTATUS status = ZwOpenKey(key, access, attributes);
    if (status == STATUS_ACCESS_DENIED && NT_SUCCESS(ZwOpenKeyEx(key, access, attributes, REG_OPTION_BACKUP_RESTORE))) {
        status = STATUS_SUCCESS;
    }
    return status;
}

// Reads the key's owner, group and DACL into `sdBuffer` through a handle of its own; the status of that open, and
// in `saved` whether they were read.
NTSTATUS SaveDescriptor(OBJECT_ATTRIBUTES* attributes, qlsrvBuffer* sdBuffer, bool* saved)
{
    HANDLE reader = nullptr;
    // The reader is closed only when the open succeeded; on a failed open there is no handle to
    // close.
    NTSTATUS status = OpenForSecurity(attributes, READ_CONTROL, &reader);
    *saved = NT_SUCCESS(status) && regGetKeySec(reader, kRegtkOwnerGroupDacl, sdBuffer) == ERROR_SUCCESS;
    if (NT_SUCCESS(status)) {
        ZwClose(reader);
    }
    return status;
}

}  // namespace

bool _regIsMissing(NTSTATUS status)
{
    // Both a missing last name and a missing parent path count as missing.
    return status == STATUS_OBJECT_NAME_NOT_FOUND || status == STATUS_OBJECT_PATH_NOT_FOUND;
}

NTSTATUS _regRestoreKeySec(OBJECT_ATTRIBUTES* attributes, PSECURITY_DESCRIPTOR saved, bool* restored)
{
    HANDLE writer = nullptr;
    // Restoring needs both WRITE_DAC and WRITE_OWNER because owner and DACL are both written back.
    NTSTATUS status = OpenForSecurity(attributes, WRITE_DAC | WRITE_OWNER, &writer);
    *restored = NT_SUCCESS(status) && regSetKeySec(writer, kRegtkOwnerGroupDacl, saved) == ERROR_SUCCESS;
    if (NT_SUCCESS(status)) {
        ZwClose(writer);
    }
    return status;
}

NTSTATUS _doOpenCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                          PUNICODE_STRING className, ULONG createOptions, DWORD flags)
{
    // The caller's attributes stay untouched; OBJ_OPENIF is set on the copy unless REGTK_NO_OPENIF
    // clears it.
    OBJECT_ATTRIBUTES copy = *attributes;
    if ((flags & REGTK_NO_OPENIF) != 0) {
        copy.Attributes &= ~static_cast<ULONG>(OBJ_OPENIF);
    } else {
        copy.Attributes |= OBJ_OPENIF;
    }
    const char* call = "ZwOpenKey";
    NTSTATUS status;
    // REGTK_CREATE wins over REG_OPTION_BACKUP_RESTORE: the create passes the options through,
    // while an open needs ZwOpenKeyEx to carry that option.
    if ((flags & REGTK_CREATE) != 0) {
        call = "ZwCreateKey";
        status = ZwCreateKey(key, access, &copy, titleIndex, className, createOptions, nullptr);
    } else if ((createOptions & REG_OPTION_BACKUP_RESTORE) != 0) {
        call = "ZwOpenKeyEx";
        status = ZwOpenKeyEx(key, access, &copy, REG_OPTION_BACKUP_RESTORE);
    } else {
        status = ZwOpenKey(key, access, &copy);
    }
    if (NT_SUCCESS(status)) {
        return status;
    }
    // The call name chosen above goes into the log line, at the level FailureLevel picks for this
    // status and these flags.
    QLSRV_LOG(FailureLevel(status, flags), "Native API call %hs returned %#X for %wZ, access=%#x", call, status,
              copy.ObjectName, access);
    return status;
}

NTSTATUS _regOpenPredefinedKey(HANDLE* key, HANDLE root)
{
    ULONG_PTR value = reinterpret_cast<ULONG_PTR>(root);
    // The scan stops at the zero row, so a handle not listed in kPredefinedRoots ends in
    // STATUS_INVALID_HANDLE.
    for (const PredefinedRoot* row = kPredefinedRoots; row->value != 0; ++row) {
        if (row->value != value) {
            continue;
        }
        UNICODE_STRING path = row->path;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        // The root key is opened with full access and no root directory. The caller closes the
        // handle.
        NTSTATUS status = ZwOpenKey(key, KEY_ALL_ACCESS, &attributes);
        if (!NT_SUCCESS(status)) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwOpenKey", status, &path);
        }
        return status;
    }
    QLSRV_LOG(QLSRV_LOG_ERROR, "Unrecognized handle %#Ix", value);
    return STATUS_INVALID_HANDLE;
}

NTSTATUS _regOpenCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                           PUNICODE_STRING className, ULONG createOptions, DWORD flags, qlsrvBuffer* sdBuffer,
                           PSECURITY_DESCRIPTOR* savedSd)
{
    // Cleared first so every early return leaves no stale descriptor pointer.
    if (savedSd != nullptr) {
        *savedSd = nullptr;
    }
    OBJECT_ATTRIBUTES copy = *attributes;
    HANDLE predefined = nullptr;
    // A predefined root has no meaning to the native calls. It is replaced by the opened key,
    // which is closed before returning. When that open fails, nothing is left to close.
    if (IsPredefined(copy.RootDirectory)) {
        NTSTATUS status = _regOpenPredefinedKey(&predefined, copy.RootDirectory);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        copy.RootDirectory = predefined;
    }

    NTSTATUS status = _doOpenCreateKey(key, access, &copy, titleIndex, className, createOptions, flags);
    // The fallbacks need both the flag and a buffer for the saved descriptor. Without a buffer, a
    // denial is returned as it is.
    const bool fallback = (flags & REGTK_TAKE_OWNERSHIP) != 0 && sdBuffer != nullptr;
    if (status == STATUS_ACCESS_DENIED && fallback) {
        status = _doOpenCreateKey(key, access, &copy, titleIndex, className,
                                  createOptions | REG_OPTION_BACKUP_RESTORE, flags);
    }
    // In simulation the descriptor is neither read nor changed; the denial is returned after the
    // warning.
    if (status == STATUS_ACCESS_DENIED && fallback && (flags & REGTK_SIMULATE) != 0) {
        QLSRV_LOG(QLSRV_LOG_WARN, "Only ownership would give access to %wZ, passed over (simulation mode)",
                  copy.ObjectName);
    } else if (status == STATUS_ACCESS_DENIED && fallback) {
        bool saved = false;
        // A failure to read the descriptor does not stop the ownership attempt; it only means
        // nothing can be put back later.
        NTSTATUS opened = SaveDescriptor(&copy, sdBuffer, &saved);
        if (!NT_SUCCESS(opened)) {
            QLSRV_LOG(QLSRV_LOG_WARN, "Native API call %hs returned %#X for %wZ", "ZwOpenKey", opened, copy.ObjectName);
        }
        if ((flags & REGTK_QUIET) == 0) {
            QLSRV_LOG(QLSRV_LOG_INFO, "Taking ownership of %wZ", copy.ObjectName);
        }
        DWORD owned = regTakesOwnershipU(copy.RootDirectory, copy.ObjectName);
        // This retry uses the plain options without REG_OPTION_BACKUP_RESTORE.
        status = _doOpenCreateKey(key, access, &copy, titleIndex, className, createOptions,
                                  flags & ~kRetryClearedFlags);
        if (NT_SUCCESS(status)) {
            QLSRV_LOG(QLSRV_LOG_DEBUG, "Finally open %wZ, access=%#x", copy.ObjectName, access);
        }
        // Security is handled only when ownership was actually taken; otherwise the descriptor was
        // never changed.
        if (owned == ERROR_SUCCESS) {
            bool kept = saved;
            // When the caller asked for savedSd and the open succeeded, the caller gets the saved
            // descriptor and must restore it later. It points into sdBuffer, so that buffer must
            // outlive its use. Otherwise it is restored at once.
            if (savedSd != nullptr && NT_SUCCESS(status)) {
                *savedSd = saved ? sdBuffer->ptr : nullptr;
            } else if (saved) {
                opened = _regRestoreKeySec(&copy, sdBuffer->ptr, &kept);
                if (!NT_SUCCESS(opened)) {
                    QLSRV_LOG(QLSRV_LOG_WARN, "Native API call %hs returned %#X for %wZ", "ZwOpenKey", opened,
                              copy.ObjectName);
                }
            }
            // kept is false when the descriptor could not be read, or when it was read but the
            // restore failed.
            if (!kept) {
                QLSRV_LOG(QLSRV_LOG_WARN, "Original security attributes lost for %wZ", copy.ObjectName);
            }
        }
    }

    if (predefined != nullptr) {
        ZwClose(predefined);
    }
    return status;
}

NTSTATUS _regOpenKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, DWORD flags)
{
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&sdBuffer, 0);
    NTSTATUS status =
        _regOpenCreateKey(key, access, attributes, 0, nullptr, 0, flags & ~REGTK_CREATE, &sdBuffer, nullptr);
    qlsrvBufferFree(&sdBuffer);
    return status;
}

NTSTATUS _regOpenKeySaveSec(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, DWORD flags,
                            qlsrvBuffer* sdBuffer, PSECURITY_DESCRIPTOR* savedSd)
{
    // Here *savedSd may point into the caller's sdBuffer, which must not be freed or reused until
    // the descriptor is restored.
    return _regOpenCreateKey(key, access, attributes, 0, nullptr, 0, flags & ~REGTK_CREATE, sdBuffer, savedSd);
}

NTSTATUS _regCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                       PUNICODE_STRING className, ULONG createOptions, DWORD flags)
{
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&sdBuffer, 0);
    NTSTATUS status = _regOpenCreateKey(key, access, attributes, titleIndex, className, createOptions,
                                        flags | REGTK_CREATE, &sdBuffer, nullptr);
    qlsrvBufferFree(&sdBuffer);
    return status;
}

bool regOpenKeyU(HANDLE root, const UNICODE_STRING* name, ACCESS_MASK access, DWORD flags, HANDLE* key,
                 DWORD* error)
{
    OBJECT_ATTRIBUTES attributes;
    attributes.Length = kObjectAttributesLength;
    attributes.RootDirectory = root;
    attributes.ObjectName = const_cast<UNICODE_STRING*>(name);
    attributes.Attributes =
        (flags & REGTK_FOLLOW_LINKS) != 0 ? OBJ_CASE_INSENSITIVE : OBJ_CASE_INSENSITIVE | OBJ_OPENLINK;
    attributes.SecurityDescriptor = nullptr;
    attributes.SecurityQualityOfService = nullptr;
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&sdBuffer, 0);
    NTSTATUS status = _regOpenCreateKey(key, access, &attributes, 0, nullptr, 0, flags, &sdBuffer, nullptr);
    qlsrvBufferFree(&sdBuffer);
    if (!NT_SUCCESS(status)) {
        // A missing key under REGTK_IGNORE_MISSING leaves *error as it was, but the result is
        // still false.
        if (error != nullptr && !((flags & REGTK_IGNORE_MISSING) != 0 && _regIsMissing(status))) {
            *error = RtlNtStatusToDosError(status);
        }
        return false;
    }
    if (error != nullptr) {
        *error = ERROR_SUCCESS;
    }
    return true;
}

bool regOpenKey(HANDLE root, LPCWSTR name, ACCESS_MASK access, DWORD flags, HANDLE* key, DWORD* error)
{
    UNICODE_STRING text;
    // name must end in a terminator; its length is counted up to it.
    RtlInitUnicodeString(&text, name);
    return regOpenKeyU(root, &text, access, flags, key, error);
}
