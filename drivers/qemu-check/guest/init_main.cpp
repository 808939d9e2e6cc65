// /init of the QEMU check: runs the drivers' device code against QEMU's own devices and reports on the
// serial console, in lines "qemucheck: <what> key=value ...", then idles so that the host can dump memory.
// Kernel command line:
//   qemucheck.crash=dump|nodump     which crash path runs
//   qemucheck.dma=below|above       where the DMA block lies: below 4 GiB, or above (the guest needs RAM there)
//   qemucheck.panic=port|memory     which form of the panic device the panic driver is given

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "boot_env.h"
#include "bugcheck_layer.h"
#include "dma_memory.h"
#include "guest_steps.h"
#include "port_access.h"
#include "trace_session.h"

namespace {

// Item keys the device refuses to write: its signature (read-only), and a key beyond every item.
constexpr uint16_t kReadOnlyKey = 0x0000;
constexpr uint16_t kUnknownKey = 0x3FFF;

[[noreturn]] void Fail(const char* what, const char* why)
{
    printf("qemucheck: error step=%s reason=\"%s\"\n", what, why);
    fflush(stdout);
    BootIdleForever();
}

// The value of "qemucheck.<key>", which must be one of two words; the index of the one it is.
int Choice(const char* key, const char* first, const char* second)
{
    char name[64];
    char value[16];
    snprintf(name, sizeof name, "qemucheck.%s", key);
    if (BootCmdlineValue(name, value, sizeof value)) {
        if (strcmp(value, first) == 0) {
            return 0;
        }
        if (strcmp(value, second) == 0) {
            return 1;
        }
    }
    char why[256];
    snprintf(why, sizeof why, "%s=%s or %s=%s is required", name, first, name, second);
    Fail("cmdline", why);
}

void ReportNote(const char* what, uint32_t status, const NoteReport& note)
{
    if (status != 0) {
        printf("qemucheck: %s status=0x%08x failed=%s\n", what, status, note.failedStep ? note.failedStep : "?");
    } else {
        printf("qemucheck: %s status=0x%08x selector=0x%04x pa=0x%" PRIx64 " debugger-data=0x%" PRIx64 "\n", what,
               status, note.selector, note.notePa, note.debuggerData);
    }
}

} // namespace

int main()
{
    BootOpenConsole();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TraceSessionEnableAll();
    char why[256];
    if (!BootMount("proc", "/proc", why, sizeof why) || !BootMount("sysfs", "/sys", why, sizeof why)) {
        Fail("mount", why);
    }
    const bool withDump = Choice("crash", "dump", "nodump") == 0;
    const DmaPlacement placement = Choice("dma", "below", "above") == 0 ? DmaPlacement::Below4G : DmaPlacement::Above4G;
    const PanicForm form = Choice("panic", "port", "memory") == 0 ? PanicForm::Port : PanicForm::Memory;
    if (!PortAccessGrant(why, sizeof why)) {
        Fail("ioperm", why);
    }
    DmaBlock memory{};
    if (!DmaBlockAllocate(kNoteMemorySize, placement, &memory, why, sizeof why)) {
        Fail("dma-memory", why);
    }
    if (!StepFindPanicDevice(form, why, sizeof why)) {
        Fail("panic-device", why);
    }
    printf("qemucheck: start crash=%s dma-pa=0x%" PRIx64 "\n", withDump ? "dump" : "nodump", memory.pa);

    uint8_t capability = 0;
    uint32_t status = StepReadCapability(&capability);
    printf("qemucheck: capability status=0x%08x value=0x%02x\n", status, capability);

    NoteReport note{};
    ReportNote("note", StepPublishNote(memory, &note), note);

    // Transfers the device flags: D0 entry fails with the driver's status for them.
    uint32_t readOnly = StepPublishToItem(kReadOnlyKey);
    uint32_t unknown = StepPublishToItem(kUnknownKey);
    printf("qemucheck: refused read-only=0x%08x unknown-key=0x%08x\n", readOnly, unknown);

    // A restart of both devices: release hardware, then prepare hardware (and D0 entry) again.
    ReleaseReport released{};
    status = StepReleaseNote(&released);
    printf("qemucheck: released status=0x%08x header-debugger-data=0x%" PRIx64 " entry-format=%u entry-size=%u "
           "entry-address=0x%" PRIx64 "\n",
           status, released.headerDebuggerData, released.entryGuestFormat, released.entrySize, released.entryAddress);
    NoteReport again{};
    ReportNote("republished", StepRepublishNote(&again), again);
    status = StepRestartPanic(&capability);
    printf("qemucheck: panic-restarted status=0x%08x value=0x%02x\n", status, capability);

    size_t bugCheckCallbacks = 0;
    size_t reasonCallbacks = 0;
    StepArmPanicCallbacks(&bugCheckCallbacks, &reasonCallbacks);
    printf("qemucheck: armed bugcheck-callbacks=%zu reason-callbacks=%zu component=%s\n", bugCheckCallbacks,
           reasonCallbacks, GuestBugCheckComponent());

    StepCrash(withDump);
    printf("qemucheck: crashed crash=%s\n", withDump ? "dump" : "nodump");
    printf("qemucheck: idle\n");
    BootIdleForever();
}
