/*
 * Maps Win32 error codes to their constant names and system message texts through one constant
 * table searched in order. Win32ErrorName and ErrorText both go through Find, which walks the rows
 * and returns the first one whose code matches. The name comes from the stringized constant, so it
 * spells the constant the row was built from. ErrorText joins the name, the decimal code and the
 * text, and falls back to the bare number when no row matches; nothing here keeps state beyond the
 * rows.
 */
#include "error_text.h"

namespace winsim {
namespace {

// One table row: a code paired with the spelling of its constant and the message text. All three
// are fixed at compile time and the pointers refer to string literals, so a pointer handed out by
// Win32ErrorName stays valid for the whole program and is never freed by the caller.
struct ErrorEntry {
    // Compared with == in Find, so only this exact value finds the row.
    DWORD error;
    const char* name;
    const char* text;  // as FormatMessage gives it from the system, inserts left as they are
};

// Stringizes the first argument, so one mention of the constant yields both the value and its
// name: ERROR_ROW(ERROR_ACCESS_DENIED, "Access is denied.") becomes {ERROR_ACCESS_DENIED,
// "ERROR_ACCESS_DENIED", "Access is denied."}. The argument must be the constant itself; a number
// or an expression would be copied into the name field as written. The macro is undefined right
// after the table so it does not reach later code.
#define ERROR_ROW(error, text) {error, #error, text}

// Find scans these rows from the top and relies on no order, so a new error is added by one more
// ERROR_ROW line anywhere. If two rows carried the same code, only the earlier would be reached.
// Texts holding %1 or %2, such as those of ERROR_BAD_EXE_FORMAT and ERROR_MR_MID_NOT_FOUND, are
// handed out with those markers, since nothing here expands them.
const ErrorEntry kErrors[] = {
    ERROR_ROW(ERROR_SUCCESS, "The operation completed successfully."),
    ERROR_ROW(ERROR_INVALID_FUNCTION, "Incorrect function."),
    ERROR_ROW(ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."),
    ERROR_ROW(ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."),
    ERROR_ROW(ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."),
    ERROR_ROW(ERROR_ACCESS_DENIED, "Access is denied."),
    ERROR_ROW(ERROR_INVALID_HANDLE, "The handle is invalid."),
    ERROR_ROW(ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."),
    ERROR_ROW(ERROR_BAD_FORMAT, "An attempt was made to load a program with an incorrect format."),
    ERROR_ROW(ERROR_INVALID_DATA, "The data is invalid."),
    ERROR_ROW(ERROR_OUTOFMEMORY, "Not enough storage is available to complete this operation."),
    ERROR_ROW(ERROR_INVALID_DRIVE, "The system cannot find the drive specified."),
    ERROR_ROW(ERROR_CURRENT_DIRECTORY, "The directory cannot be removed."),
    ERROR_ROW(ERROR_NOT_SAME_DEVICE, "The system cannot move the file to a different disk drive."),
    ERROR_ROW(ERROR_NO_MORE_FILES, "There are no more files."),
    ERROR_ROW(ERROR_WRITE_PROTECT, "The media is write protected."),
    ERROR_ROW(ERROR_NOT_READY, "The device is not ready."),
    ERROR_ROW(ERROR_BAD_COMMAND, "The device does not recognize the command."),
    ERROR_ROW(ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect."),
    ERROR_ROW(ERROR_WRITE_FAULT, "The system cannot write to the specified device."),
    ERROR_ROW(ERROR_READ_FAULT, "The system cannot read from the specified device."),
    ERROR_ROW(ERROR_GEN_FAILURE, "A device attached to the system is not functioning."),
    ERROR_ROW(ERROR_SHARING_VIOLATION,
              "The process cannot access the file because it is being used by another process."),
    ERROR_ROW(ERROR_LOCK_VIOLATION,
              "The process cannot access the file because another process has locked a portion of the file."),
    ERROR_ROW(ERROR_HANDLE_EOF, "Reached the end of the file."),
    ERROR_ROW(ERROR_HANDLE_DISK_FULL, "The disk is full."),
    ERROR_ROW(ERROR_NOT_SUPPORTED, "The request is not supported."),
    ERROR_ROW(ERROR_BAD_NETPATH, "The network path was not found."),
    ERROR_ROW(ERROR_FILE_EXISTS, "The file exists."),
    ERROR_ROW(ERROR_CANNOT_MAKE, "The directory or file cannot be created."),
    ERROR_ROW(ERROR_INVALID_PARAMETER, "The parameter is incorrect."),
    ERROR_ROW(ERROR_BROKEN_PIPE, "The pipe has been ended."),
    ERROR_ROW(ERROR_OPEN_FAILED, "The system cannot open the device or file specified."),
    ERROR_ROW(ERROR_BUFFER_OVERFLOW, "The file name is too long."),
    ERROR_ROW(ERROR_DISK_FULL, "There is not enough space on the disk."),
    ERROR_ROW(ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."),
    ERROR_ROW(ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."),
    ERROR_ROW(ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."),
    ERROR_ROW(ERROR_INVALID_LEVEL, "The system call level is not correct."),
    ERROR_ROW(ERROR_MOD_NOT_FOUND, "The specified module could not be found."),
    ERROR_ROW(ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."),
    ERROR_ROW(ERROR_WAIT_NO_CHILDREN, "There are no child processes to wait for."),
    ERROR_ROW(ERROR_NEGATIVE_SEEK, "An attempt was made to move the file pointer before the beginning of the file."),
    ERROR_ROW(ERROR_DIR_NOT_EMPTY, "The directory is not empty."),
    ERROR_ROW(ERROR_PATH_BUSY, "The path specified cannot be used at this time."),
    ERROR_ROW(ERROR_BAD_PATHNAME, "The specified path is invalid."),
    ERROR_ROW(ERROR_BUSY, "The requested resource is in use."),
    ERROR_ROW(ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."),
    ERROR_ROW(ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."),
    ERROR_ROW(ERROR_ENVVAR_NOT_FOUND, "The system could not find the environment option that was entered."),
    ERROR_ROW(ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."),
    ERROR_ROW(ERROR_NO_DATA, "The pipe is being closed."),
    ERROR_ROW(ERROR_MORE_DATA, "More data is available."),
    ERROR_ROW(ERROR_NO_MORE_ITEMS, "No more data is available."),
    ERROR_ROW(ERROR_DIRECTORY, "The directory name is invalid."),
    ERROR_ROW(ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."),
    ERROR_ROW(ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."),
    ERROR_ROW(ERROR_PARTIAL_COPY, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."),
    ERROR_ROW(ERROR_MR_MID_NOT_FOUND,
              "The system cannot find message text for message number 0x%1 in the message file for %2."),
    ERROR_ROW(ERROR_INVALID_ADDRESS, "Attempt to access invalid address."),
    ERROR_ROW(ERROR_ARITHMETIC_OVERFLOW, "Arithmetic result exceeded 32 bits."),
    ERROR_ROW(ERROR_PIPE_CONNECTED, "There is a process on other end of the pipe."),
    ERROR_ROW(ERROR_ELEVATION_REQUIRED, "The requested operation requires elevation."),
    ERROR_ROW(ERROR_OPERATION_ABORTED,
              "The I/O operation has been aborted because of either a thread exit or an application request."),
    ERROR_ROW(ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."),
    ERROR_ROW(ERROR_IO_PENDING, "Overlapped I/O operation is in progress."),
    ERROR_ROW(ERROR_NOACCESS, "Invalid access to memory location."),
    ERROR_ROW(ERROR_INVALID_FLAGS, "Invalid flags."),
    ERROR_ROW(ERROR_NO_TOKEN, "An attempt was made to reference a token that does not exist."),
    ERROR_ROW(ERROR_BADDB, "The configuration registry database is corrupt."),
    ERROR_ROW(ERROR_CANTOPEN, "The configuration registry key could not be opened."),
    ERROR_ROW(ERROR_CANTREAD, "The configuration registry key could not be read."),
    ERROR_ROW(ERROR_CANTWRITE, "The configuration registry key could not be written."),
    ERROR_ROW(ERROR_REGISTRY_RECOVERED,
              "One of the files in the registry database had to be recovered by use of a log or alternate copy. The "
              "recovery was successful."),
    ERROR_ROW(ERROR_REGISTRY_CORRUPT,
              "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
              "or the system's memory image of the file is corrupted, or the file could not be recovered because "
              "the alternate copy or log was absent or corrupted."),
    ERROR_ROW(ERROR_REGISTRY_IO_FAILED,
              "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
              "write out, or flush, one of the files that contain the system's image of the registry."),
    ERROR_ROW(ERROR_NOT_REGISTRY_FILE,
              "The system has attempted to load or restore a file into the registry, but the specified file is not "
              "in a registry file format."),
    ERROR_ROW(ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."),
    ERROR_ROW(ERROR_KEY_HAS_CHILDREN,
              "Cannot create a symbolic link in a registry key that already has subkeys or values."),
    ERROR_ROW(ERROR_CHILD_MUST_BE_VOLATILE, "Cannot create a stable subkey under a volatile parent key."),
    ERROR_ROW(ERROR_DEPENDENT_SERVICES_RUNNING,
              "A stop control has been sent to a service that other running services are dependent on."),
    ERROR_ROW(ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."),
    ERROR_ROW(ERROR_SERVICE_REQUEST_TIMEOUT,
              "The service did not respond to the start or control request in a timely fashion."),
    ERROR_ROW(ERROR_SERVICE_NO_THREAD, "A thread could not be created for the service."),
    ERROR_ROW(ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."),
    ERROR_ROW(ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."),
    ERROR_ROW(ERROR_INVALID_SERVICE_ACCOUNT,
              "The account name is invalid or does not exist, or the password is invalid for the account name "
              "specified."),
    ERROR_ROW(ERROR_SERVICE_DISABLED,
              "The service cannot be started, either because it is disabled or because it has no enabled devices "
              "associated with it."),
    ERROR_ROW(ERROR_CIRCULAR_DEPENDENCY, "Circular service dependency was specified."),
    ERROR_ROW(ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."),
    ERROR_ROW(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."),
    ERROR_ROW(ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."),
    ERROR_ROW(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
              "The service process could not connect to the service controller."),
    ERROR_ROW(ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the control request."),
    ERROR_ROW(ERROR_DATABASE_DOES_NOT_EXIST, "The database specified does not exist."),
    ERROR_ROW(ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."),
    ERROR_ROW(ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."),
    ERROR_ROW(ERROR_SERVICE_DEPENDENCY_FAIL, "The dependency service or group failed to start."),
    ERROR_ROW(ERROR_SERVICE_LOGON_FAILED, "The service did not start due to a logon failure."),
    ERROR_ROW(ERROR_SERVICE_START_HANG, "After starting, the service hung in a start-pending state."),
    ERROR_ROW(ERROR_INVALID_SERVICE_LOCK, "The specified service database lock is invalid."),
    ERROR_ROW(ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."),
    ERROR_ROW(ERROR_SERVICE_EXISTS, "The specified service already exists."),
    ERROR_ROW(ERROR_SERVICE_NEVER_STARTED, "No attempts to start the service have been made since the last boot."),
    ERROR_ROW(ERROR_DUPLICATE_SERVICE_NAME,
              "The name is already in use as either a service name or a service display name."),
    ERROR_ROW(ERROR_SERVICE_NOT_IN_EXE,
              "The executable program that this service is configured to run in does not implement the service."),
    ERROR_ROW(ERROR_MEDIA_CHANGED, "The media in the drive may have changed."),
    ERROR_ROW(ERROR_NO_MEDIA_IN_DRIVE, "No media in drive."),
    ERROR_ROW(ERROR_NO_UNICODE_TRANSLATION,
              "No mapping for the Unicode character exists in the target multi-byte code page."),
    ERROR_ROW(ERROR_SHUTDOWN_IN_PROGRESS, "A system shutdown is in progress."),
    ERROR_ROW(ERROR_NO_SHUTDOWN_IN_PROGRESS,
              "Unable to abort the system shutdown because no shutdown was in progress."),
    ERROR_ROW(ERROR_IO_DEVICE, "The request could not be performed because of an I/O device error."),
    ERROR_ROW(ERROR_NOT_FOUND, "Element not found."),
    ERROR_ROW(ERROR_NOT_ALL_ASSIGNED, "Not all privileges or groups referenced are assigned to the caller."),
    ERROR_ROW(ERROR_UNKNOWN_REVISION, "The revision level is unknown."),
    ERROR_ROW(ERROR_REVISION_MISMATCH, "Indicates two revision levels are incompatible."),
    ERROR_ROW(ERROR_INVALID_OWNER, "This security ID may not be assigned as the owner of this object."),
    ERROR_ROW(ERROR_INVALID_PRIMARY_GROUP, "This security ID may not be assigned as the primary group of an object."),
    ERROR_ROW(ERROR_NO_IMPERSONATION_TOKEN,
              "An attempt has been made to operate on an impersonation token by a thread that is not currently "
              "impersonating a client."),
    ERROR_ROW(ERROR_NO_SUCH_LOGON_SESSION,
              "A specified logon session does not exist. It may already have been terminated."),
    ERROR_ROW(ERROR_NO_SUCH_PRIVILEGE, "A specified privilege does not exist."),
    ERROR_ROW(ERROR_PRIVILEGE_NOT_HELD, "A required privilege is not held by the client."),
    ERROR_ROW(ERROR_INVALID_ACCOUNT_NAME, "The name provided is not a properly formed account name."),
    ERROR_ROW(ERROR_USER_EXISTS, "The specified account already exists."),
    ERROR_ROW(ERROR_NO_SUCH_USER, "The specified account does not exist."),
    ERROR_ROW(ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."),
    ERROR_ROW(ERROR_INVALID_ACL, "The access control list (ACL) structure is invalid."),
    ERROR_ROW(ERROR_INVALID_SID, "The security ID structure is invalid."),
    ERROR_ROW(ERROR_INVALID_SECURITY_DESCR, "The security descriptor structure is invalid."),
    ERROR_ROW(ERROR_ALLOTTED_SPACE_EXCEEDED, "No more memory is available for security information updates."),
    ERROR_ROW(ERROR_BAD_IMPERSONATION_LEVEL,
              "Either a required impersonation level was not provided, or the provided impersonation level is "
              "invalid."),
    ERROR_ROW(ERROR_CANT_OPEN_ANONYMOUS, "Cannot open an anonymous level security token."),
    ERROR_ROW(ERROR_BAD_TOKEN_TYPE, "The type of the token is inappropriate for its attempted use."),
    ERROR_ROW(ERROR_NO_SECURITY_ON_OBJECT,
              "Unable to perform a security operation on an object that has no associated security."),
    ERROR_ROW(ERROR_NO_SUCH_DOMAIN, "The specified domain either does not exist or could not be contacted."),
    ERROR_ROW(ERROR_INTERNAL_ERROR, "An internal error occurred."),
    ERROR_ROW(ERROR_GENERIC_NOT_MAPPED,
              "Generic access types were contained in an access mask which should already be mapped to nongeneric "
              "types."),
    ERROR_ROW(ERROR_BAD_DESCRIPTOR_FORMAT,
              "A security descriptor is not in the right format (absolute or self-relative)."),
    ERROR_ROW(ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."),
    ERROR_ROW(ERROR_INVALID_CURSOR_HANDLE, "Invalid cursor handle."),
    ERROR_ROW(ERROR_INVALID_ICON_HANDLE, "Invalid icon handle."),
    ERROR_ROW(ERROR_CANNOT_FIND_WND_CLASS, "Cannot find window class."),
    ERROR_ROW(ERROR_CLASS_ALREADY_EXISTS, "Class already exists."),
    ERROR_ROW(ERROR_INVALID_INDEX, "Invalid index."),
    ERROR_ROW(ERROR_CONTROL_ID_NOT_FOUND, "Control ID not found."),
    ERROR_ROW(ERROR_INVALID_THREAD_ID, "Invalid thread identifier."),
    ERROR_ROW(ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."),
    ERROR_ROW(ERROR_TIMEOUT, "This operation returned because the timeout period expired."),
    ERROR_ROW(ERROR_INSTALL_USEREXIT, "User cancelled installation."),
    ERROR_ROW(ERROR_INSTALL_FAILURE, "Fatal error during installation."),
    ERROR_ROW(ERROR_SUCCESS_REBOOT_INITIATED,
              "The requested operation completed successfully. The system will be restarted so the changes can take "
              "effect."),
    ERROR_ROW(RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."),
    ERROR_ROW(ERROR_RESOURCE_DATA_NOT_FOUND, "The specified image file did not contain a resource section."),
    ERROR_ROW(ERROR_RESOURCE_TYPE_NOT_FOUND, "The specified resource type cannot be found in the image file."),
    ERROR_ROW(ERROR_RESOURCE_NAME_NOT_FOUND, "The specified resource name cannot be found in the image file."),
    ERROR_ROW(ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."),
    ERROR_ROW(ERROR_SUCCESS_REBOOT_REQUIRED,
              "The requested operation is successful. Changes will not be effective until the system is rebooted."),
};

#undef ERROR_ROW

// Linear search in table order that returns the address of the row itself rather than a copy, so
// callers read fields that live as long as the table. It takes one comparison per row. It returns
// null when no row carries the code, and both public functions rely on that null to pick their
// fallbacks.
const ErrorEntry* Find(DWORD error)
{
    // The range-for covers every row, since the array's size comes from its initializer.
    for (const ErrorEntry& entry : kErrors) {
        if (entry.error == error) {
            return &entry;
        }
    }
    // Reached only after every row was compared without a match.
    return nullptr;
}

}  // namespace

// Unlike ErrorText, this has no numeric fallback, so a caller must test for null before printing
// the result. For example, ERROR_ACCESS_DENIED gives "ERROR_ACCESS_DENIED", while a code with no
// row gives null.
const char* Win32ErrorName(DWORD error)
{
    const ErrorEntry* entry = Find(error);
    // Null passes straight through; no name is made up for an unknown code.
    return entry != nullptr ? entry->name : nullptr;
}

// Builds the name, the code in decimal within parentheses, a colon and the text. For
// ERROR_ACCESS_DENIED, Find returns its row and the result is "ERROR_ACCESS_DENIED" + " (" + "5" +
// "): " + "Access is denied.". Code 0 has its own row, so it reads as ERROR_SUCCESS rather than
// taking the fallback.
std::string ErrorText(DWORD error)
{
    const ErrorEntry* entry = Find(error);
    if (entry == nullptr) {
        // No row, so only the number is given. std::to_string of the unsigned DWORD prints it in
        // decimal and never negative, e.g. "error 12345".
        return "error " + std::to_string(error);
    }
    // Wrapping entry->name in std::string first makes each + a string concatenation instead of
    // arithmetic on char pointers.
    return std::string(entry->name) + " (" + std::to_string(error) + "): " + entry->text;
}

}  // namespace winsim
