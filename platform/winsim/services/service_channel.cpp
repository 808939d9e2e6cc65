/*
 * Carries one control per Unix stream connection between a caller and a service's dispatcher. The
 * listening side binds a socket named after the folded service name. It reads a fixed four-word
 * header and up to 64 KiB of event data, then writes back one 32-bit result. The sending side
 * connects, writes the same header and data, and waits for that result. ChannelAddress may rewrite
 * a path too long for sun_path through an open descriptor of its folder, so it must stay alive
 * until bind or connect has run.
 */
#include "service_channel.h"

#include "core/machine_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace winsim {
namespace {

constexpr uint32_t kRequestMagic = 0x43435357;  // "WSCC"
// Upper bound on event data. The reader refuses a larger header before allocating anything, and
// the sender refuses larger data before it connects.
constexpr size_t kMaxEventData = 64 * 1024;
// This limit applies to each poll in ReadAll, not to the whole message, so a peer that keeps
// sending small parts can make the total wait longer.
constexpr int kReplyTimeoutMs = 30000;

// The header goes over the socket as raw bytes in host order, with no byte swapping.
struct RequestHeader {
    uint32_t magic;
    uint32_t control;
    uint32_t event_type;
    uint32_t data_size;
};

// A socket address for a path of any length: a long path is reached through /proc/self/fd of its folder.
struct ChannelAddress {
    sockaddr_un address{};
    int folder_fd = -1;

    ~ChannelAddress()
    {
        if (folder_fd >= 0) {
            close(folder_fd);
        }
    }

    // Example: when the path is too long and its folder opens as descriptor 7,
    // ".../services/x.ctl" becomes "/proc/self/fd/7/x.ctl". The result is false when the folder
    // cannot be opened or even the short form does not fit.
    bool Set(const std::string& path)
    {
        address.sun_family = AF_UNIX;
        std::string usable = path;
        if (usable.size() >= sizeof address.sun_path) {
            size_t slash = path.rfind('/');
            folder_fd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd < 0) {
                return false;
            }
            usable = "/proc/self/fd/" + std::to_string(folder_fd) + path.substr(slash);
            if (usable.size() >= sizeof address.sun_path) {
                return false;
            }
        }
        // Copies the terminating zero as well; the size checks above keep usable.size() + 1 within
        // sun_path.
        memcpy(address.sun_path, usable.c_str(), usable.size() + 1);
        return true;
    }
};

bool ChannelPath(const std::string& fold, std::string* path)
{
    return MachineRunPath("services/" + fold + ".ctl", path);
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        ssize_t written = send(fd, at, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A send that writes zero bytes counts as failure, so the loop cannot spin without
        // progress.
        if (written <= 0) {
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Reads exactly `size` bytes, waiting at most `timeout_ms` for each part (-1: no limit). 0 on success, else
// ETIMEDOUT or another errno value (EPIPE for a peer that went away).
int ReadAll(int fd, void* data, size_t size, int timeout_ms)
{
    char* at = static_cast<char*>(data);
    while (size > 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // When poll fails, recv is skipped and got is -1, so the errno returned is the one poll
        // set.
        ssize_t got = ready < 0 ? -1 : recv(fd, at, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // recv returning 0 means the peer closed the connection before all bytes arrived; this
            // is reported as EPIPE.
            return got == 0 ? EPIPE : errno;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return 0;
}

}  // namespace

int ControlChannelListen(const std::string& fold)
{
    std::string path;
    ChannelAddress address;
    if (!ChannelPath(fold, &path) || !address.Set(path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return -1;
    }
    // bind fails when the file already exists, so a socket left behind by an earlier dispatcher is
    // removed first.
    unlink(path.c_str());
    // A failure of either bind or listen is reported as ERROR_ACCESS_DENIED, whatever errno said.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address.address), sizeof address.address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

void ControlChannelRemove(const std::string& fold)
{
    std::string path;
    if (ChannelPath(fold, &path)) {
        unlink(path.c_str());
    }
}

bool ControlChannelExists(const std::string& fold)
{
    std::string path;
    struct stat info;
    return ChannelPath(fold, &path) && stat(path.c_str(), &info) == 0;
}

bool ControlChannelReadRequest(int connection, ControlRequest* request)
{
    RequestHeader header;
    // The magic and the size are checked before the resize, so a wrong or oversized header never
    // allocates event data.
    if (ReadAll(connection, &header, sizeof header, kReplyTimeoutMs) != 0 || header.magic != kRequestMagic ||
        header.data_size > kMaxEventData) {
        return false;
    }
    request->control = header.control;
    request->event_type = header.event_type;
    request->event_data.resize(header.data_size);
    // Data of zero length needs no second read.
    return header.data_size == 0 ||
           ReadAll(connection, request->event_data.data(), header.data_size, kReplyTimeoutMs) == 0;
}

void ControlChannelWriteReply(int connection, DWORD result)
{
    uint32_t reply = result;
    // The write's result is ignored: a sender that has already gone away simply gets no reply.
    WriteAll(connection, &reply, sizeof reply);
}

DWORD ControlChannelSend(const std::string& fold, const ControlRequest& request, DWORD* result)
{
    if (request.event_data.size() > kMaxEventData) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string path;
    ChannelAddress address;
    if (!ChannelPath(fold, &path) || !address.Set(path)) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    int connected;
    // Retried only on EINTR. Any other failure, such as no socket or no listener, is reported as
    // the service not accepting controls.
    do {
        connected = connect(fd, reinterpret_cast<sockaddr*>(&address.address), sizeof address.address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        close(fd);
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    RequestHeader header{kRequestMagic, request.control, request.event_type,
                         static_cast<uint32_t>(request.event_data.size())};
    uint32_t reply = 0;
    // Preset to EPIPE so that a failed header or data write skips the read and ends as
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    int read_error = EPIPE;
    if (WriteAll(fd, &header, sizeof header) &&
        WriteAll(fd, request.event_data.data(), request.event_data.size())) {
        read_error = ReadAll(fd, &reply, sizeof reply, kReplyTimeoutMs);
    }
    close(fd);
    // A timeout is kept apart from other read errors so the caller can tell a slow handler from a
    // missing dispatcher.
    if (read_error == ETIMEDOUT) {
        return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    if (read_error != 0) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    *result = reply;
    return ERROR_SUCCESS;
}

}  // namespace winsim
