/*
 * Enforces Windows share modes across processes with open-file-description locks on one-byte
 * markers in the file. For each of read, write and delete, one marker says some open has the right
 * and another says some open denies sharing it. An open conflicts when it wants a right that
 * another open denies, or refuses to share a right that another open has. The returned descriptor
 * holds its markers while it stays open.
 */
#include "share_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

// Markers sit at 2^62 and up: has-read 2^62, has-write 2^62+1, has-delete 2^62+2, then denies-read
// at 2^62+3 through denies-delete at 2^62+5.
const off_t kMarkerBase = static_cast<off_t>(1) << 62;
enum Right { kRead, kWrite, kDelete, kRightCount };
const DWORD kRightAccess[kRightCount] = {
    GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA | FILE_EXECUTE,
    GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA,
    DELETE | GENERIC_ALL,
};
const DWORD kRightShare[kRightCount] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};

off_t HasMarker(int right)
{
    return kMarkerBase + right;
}

off_t DeniesMarker(int right)
{
    return kMarkerBase + kRightCount + right;
}

struct flock MarkerLock(short type, off_t marker)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = marker;
    lock.l_len = 1;
    return lock;
}

// Whether an open other than this descriptor's holds a lock on the marker.
bool Held(int descriptor, off_t marker)
{
    struct flock lock = MarkerLock(F_WRLCK, marker);
    // Probing with a write lock reports any lock held by another open file description; this
    // descriptor's own locks never conflict with it.
    return fcntl(descriptor, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

bool Conflicts(int descriptor, DWORD access, DWORD share)
{
    for (int right = 0; right < kRightCount; ++right) {
        if ((access & kRightAccess[right]) != 0 && Held(descriptor, DeniesMarker(right))) {
            return true;
        }
        if ((share & kRightShare[right]) == 0 && Held(descriptor, HasMarker(right))) {
            return true;
        }
    }
    return false;
}

void Take(int descriptor, off_t marker)
{
    struct flock lock = MarkerLock(F_RDLCK, marker);
    // Read locks are shared, so many opens can hold the same marker at once.
    fcntl(descriptor, F_OFD_SETLK, &lock);
}

}  // namespace

bool ShareModeAcquire(const std::string& linux_path, DWORD access, DWORD share, int* lock_descriptor)
{
    *lock_descriptor = -1;
    // An open without data or delete access (attributes, security) takes part in no sharing.
    if ((access & (kRightAccess[kRead] | kRightAccess[kWrite] | kRightAccess[kDelete])) == 0) {
        return true;
    }
    // Files that cannot be opened, or are not regular files, are left unchecked, and
    // *lock_descriptor stays -1.
    int descriptor = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return true;
    }
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        return true;
    }
    // Example: an open holding GENERIC_READ with only FILE_SHARE_READ holds denies-write, so a
    // later GENERIC_WRITE open fails with ERROR_SHARING_VIOLATION.
    if (Conflicts(descriptor, access, share)) {
        close(descriptor);
        SetLastError(ERROR_SHARING_VIOLATION);
        return false;
    }
    for (int right = 0; right < kRightCount; ++right) {
        if ((access & kRightAccess[right]) != 0) {
            Take(descriptor, HasMarker(right));
        }
        if ((share & kRightShare[right]) == 0) {
            Take(descriptor, DeniesMarker(right));
        }
    }
    *lock_descriptor = descriptor;
    return true;
}

}  // namespace winsim
