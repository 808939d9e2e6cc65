/*
 * Runs one command through the guest's service over a vsock socket, driven by a single poll loop
 * over the socket and the three standard streams. All state lives in one Session. Bytes from the
 * service are parsed into a hello and then frames. Output frames go into the two output queues,
 * and an exit or signal frame sets finished and result. The host hello and STARTUP frame are
 * queued only after a valid service hello. Standard input is read into StdinBatch frames only from
 * then on, and each send puts to_service ahead of those frames. When the loop ends, drain_output
 * writes any remaining output before everything is released.
 */
#include "host_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "byte_queue.h"
#include "stdin_batch.h"
#include "twp_frames.h"
#include "vsock_connect.h"

namespace tw_host {
namespace {

// Each receive reserves this much at the tail of from_service, so that queue holds at least 256
// KiB once anything arrives.
constexpr size_t kRecvChunk = 262144;        // one socket receive
// While both output queues together hold more than 1 MiB, the socket is not polled for input, so
// the service's sending stalls until our own outputs catch up.
constexpr size_t kOutputLimit = 1u << 20;    // the socket waits while more output is unwritten

struct Session {
    int sock = -1;
    // Sent ahead of stdin_frames in each send_queued, so the hello and STARTUP always precede
    // stdin frames on the wire.
    ByteQueue to_service;     // the hello and the startup frame
    StdinBatch stdin_frames;  // sent after to_service
    ByteQueue from_service;
    ByteQueue output[2];  // the command's standard output and error, not yet written
    // Points into the HostOptions given to run_session, which must outlive the session.
    const twp::Bytes* startup_payload = nullptr;
    bool hello_seen = false;
    bool stdin_open = true;    // our standard input has not ended yet
    bool send_closed = false;  // the service takes no more bytes
    bool finished = false;
    int result = 0;
};

// Ends the relay loop. result becomes tw-host's exit code.
void finish(Session& s, int result) {
    s.finished = true;
    s.result = result;
}

void __attribute__((format(printf, 3, 4))) fail(Session& s, int result, const char* format, ...) {
    std::fputs("tw-host: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    finish(s, result);
}

// Statuses outside 0..255 map to 255. A status of 0xC0000005 is negative as an int32_t, so it
// prints as its decimal value and its hex form, then yields 255.
int exit_code_for_status(int32_t status) {
    if (status >= 0 && status <= 255) return status;
    std::fprintf(stderr, "tw-host: the command's exit status %d (0x%08X) does not fit an exit code\n", status,
                 static_cast<uint32_t>(status));
    return 255;
}

void queue_frame_header(ByteQueue& q, uint8_t type, uint32_t length) {
    twp::Bytes header;
    twp::append_frame_header(header, type, length);
    queue_append(q, header.data(), header.size());
}

// Called once, right after the service hello is accepted. The payload size fits the uint32_t
// length because encode_startup rejected anything over kMaxPayload.
void start_command(Session& s) {
    twp::Bytes hello;
    twp::append_host_hello(hello);
    queue_append(s.to_service, hello.data(), hello.size());
    queue_frame_header(s.to_service, twp::kStartup, static_cast<uint32_t>(s.startup_payload->size()));
    queue_append(s.to_service, s.startup_payload->data(), s.startup_payload->size());
}

// Shows up to kServiceHelloSize received bytes as hex. Received bytes 0x41 0x0a give " 41 0a";
// each hex buffer of 4 holds the space, two digits and the terminator.
void bad_hello(Session& s) {
    std::string got;
    size_t n = queue_size(s.from_service);
    for (size_t i = 0; i < n && i < twp::kServiceHelloSize; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", queue_front(s.from_service)[i]);
        got += hex;
    }
    fail(s, kExitProtocol, "the service's hello is not valid (received%s); is this the command service?",
         got.c_str());
}

// frame.payload points into from_service, so output payloads are copied into the output queues
// here, before parse_received consumes the frame.
void dispatch(Session& s, const twp::Frame& frame) {
    switch (frame.type) {
    case twp::kStdout:
    case twp::kStderr:
        queue_append(s.output[frame.type == twp::kStdout ? 0 : 1], frame.payload, frame.length);
        return;
    case twp::kExit: {
        int32_t status;
        if (!twp::decode_exit(frame, &status))
            return fail(s, kExitProtocol, "the service sent an exit frame of %u bytes", frame.length);
        return finish(s, exit_code_for_status(status));
    }
    case twp::kSignal: {
        std::string name;
        if (!twp::decode_signal(frame, &name))
            return fail(s, kExitProtocol, "the service sent a malformed signal frame");
        int number = twp::signal_number(name);
        if (number == 0)
            return fail(s, kExitProtocol, "the service reported an unknown signal \"%s\"", name.c_str());
        // Signals follow the shell convention, so SEGV (11) gives 139. signal_number returns 0 for
        // names it does not know.
        return finish(s, 128 + number);
    }
    default:
        // parse_received still consumes the unused frame by its length.
        return;  // a type this side does not use: skipped by its length
    }
}

// Parses as many whole items as the buffer holds: the service hello first, then frames. It stops
// when more bytes are needed or the session has finished. Bytes after an exit or signal frame are
// left unread.
void parse_received(Session& s) {
    while (!s.finished) {
        const uint8_t* data = queue_front(s.from_service);
        size_t size = queue_size(s.from_service);
        if (!s.hello_seen) {
            twp::HelloResult hello = twp::check_service_hello(data, size);
            if (hello == twp::HelloResult::need_more) return;
            if (hello == twp::HelloResult::bad) return bad_hello(s);
            queue_consume(s.from_service, twp::kServiceHelloSize);
            s.hello_seen = true;
            start_command(s);
            continue;
        }
        twp::Frame frame;
        switch (twp::next_frame(data, size, twp::kMaxPayload, &frame)) {
        case twp::FrameResult::need_more:
            return;
        // next_frame fills type and length even for an oversized frame, so both can be reported
        // before any payload arrives.
        case twp::FrameResult::too_large:
            return fail(s, kExitProtocol, "the service announced a frame of type 0x%02x with %u bytes (at most %u)",
                        frame.type, frame.length, twp::kMaxPayload);
        case twp::FrameResult::frame:
            dispatch(s, frame);
            // The frame is consumed only after dispatch, because its payload points into this
            // queue.
            queue_consume(s.from_service, twp::kHeaderSize + frame.length);
            break;
        }
    }
}

// Nonblocking receive of at most kRecvChunk bytes. A closed or reset connection is reported as one
// of three cases: nothing arrived at all, part of a hello arrived (shown through bad_hello), or
// the hello came but no exit status followed.
void receive(Session& s) {
    uint8_t* into = queue_reserve(s.from_service, kRecvChunk);
    ssize_t n = recv(s.sock, into, kRecvChunk, MSG_DONTWAIT);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        // ECONNRESET is handled below together with an orderly close (n == -1 reaches the n <= 0
        // branch).
        if (errno != ECONNRESET)
            return fail(s, kExitIoError, "the connection failed before the command's exit status: %s",
                        std::strerror(errno));
    }
    if (n <= 0) {  // closed, or reset by a service that left our input unread
        if (!s.hello_seen && queue_size(s.from_service) == 0)
            return fail(s, kExitIoError, "the service closed the connection before its hello (was this host refused?)");
        if (!s.hello_seen) return bad_hello(s);
        return fail(s, kExitIoError, "the connection closed without the command's exit status");
    }
    queue_commit(s.from_service, static_cast<size_t>(n));
    parse_received(s);
}

size_t unsent(const Session& s) { return queue_size(s.to_service) + batch_pending(s.stdin_frames); }

// Sends the queued protocol bytes and then the stdin frames, in one gathering send.
void send_queued(Session& s) {
    // One entry covers to_service, and up to two per slot cover the stdin frames, which matches
    // batch_iov's limit.
    iovec iov[1 + 2 * kStdinSlots];
    int count = 0;
    size_t queued = queue_size(s.to_service);
    if (queued > 0) iov[count++] = {const_cast<uint8_t*>(queue_front(s.to_service)), queued};
    count += batch_iov(s.stdin_frames, iov + count);
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = sendmsg(s.sock, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
        // A short send uses up to_service first and the stdin frames after it. With 30 queued
        // bytes and 100 sent, 30 leave the queue and 70 leave the batch.
        size_t from_queue = static_cast<size_t>(n) < queued ? static_cast<size_t>(n) : queued;
        queue_consume(s.to_service, from_queue);
        return batch_consume(s.stdin_frames, static_cast<size_t>(n) - from_queue);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    // The service stopped taking input; what it already sent still tells how the command ended.
    s.send_closed = true;
    queue_clear(s.to_service);
    batch_clear(s.stdin_frames);
}

// Reads standard input into stdin frames; its end becomes a stdin end frame.
void read_stdin(Session& s) {
    // Input ends on a 0 read or a hard error. batch_end's free slot is assured because relay polls
    // stdin only while batch_has_room holds, and such a read adds no frames.
    ssize_t n = batch_read(s.stdin_frames, STDIN_FILENO);
    if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN))) return;
    if (n < 0)
        std::fprintf(stderr, "tw-host: cannot read standard input (%s); ending the command's input\n",
                     std::strerror(errno));
    batch_end(s.stdin_frames);
    s.stdin_open = false;
}

// Writes queued output to fd; blocking is acceptable here, since only our own reader can hold it up.
void write_output(Session& s, int index) {
    int fd = index == 0 ? STDOUT_FILENO : STDERR_FILENO;
    ByteQueue& q = s.output[index];
    ssize_t n = write(fd, queue_front(q), queue_size(q));
    // A short write consumes only what was written; the rest waits for the next POLLOUT.
    if (n >= 0) return queue_consume(q, static_cast<size_t>(n));
    if (errno == EINTR || errno == EAGAIN) return;
    int err = errno;
    // After a hard write error both queues are dropped, which also lets drain_output end.
    queue_clear(s.output[0]);
    queue_clear(s.output[1]);
    if (index == 1) {  // nowhere left to report it
        finish(s, kExitIoError);
        return;
    }
    fail(s, kExitIoError, "cannot write the command's standard output: %s", std::strerror(err));
}

// Runs once the relay has finished. It waits for each stream to become writable and writes until
// its queue is empty or a write error has cleared it.
void drain_output(Session& s) {
    for (int index = 0; index < 2; ++index) {
        while (queue_size(s.output[index]) > 0) {
            pollfd p = {index == 0 ? STDOUT_FILENO : STDERR_FILENO, POLLOUT, 0};
            poll(&p, 1, -1);
            write_output(s, index);
        }
    }
}

// The poll set is rebuilt each turn. An fd of -1 makes poll skip that entry, so the socket is left
// out when it has no events to wait for, and stdin is polled only after the hello, while input
// remains, sending still works and a slot is free.
void relay(Session& s) {
    enum { kSock, kStdin, kStdout, kStderr, kCount };
    while (!s.finished) {
        pollfd fds[kCount];
        bool output_backlog = queue_size(s.output[0]) + queue_size(s.output[1]) > kOutputLimit;
        short sock_events = output_backlog ? 0 : POLLIN;
        if (unsent(s) > 0 && !s.send_closed) sock_events |= POLLOUT;
        fds[kSock] = {sock_events ? s.sock : -1, sock_events, 0};
        bool want_stdin = s.hello_seen && s.stdin_open && !s.send_closed && batch_has_room(s.stdin_frames);
        fds[kStdin] = {want_stdin ? STDIN_FILENO : -1, POLLIN, 0};
        fds[kStdout] = {queue_size(s.output[0]) ? STDOUT_FILENO : -1, POLLOUT, 0};
        fds[kStderr] = {queue_size(s.output[1]) ? STDERR_FILENO : -1, POLLOUT, 0};
        // The timeout is -1, so the loop waits without limit for one of the descriptors.
        if (poll(fds, kCount, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(s, kExitIoError, "poll failed: %s", std::strerror(errno));
        }
        // Order within a turn: write output, send, read stdin (then try to send at once), and
        // receive last. Each step after the first is skipped once the session has finished.
        if (fds[kStdout].revents) write_output(s, 0);
        if (fds[kStderr].revents && !s.finished) write_output(s, 1);
        // POLLERR and POLLHUP are reported even when not requested, so the event mask also guards
        // against sending with nothing queued.
        if ((fds[kSock].revents & (POLLOUT | POLLERR | POLLHUP)) && (sock_events & POLLOUT) && !s.finished)
            send_queued(s);
        if (fds[kStdin].revents && !s.finished) {
            read_stdin(s);
            if (unsent(s) > 0 && !s.send_closed && !s.finished) send_queued(s);
        }
        // Likewise, no receive happens while output backlog has removed POLLIN from the socket's
        // events.
        if ((fds[kSock].revents & (POLLIN | POLLERR | POLLHUP)) && (sock_events & POLLIN) && !s.finished)
            receive(s);
    }
}

}  // namespace

// connect_vsock returns a nonzero tw-host exit code on failure, which is passed through before any
// session state is allocated.
int run_session(const HostOptions& options) {
    Session s;
    s.startup_payload = &options.startup_payload;
    int result = connect_vsock(options.cid, options.port, &s.sock);
    if (result != 0) return result;
    batch_init(s.stdin_frames);
    relay(s);
    drain_output(s);
    close(s.sock);
    queue_free(s.to_service);
    batch_free(s.stdin_frames);
    queue_free(s.from_service);
    queue_free(s.output[0]);
    queue_free(s.output[1]);
    return s.result;
}

}  // namespace tw_host
