/*
 * Keeps the virtual clock in the machine store: the virtual time is the setting virtual_ms, and
 * pending timers are rows of virtual_timers, each with a deadline and an owner pid.
 * VirtualClockSleep moves virtual_ms forward and bumps a run counter in shared memory so that
 * waiters notice. It then polls in 1 ms real steps until no timer that is due belongs to a running
 * process. An owner creates a timer with VirtualTimerStart, polls it with VirtualTimerWait or
 * VirtualTimerDue, and deletes its row with VirtualTimerServed, which is what lets sleepers
 * return. kClockModule registers the schema and clears the timers on reboot.
 */
#include "virtual_clock.h"

#include "core/machine_module.h"
#include "core/machine_settings.h"
#include "core/machine_store.h"
#include "core/run_counter.h"
#include "core/sql_statement.h"
#include "process_object.h"

#include <signal.h>
#include <time.h>

#include <string>

namespace winsim {
namespace {

const char* const kClockSteps[] = {
    "CREATE TABLE virtual_timers ("
    "  id INTEGER PRIMARY KEY,"
    "  deadline INTEGER NOT NULL,"  // virtual milliseconds
    "  pid INTEGER NOT NULL);",     // the owner; a timer of a process that has ended is not waited for
};

const SchemaPart kClockSchema = {"virtual_clock", kClockSteps, 1};

RunCounter clock_moves{"virtual-clock"};

// A sleeper does not wait for ever on an owner that hangs.
constexpr int kServeStepsLimit = 20000;  // of 1 ms

void ShortPause()
{
    timespec step = {0, 1000000L};
    nanosleep(&step, nullptr);
}

// Virtual time in milliseconds; it is 0 until a Sleep has first set it.
long long Now(sqlite3* db)
{
    std::string value;
    return StoreGetSetting(db, "virtual_ms", &value) ? std::stoll(value) : 0;
}

// Whether a timer due by now still waits for its owner.
bool UnservedDue(bool* unserved)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kClockSchema)) {
        return false;
    }
    long long now = Now(transaction.db);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db, "SELECT pid FROM virtual_timers WHERE deadline <= ?1", -1, &statement,
                           nullptr) != SQLITE_OK) {
        return StoreFailed(transaction.db, "read virtual timers");
    }
    sqlite3_bind_int64(statement, 1, now);
    *unserved = false;
    // Stops at the first due timer whose owner still runs. Timers of ended processes are passed
    // over but stay in the table.
    while (!*unserved && sqlite3_step(statement) == SQLITE_ROW) {
        pid_t owner = static_cast<pid_t>(sqlite3_column_int64(statement, 0));
        *unserved = ProcessRunning(owner);
    }
    sqlite3_finalize(statement);
    return transaction.Commit();
}

// Whether the virtual time has reached the timer; false when the store fails.
bool TimerReached(long long timer, bool* due)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kClockSchema, false)) {
        return false;
    }
    SqlStatement row(transaction.db, "SELECT deadline FROM virtual_timers WHERE id = ?1");
    *due = !row.Bind(timer).Next() || row.Int(0) <= Now(transaction.db);
    // *due is meaningful only when this returns true.
    return !row.Failed();
}

}  // namespace

bool VirtualClockEnabled()
{
    return MachineSetting("virtual_clock", "0") == "1";
}

bool VirtualClockSleep(DWORD milliseconds)
{
    // The last error is saved so that Sleep returns with it unchanged once the store has been
    // used, whether the store work fails or succeeds.
    DWORD error = GetLastError();
    if (!VirtualClockEnabled()) {
        return false;
    }
    {
        StoreTransaction transaction;
        // Example: with virtual_ms at 1000, Sleep(500) stores 1500, and every timer with a
        // deadline of 1500 or less becomes due.
        if (!transaction.Begin(&kClockSchema) ||
            !StoreSetSetting(transaction.db, "virtual_ms", std::to_string(Now(transaction.db) + milliseconds)) ||
            !transaction.Commit()) {
            SetLastError(error);
            return false;
        }
    }
    // The stamp moves only after the commit, so a waiter that sees the change reads the new time
    // from the store.
    if (unsigned long long* stamp = RunCounterOf(&clock_moves)) {
        __atomic_fetch_add(stamp, 1, __ATOMIC_ACQ_REL);
    }
    bool unserved = true;
    // After at most 20000 pauses of 1 ms, about 20 s of real time, Sleep returns even if an owner
    // never serves its timer. A store failure in UnservedDue also ends the loop.
    for (int step = 0; step < kServeStepsLimit && UnservedDue(&unserved) && unserved; ++step) {
        ShortPause();
    }
    SetLastError(error);
    return true;
}

bool VirtualTimerStart(DWORD milliseconds, long long* timer)
{
    if (!VirtualClockEnabled()) {
        return false;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kClockSchema)) {
        return false;
    }
    std::string deadline = std::to_string(Now(transaction.db) + milliseconds);
    std::string pid = std::to_string(GetCurrentProcessId());
    if (!StoreExec(transaction.db, "INSERT INTO virtual_timers (deadline, pid) VALUES (?1, ?2)",
                   {deadline.c_str(), pid.c_str()})) {
        return false;
    }
    *timer = sqlite3_last_insert_rowid(transaction.db);
    return transaction.Commit();
}

void VirtualTimerWait(long long timer)
{
    bool due = false;
    // Polls every 1 ms of real time. A store failure ends the wait as well, just as reaching the
    // timer does.
    while (TimerReached(timer, &due) && !due) {
        ShortPause();
    }
}

bool VirtualTimerDue(long long timer)
{
    bool due = false;
    return TimerReached(timer, &due) && due;
}

unsigned long long VirtualClockStamp()
{
    unsigned long long* stamp = RunCounterOf(&clock_moves);
    // Without the shared counter, the stamp is the fixed unknown value, and callers must look into
    // the store each time.
    return stamp != nullptr ? __atomic_load_n(stamp, __ATOMIC_ACQUIRE) : kVirtualClockStampUnknown;
}

void VirtualTimerServed(long long timer)
{
    StoreTransaction transaction;
    std::string id = std::to_string(timer);
    // If Begin or the delete fails, the row stays, and sleepers keep waiting until their step
    // limit.
    if (transaction.Begin(&kClockSchema) &&
        StoreExec(transaction.db, "DELETE FROM virtual_timers WHERE id = ?1", {id.c_str()})) {
        transaction.Commit();
    }
}

// Timers die with the running system.
const char* const kClockTables[] = {"virtual_timers", nullptr};
// reboot_clears names virtual_timers, so no timer survives a reboot of the machine.
extern const MachineModule kClockModule = {
    .name = "virtual clock", .schema = &kClockSchema, .tables = kClockTables, .reboot_clears = kClockTables};

}  // namespace winsim
