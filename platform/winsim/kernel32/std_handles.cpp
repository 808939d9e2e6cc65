// The standard handles: file handles around duplicates of descriptors 0, 1 and 2, made on first use.
#include "file_object.h"
#include "std_handles.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace winsim {
namespace {

// There is one slot per standard descriptor. made marks a slot whose handle is settled, even when
// it is null, so a closed descriptor is not tried again and a handle from SetStdHandle is never
// replaced.
struct StdHandles {
    std::mutex lock;
    bool made[3] = {false, false, false};
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
};

StdHandles& TheStdHandles()
{
    // The table is never deleted, so it stays valid during static destruction at exit.
    static StdHandles* handles = new StdHandles;
    return *handles;
}

// Maps STD_INPUT_HANDLE, STD_OUTPUT_HANDLE and STD_ERROR_HANDLE to 0, 1 and 2; any other value
// gives -1.
int IndexOf(DWORD which)
{
    switch (which) {
    case STD_INPUT_HANDLE:
        return 0;
    case STD_OUTPUT_HANDLE:
        return 1;
    case STD_ERROR_HANDLE:
        return 2;
    default:
        return -1;
    }
}

}  // namespace

HANDLE StdHandle(int index)
{
    StdHandles& table = TheStdHandles();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.made[index]) {
        // made is set before the attempt, so a failed duplicate leaves the slot null for good.
        table.made[index] = true;
        // The descriptor is duplicated to 3 or above with close-on-exec, so the handle has its own
        // descriptor and a later close of 0, 1 or 2 does not affect it.
        int descriptor = fcntl(index, F_DUPFD_CLOEXEC, 3);
        if (descriptor >= 0) {
            // The rights come from the original descriptor's access mode. For example, O_WRONLY
            // gives write only and O_RDWR gives both.
            int mode = fcntl(index, F_GETFL);
            bool can_read = (mode & O_ACCMODE) != O_WRONLY;
            bool can_write = (mode & O_ACCMODE) != O_RDONLY;
            table.handles[index] = FileHandleFromDescriptor(descriptor, can_read, can_write, true);
        }
    }
    return table.handles[index];
}

}  // namespace winsim

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
    int index = winsim::IndexOf(nStdHandle);
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return winsim::StdHandle(index);
}

extern "C" BOOL WINAPI SetStdHandle(DWORD nStdHandle, HANDLE hHandle)
{
    int index = winsim::IndexOf(nStdHandle);
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    winsim::StdHandles& table = winsim::TheStdHandles();
    std::lock_guard<std::mutex> guard(table.lock);
    // Setting made keeps StdHandle from replacing the caller's handle later.
    table.made[index] = true;
    table.handles[index] = hHandle;
    return TRUE;
}
