/*
 * Gives each thread a message queue built on a Unix datagram socket, bound under a name derived
 * from its thread id, so any process on the machine can reach it. The datagrams are Wire records:
 * posted and input messages, sent messages waiting for a reply with the same sequence number, and
 * sync markers answered once everything posted before them is taken. All queue state lives in the
 * thread_local ThreadQueue, so each function acts on the calling thread's queue, and QueueEnsure
 * must succeed before datagrams go out or come in. QueueGet drives the loop: take in datagrams,
 * serve sent messages, then posted ones, then WM_QUIT, then timers. Timers follow the virtual
 * clock when the machine has one and monotonic time otherwise.
 */
#include "message_queue.h"

#include "kernel32/process_object.h"
#include "kernel32/virtual_clock.h"
#include "window_procs.h"
#include "window_records.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace winsim {
namespace {

// kReply answers both kSent and kSync and is matched to its request by sequence.
enum WireKind : uint32_t { kPosted = 1, kInput, kSent, kReply, kSync };

// One datagram between queues.
struct Wire {
    uint32_t kind;
    uint32_t message;
    uint64_t hwnd;
    uint64_t wparam;
    uint64_t lparam;
    // sequence and reply_tid let a reply find its way back to the waiting sender.
    uint64_t sequence;
    int64_t result;
    uint32_t reply_tid;
    uint32_t time;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC procedure;
    long long due;           // real mode: monotonic milliseconds
    long long virtual_row;   // virtual mode: the timer's row on the virtual clock, 0 in real mode
    bool retrieved;          // WM_TIMER handed out; served once the thread asks for its next message
};

struct ThreadQueue {
    int socket = -1;
    std::deque<Wire> posted;
    std::deque<Wire> sent;
    std::vector<Wire> replies;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    // Ids for window-less timers are counted upward from here, the first being 0x7FF1.
    UINT_PTR next_timer_id = 0x7FF0;
    uint64_t next_sequence = 1;
    // The last virtual clock stamp seen; a change sets virtual_recheck so virtual timers are
    // looked at again.
    unsigned long long clock_stamp = ~0ull;

    bool virtual_recheck = true;

    // A virtual timer row of an ended thread is no longer waited for: only the socket is closed here.
    ~ThreadQueue()
    {
        if (socket >= 0) {
            close(socket);
        }
    }
};

// Each thread has its own queue, made on first use by QueueEnsure, whose socket is closed when the
// thread ends.
thread_local ThreadQueue own;

constexpr UINT kTimerMinimum = 10;  // USER_TIMER_MINIMUM
constexpr int kVirtualPollMs = 2;
constexpr int kSendPollMs = 50;
// How long SendWire keeps retrying a full receiving socket before failing with
// ERROR_NOT_ENOUGH_QUOTA.
constexpr int kFullQueueRetryMs = 10000;

long long MonotonicMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

socklen_t QueueAddress(DWORD tid, sockaddr_un* address)
{
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The name starts after a leading zero byte, making it an abstract-namespace address with no
    // file behind it; the length counts only the used bytes, since trailing zeros would become
    // part of the name.
    int length = snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "winsim-queue-%u", tid);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

void Receive(bool wait_ms_given, int wait_ms);

// Sends one datagram; a full receiving queue is retried for a while (taking in what arrives meanwhile).
bool SendWire(DWORD tid, const Wire& wire)
{
    if (!QueueEnsure()) {
        return false;
    }
    sockaddr_un address;
    socklen_t length = QueueAddress(tid, &address);
    long long give_up = MonotonicMs() + kFullQueueRetryMs;
    for (;;) {
        if (sendto(own.socket, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&address), length) == static_cast<ssize_t>(sizeof wire)) {
            return true;
        }
        // Any error other than a full socket is taken as no queue bound for that thread id.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return false;
        }
        if (MonotonicMs() > give_up) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return false;
        }
        // While retrying, this thread drains its own socket with 1 ms waits, so two threads
        // filling each other's sockets can both go on.
        Receive(true, 1);
    }
}

// Takes in what other threads sent, waiting up to `wait_ms` (or not at all) for the first datagram.
void Receive(bool wait, int wait_ms)
{
    if (own.socket < 0) {
        return;
    }
    if (wait) {
        pollfd ready = {own.socket, POLLIN, 0};
        poll(&ready, 1, wait_ms);
    }
    Wire wire;
    // Drains every waiting datagram without blocking; input messages and sync markers go to posted
    // with the posted messages, keeping their arrival order.
    while (recv(own.socket, &wire, sizeof wire, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof wire)) {
        if (wire.kind == kSent) {
            own.sent.push_back(wire);
        } else if (wire.kind == kReply) {
            own.replies.push_back(wire);
        } else {
            own.posted.push_back(wire);
        }
    }
}

// Calls the window procedures of the messages other threads sent, and returns their results.
void ServeSent()
{
    while (!own.sent.empty()) {
        // Popped before the procedure runs, so a nested send that serves this queue again does not
        // handle the same message twice.
        Wire wire = own.sent.front();
        own.sent.pop_front();
        HWND hwnd = WindowOfHandleValue(wire.hwnd);
        Wire reply = wire;
        reply.kind = kReply;
        reply.result = WindowProcedureCall(hwnd, wire.message, static_cast<WPARAM>(wire.wparam),
                                           static_cast<LPARAM>(wire.lparam));
        // The reply keeps the request's sequence, which AwaitReply looks for.
        SendWire(wire.reply_tid, reply);
    }
}

bool TakeReply(uint64_t sequence, LRESULT* result)
{
    for (size_t i = 0; i < own.replies.size(); ++i) {
        if (own.replies[i].sequence == sequence) {
            *result = static_cast<LRESULT>(own.replies[i].result);
            own.replies.erase(own.replies.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Waits for the reply to a datagram, serving what is sent to this thread meanwhile.
bool AwaitReply(uint64_t sequence, DWORD pid, DWORD timeout, LRESULT* result)
{
    long long deadline = timeout == INFINITE ? -1 : MonotonicMs() + timeout;
    for (;;) {
        Receive(false, 0);
        ServeSent();
        if (TakeReply(sequence, result)) {
            return true;
        }
        // An ended target process stops the wait instead of waiting for a reply that cannot come.
        if (!ProcessRunning(static_cast<pid_t>(pid))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        long long now = MonotonicMs();
        if (deadline >= 0 && now >= deadline) {
            SetLastError(ERROR_TIMEOUT);
            return false;
        }
        // Waits at most 50 ms at a time so an ended process is noticed; with a deadline, the last
        // wait is shortened to reach it exactly.
        int wait = deadline < 0 ? kSendPollMs : static_cast<int>(std::min<long long>(deadline - now, kSendPollMs));
        Receive(true, wait);
    }
}

Wire WireOf(uint32_t kind, const MSG& message)
{
    Wire wire = {};
    wire.kind = kind;
    wire.message = message.message;
    wire.hwnd = reinterpret_cast<uintptr_t>(message.hwnd);
    wire.wparam = message.wParam;
    wire.lparam = static_cast<uint64_t>(message.lParam);
    wire.time = MessageTime();
    return wire;
}

bool Matches(const Wire& wire, HWND filter, UINT first, UINT last)
{
    // A window filter also accepts messages for the filter's direct children, found by their
    // recorded parent.
    if (filter != nullptr && wire.hwnd != reinterpret_cast<uintptr_t>(filter)) {
        WindowRecord record;
        if (wire.hwnd == 0 || !WindowRead(WindowOfHandleValue(wire.hwnd), &record) ||
            record.parent != filter) {
            return false;
        }
    }
    // A range of 0 to 0 means any message.
    return (first == 0 && last == 0) || (wire.message >= first && wire.message <= last);
}

void Fill(const Wire& wire, MSG* message)
{
    message->hwnd = WindowOfHandleValue(wire.hwnd);
    message->message = wire.message;
    message->wParam = static_cast<WPARAM>(wire.wparam);
    message->lParam = static_cast<LPARAM>(wire.lparam);
    message->time = wire.time;
    message->pt = POINT{0, 0};
    // Input messages go to the thread's focus window when it exists, whatever window they were
    // posted for.
    if (wire.kind == kInput) {
        HWND focus = WindowThreadFocus(GetCurrentThreadId());
        WindowRecord record;
        if (focus != nullptr && WindowRead(focus, &record)) {
            message->hwnd = focus;
        }
    }
}

// Replies to the sync markers at the head of the posted list: everything posted before them has been handled.
void AnswerSyncs()
{
    // Only markers at the head are answered; one behind a waiting message is answered only after
    // that message is removed.
    while (!own.posted.empty() && own.posted.front().kind == kSync) {
        Wire reply = own.posted.front();
        own.posted.pop_front();
        reply.kind = kReply;
        reply.result = 1;
        SendWire(reply.reply_tid, reply);
    }
}

bool TakePosted(MSG* message, HWND filter, UINT first, UINT last, bool remove)
{
    AnswerSyncs();
    for (auto at = own.posted.begin(); at != own.posted.end(); ++at) {
        // Sync markers further back are skipped here, not answered.
        if (at->kind != kSync && Matches(*at, filter, first, last)) {
            Fill(*at, message);
            // Without remove the message stays, so the next call finds it again.
            if (remove) {
                own.posted.erase(at);
            }
            return true;
        }
    }
    return false;
}

// A timer whose WM_TIMER was handed out starts its next period now that the thread asks again.
void ServeRetrievedTimers()
{
    // Runs at the start of QueueGet: a timer whose WM_TIMER was removed is re-armed from now, so
    // periods do not pile up while the thread is busy; a virtual timer gets its new row before its
    // old one is released.
    for (Timer& timer : own.timers) {
        if (!timer.retrieved) {
            continue;
        }
        timer.retrieved = false;
        if (timer.virtual_row != 0) {
            long long next = 0;
            VirtualTimerStart(timer.period, &next);
            VirtualTimerServed(timer.virtual_row);
            timer.virtual_row = next;
        } else {
            timer.due = MonotonicMs() + timer.period;
        }
    }
}

bool TimerDue(const Timer& timer)
{
    if (timer.retrieved) {
        return false;
    }
    return timer.virtual_row != 0 ? VirtualTimerDue(timer.virtual_row) : MonotonicMs() >= timer.due;
}

bool TakeTimer(MSG* message, HWND filter, UINT first, UINT last, bool remove)
{
    unsigned long long stamp = VirtualClockStamp();
    // Virtual timers are looked at only when the stamp changed or is unknown, or when the last
    // pass found a timer; the flag is cleared only after a pass finds none, while real timers are
    // checked on every pass.
    if (stamp != own.clock_stamp || stamp == kVirtualClockStampUnknown) {
        own.clock_stamp = stamp;
        own.virtual_recheck = true;
    }
    for (Timer& timer : own.timers) {
        if ((timer.virtual_row != 0 && !own.virtual_recheck) || !TimerDue(timer)) {
            continue;
        }
        if ((filter != nullptr && timer.hwnd != filter) ||
            !((first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last))) {
            continue;
        }
        *message = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.procedure), MessageTime(),
                       {0, 0}};
        // With remove, the timer gives no further WM_TIMER until ServeRetrievedTimers re-arms it
        // on the next QueueGet; a peek leaves it due.
        timer.retrieved = remove;
        return true;
    }
    own.virtual_recheck = false;
    return false;
}

// How long to wait for a datagram before looking at the timers again; -1 for as long as it takes.
int WaitBeforeTimers()
{
    int wait = -1;
    for (const Timer& timer : own.timers) {
        if (timer.retrieved) {
            continue;
        }
        // Virtual timers are polled every 2 ms, since only the virtual clock knows their due time;
        // real ones wait for the earliest due time, capped at 60000 ms.
        long long left = timer.virtual_row != 0 ? kVirtualPollMs : std::max(0LL, timer.due - MonotonicMs());
        if (wait < 0 || left < wait) {
            wait = static_cast<int>(std::min<long long>(left, 60000));
        }
    }
    return wait;
}

Timer* FindTimer(HWND hwnd, UINT_PTR id)
{
    for (Timer& timer : own.timers) {
        if (timer.hwnd == hwnd && timer.id == id) {
            return &timer;
        }
    }
    return nullptr;
}

bool PostWire(DWORD tid, const Wire& wire)
{
    // Posts to the calling thread go straight into its local list without a datagram.
    if (tid != GetCurrentThreadId()) {
        return SendWire(tid, wire);
    }
    if (!QueueEnsure()) {
        return false;
    }
    own.posted.push_back(wire);
    return true;
}

}  // namespace

DWORD MessageTime()
{
    // The DWORD cast wraps the milliseconds every 2^32 ms, like a tick count.
    return static_cast<DWORD>(MonotonicMs());
}

bool QueueEnsure()
{
    if (own.socket >= 0) {
        return true;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    sockaddr_un address;
    socklen_t length = QueueAddress(GetCurrentThreadId(), &address);
    // Binding the thread's name is what makes this queue reachable by SendWire from any process.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    own.socket = fd;
    return true;
}

bool QueuePost(DWORD tid, const MSG& message)
{
    return PostWire(tid, WireOf(kPosted, message));
}

bool QueuePostInput(DWORD tid, const MSG& message)
{
    return PostWire(tid, WireOf(kInput, message));
}

bool QueueSend(DWORD tid, DWORD pid, const MSG& message, DWORD timeout, LRESULT* result)
{
    Wire wire = WireOf(kSent, message);
    if (!QueueEnsure()) {
        return false;
    }
    // The sequence, unique within this thread, pairs the coming reply with this send.
    wire.sequence = own.next_sequence++;
    wire.reply_tid = GetCurrentThreadId();
    if (!SendWire(tid, wire)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return AwaitReply(wire.sequence, pid, timeout, result);
}

bool QueueSync(DWORD tid, DWORD pid, DWORD timeout)
{
    Wire wire = {};
    if (!QueueEnsure()) {
        return false;
    }
    wire.kind = kSync;
    wire.sequence = own.next_sequence++;
    wire.reply_tid = GetCurrentThreadId();
    LRESULT answered = 0;
    // The marker is answered only when the target thread's TakePosted finds it at the head of its
    // posted list, so success means everything posted before it was taken.
    return SendWire(tid, wire) && AwaitReply(wire.sequence, pid, timeout, &answered);
}

int QueueGet(MSG* message, HWND filter, UINT first, UINT last, bool remove, bool wait)
{
    if (!QueueEnsure()) {
        return -1;
    }
    ServeRetrievedTimers();
    for (;;) {
        Receive(false, 0);
        ServeSent();
        if (TakePosted(message, filter, first, last, remove)) {
            return 1;
        }
        // WM_QUIT comes after posted messages but before timers and ignores the filter; a peek
        // without remove leaves the quit flag set.
        if (own.quit) {
            *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(own.quit_code), 0, MessageTime(), {0, 0}};
            own.quit = !remove;
            return 0;
        }
        if (TakeTimer(message, filter, first, last, remove)) {
            return 1;
        }
        if (!wait) {
            // A call that does not wait reports nothing found as -1.
            return -1;
        }
        // Blocks until a datagram arrives or the nearest timer may be due.
        Receive(true, WaitBeforeTimers());
    }
}

void QueuePostQuit(int code)
{
    if (QueueEnsure()) {
        own.quit = true;
        own.quit_code = code;
    }
}

UINT_PTR QueueSetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC procedure)
{
    if (!QueueEnsure()) {
        return 0;
    }
    // Clamps the period to the range 10 to 0x7FFFFFFF ms, so an elapse of 0 becomes 10.
    UINT period = elapse < kTimerMinimum ? kTimerMinimum : (elapse > 0x7FFFFFFF ? 0x7FFFFFFF : elapse);
    Timer* timer = FindTimer(hwnd, id);
    // A timer with the same window and id is reset in place rather than duplicated; a new
    // window-less timer gets a fresh id, so the id passed is used only when it matches an existing
    // window-less timer.
    if (timer == nullptr) {
        if (hwnd == nullptr) {
            id = ++own.next_timer_id;
        }
        own.timers.push_back(Timer{hwnd, id, period, procedure, 0, 0, false});
        timer = &own.timers.back();
    } else if (timer->virtual_row != 0) {
        // A reset virtual timer releases its old row before VirtualTimerStart gives it a new one.
        VirtualTimerServed(timer->virtual_row);
        timer->virtual_row = 0;
    }
    timer->period = period;
    timer->procedure = procedure;
    timer->retrieved = false;
    // due is always set, so the timer runs on real time when VirtualTimerStart fails.
    timer->due = MonotonicMs() + period;
    if (!VirtualTimerStart(period, &timer->virtual_row)) {  // real time when the machine has no virtual clock
        timer->virtual_row = 0;
    }
    // A window timer set with id 0 reports 1.
    return hwnd == nullptr ? id : (id != 0 ? id : 1);
}

bool QueueKillTimer(HWND hwnd, UINT_PTR id)
{
    for (auto at = own.timers.begin(); at != own.timers.end(); ++at) {
        if (at->hwnd == hwnd && at->id == id) {
            if (at->virtual_row != 0) {
                // Its virtual row is released before the timer is erased.
                VirtualTimerServed(at->virtual_row);
            }
            own.timers.erase(at);
            return true;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

bool QueueHasTimer(HWND hwnd, UINT_PTR id, TIMERPROC procedure)
{
    Timer* timer = FindTimer(hwnd, id);
    // Lets DispatchMessageW call only procedures this thread set as timers.
    return timer != nullptr && timer->procedure == procedure;
}

void QueueKillWindowTimers(HWND hwnd)
{
    // Walks backward because QueueKillTimer erases from the vector, which leaves the indexes below
    // i valid.
    for (size_t i = own.timers.size(); i-- > 0;) {
        if (own.timers[i].hwnd == hwnd) {
            QueueKillTimer(hwnd, own.timers[i].id);
        }
    }
}

}  // namespace winsim
