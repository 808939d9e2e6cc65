// Compiled, never run, in every build: the native registry's records, information forms, attribute bits, options
// and statuses of the stand-in have the Windows names, values and layouts. In the Windows builds they are taken from
// the kernel headers, the only ones that declare the information forms (user-mode programs declare them
// themselves); check/registry_api_check.cpp holds the user-mode side.
#ifdef _WIN32
// mingw-w64's <ddk/wdm.h> defines two intrinsics that its <intrin.h> defines already, which C++ refuses; these
// make <intrin.h> leave them to <ddk/wdm.h>.
#define __INTRINSIC_DEFINED_InterlockedBitTestAndSet
#define __INTRINSIC_DEFINED_InterlockedBitTestAndReset
#include <ddk/wdm.h>
#else
#include <windows.h>

#include <winternl.h>

#include <ntstatus.h>

#include <native_registry.h>
#endif

#include <stddef.h>

constexpr size_t kPointer = sizeof(void*);

static_assert(sizeof(UNICODE_STRING) == 2 * kPointer && offsetof(UNICODE_STRING, MaximumLength) == 2 &&
              offsetof(UNICODE_STRING, Buffer) == kPointer);
static_assert(sizeof(OBJECT_ATTRIBUTES) == 6 * kPointer && offsetof(OBJECT_ATTRIBUTES, RootDirectory) == kPointer &&
              offsetof(OBJECT_ATTRIBUTES, ObjectName) == 2 * kPointer &&
              offsetof(OBJECT_ATTRIBUTES, Attributes) == 3 * kPointer &&
              offsetof(OBJECT_ATTRIBUTES, SecurityDescriptor) == 4 * kPointer &&
              offsetof(OBJECT_ATTRIBUTES, SecurityQualityOfService) == 5 * kPointer);
static_assert(OBJ_INHERIT == 0x2 && OBJ_PERMANENT == 0x10 && OBJ_EXCLUSIVE == 0x20 && OBJ_CASE_INSENSITIVE == 0x40 &&
              OBJ_OPENIF == 0x80 && OBJ_OPENLINK == 0x100 && OBJ_KERNEL_HANDLE == 0x200 &&
              OBJ_FORCE_ACCESS_CHECK == 0x400);

static_assert(sizeof(KEY_BASIC_INFORMATION) == 24 && offsetof(KEY_BASIC_INFORMATION, TitleIndex) == 8 &&
              offsetof(KEY_BASIC_INFORMATION, NameLength) == 12 && offsetof(KEY_BASIC_INFORMATION, Name) == 16);
static_assert(sizeof(KEY_NODE_INFORMATION) == 32 && offsetof(KEY_NODE_INFORMATION, TitleIndex) == 8 &&
              offsetof(KEY_NODE_INFORMATION, ClassOffset) == 12 && offsetof(KEY_NODE_INFORMATION, ClassLength) == 16 &&
              offsetof(KEY_NODE_INFORMATION, NameLength) == 20 && offsetof(KEY_NODE_INFORMATION, Name) == 24);
static_assert(sizeof(KEY_FULL_INFORMATION) == 48 && offsetof(KEY_FULL_INFORMATION, ClassOffset) == 12 &&
              offsetof(KEY_FULL_INFORMATION, SubKeys) == 20 && offsetof(KEY_FULL_INFORMATION, MaxNameLen) == 24 &&
              offsetof(KEY_FULL_INFORMATION, MaxClassLen) == 28 && offsetof(KEY_FULL_INFORMATION, Values) == 32 &&
              offsetof(KEY_FULL_INFORMATION, MaxValueNameLen) == 36 &&
              offsetof(KEY_FULL_INFORMATION, MaxValueDataLen) == 40 && offsetof(KEY_FULL_INFORMATION, Class) == 44);
#ifndef _WIN32
// Documented, but the mingw-w64 headers lack it.
static_assert(sizeof(KEY_NAME_INFORMATION) == 8 && offsetof(KEY_NAME_INFORMATION, Name) == 4);
#endif
static_assert(sizeof(KEY_VALUE_BASIC_INFORMATION) == 16 && offsetof(KEY_VALUE_BASIC_INFORMATION, Type) == 4 &&
              offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength) == 8 &&
              offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);
static_assert(sizeof(KEY_VALUE_FULL_INFORMATION) == 24 && offsetof(KEY_VALUE_FULL_INFORMATION, Type) == 4 &&
              offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset) == 8 &&
              offsetof(KEY_VALUE_FULL_INFORMATION, DataLength) == 12 &&
              offsetof(KEY_VALUE_FULL_INFORMATION, NameLength) == 16 && offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);
static_assert(sizeof(KEY_VALUE_PARTIAL_INFORMATION) == 16 && offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type) == 4 &&
              offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength) == 8 &&
              offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(KeyBasicInformation == 0 && KeyNodeInformation == 1 && KeyFullInformation == 2 &&
              KeyNameInformation == 3 && KeyFlagsInformation == 5 && KeyValueBasicInformation == 0 && KeyValueFullInformation == 1 &&
              KeyValuePartialInformation == 2);

static_assert(REG_OPTION_NON_VOLATILE == 0 && REG_OPTION_VOLATILE == 1 && REG_OPTION_CREATE_LINK == 2 &&
              REG_OPTION_BACKUP_RESTORE == 4 && REG_OPTION_OPEN_LINK == 8 && REG_CREATED_NEW_KEY == 1 &&
              REG_OPENED_EXISTING_KEY == 2 && REG_LINK == 6);
static_assert(KEY_QUERY_VALUE == 0x1 && KEY_SET_VALUE == 0x2 && KEY_CREATE_SUB_KEY == 0x4 &&
              KEY_ENUMERATE_SUB_KEYS == 0x8 && KEY_NOTIFY == 0x10 && KEY_CREATE_LINK == 0x20 &&
              KEY_READ == 0x20019 && KEY_WRITE == 0x20006 && KEY_EXECUTE == 0x20019 && KEY_ALL_ACCESS == 0xF003F);

static_assert(STATUS_SUCCESS == 0 && STATUS_BUFFER_OVERFLOW == static_cast<NTSTATUS>(0x80000005) &&
              STATUS_NO_MORE_ENTRIES == static_cast<NTSTATUS>(0x8000001A) &&
              STATUS_UNSUCCESSFUL == static_cast<NTSTATUS>(0xC0000001) &&
              STATUS_INFO_LENGTH_MISMATCH == static_cast<NTSTATUS>(0xC0000004) &&
              STATUS_INVALID_HANDLE == static_cast<NTSTATUS>(0xC0000008) &&
              STATUS_INVALID_PARAMETER == static_cast<NTSTATUS>(0xC000000D) &&
              STATUS_NO_MEMORY == static_cast<NTSTATUS>(0xC0000017) &&
              STATUS_ACCESS_DENIED == static_cast<NTSTATUS>(0xC0000022) &&
              STATUS_BUFFER_TOO_SMALL == static_cast<NTSTATUS>(0xC0000023) &&
              STATUS_OBJECT_TYPE_MISMATCH == static_cast<NTSTATUS>(0xC0000024) &&
              STATUS_OBJECT_NAME_INVALID == static_cast<NTSTATUS>(0xC0000033) &&
              STATUS_OBJECT_NAME_NOT_FOUND == static_cast<NTSTATUS>(0xC0000034) &&
              STATUS_OBJECT_NAME_COLLISION == static_cast<NTSTATUS>(0xC0000035) &&
              STATUS_OBJECT_PATH_INVALID == static_cast<NTSTATUS>(0xC0000039) &&
              STATUS_OBJECT_PATH_NOT_FOUND == static_cast<NTSTATUS>(0xC000003A) &&
              STATUS_OBJECT_PATH_SYNTAX_BAD == static_cast<NTSTATUS>(0xC000003B) &&
              STATUS_SHARING_VIOLATION == static_cast<NTSTATUS>(0xC0000043) &&
              STATUS_PRIVILEGE_NOT_HELD == static_cast<NTSTATUS>(0xC0000061) &&
              STATUS_INVALID_SECURITY_DESCR == static_cast<NTSTATUS>(0xC0000079) &&
              STATUS_INTERNAL_ERROR == static_cast<NTSTATUS>(0xC00000E5) &&
              STATUS_CANNOT_DELETE == static_cast<NTSTATUS>(0xC0000121) &&
              STATUS_KEY_DELETED == static_cast<NTSTATUS>(0xC000017C) &&
              STATUS_KEY_HAS_CHILDREN == static_cast<NTSTATUS>(0xC0000180) &&
              STATUS_CHILD_MUST_BE_VOLATILE == static_cast<NTSTATUS>(0xC0000181) &&
              STATUS_REGISTRY_IO_FAILED == static_cast<NTSTATUS>(0xC000014D) &&
              STATUS_NOT_REGISTRY_FILE == static_cast<NTSTATUS>(0xC000015C));
