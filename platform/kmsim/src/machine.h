// Internal state of the kernel stand-in: one simulated machine per process.
#pragma once

#include <kmsim/harness.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct WDFDRIVER__ {
    PDRIVER_OBJECT wdm = nullptr;
    WDF_DRIVER_CONFIG config{};
    WDF_OBJECT_ATTRIBUTES attributes{};
};

struct WDFDEVICE_INIT {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    WDF_FILEOBJECT_CONFIG file{};
    bool hasFile = false;
};

struct WDFCMRESLIST__ {
    kmsim::ResourceList list;
};

struct WDFDMAENABLER__ {
    WDF_DMA_ENABLER_CONFIG config{};
};

struct WDFCOMMONBUFFER__ {
    void *va = nullptr;
    uint64_t la = 0;
    size_t length = 0;
    ~WDFCOMMONBUFFER__();
};

struct WDFREQUEST__ {
    bool completed = false;
    NTSTATUS status = 0;
};

struct WDFDEVICE__ {
    WDF_OBJECT_ATTRIBUTES attributes{};
    void *context = nullptr;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    WDF_FILEOBJECT_CONFIG file{};
    bool hasFile = false;
    WDF_DEVICE_STATE state{};
    bool stateSet = false;
    std::vector<std::unique_ptr<WDFDMAENABLER__>> enablers;
    std::vector<std::unique_ptr<WDFCOMMONBUFFER__>> buffers;
    WDFCMRESLIST__ raw;
    WDFCMRESLIST__ translated;
    bool prepared = false;
    bool inD0 = false;
    ~WDFDEVICE__();
};

namespace kmsim::detail {

struct FaultPlan {
    Fault fault;
    unsigned skip;
    NTSTATUS status;
    uint32_t tag;
};

struct Mapping {
    void *va = nullptr;
    uint64_t physical = 0;
    size_t length = 0;
};

struct TraceSession {
    uint64_t flags = 0;
    uint8_t level = 0;
};

struct Machine {
    ConfigDeviceModel config_device;
    PanicModel panic;

    std::map<std::string, TraceSession> sessions;
    std::map<std::string, KM_WPP_CONTROL_BLOCK *> tracingControls;   // providers between start and clean-up
    std::map<std::string, int> tracingCleanups;
    std::vector<TraceEvent> events;

    std::map<void *, PoolBlock> pool;
    std::map<uint32_t, size_t> poolAllocations;
    std::vector<Mapping> mappings;
    std::vector<std::string> kernelErrors;
    std::vector<FaultPlan> faults;

    uint32_t debuggerDataOffset = 0x2400;
    uint32_t debuggerDataSize = 0x368;
    int crashDumpHeaderCalls = 0;
    uint64_t nextLogical = 0x3F000000;
    bool hardwareGone = false;   // surprise removal: no device answers on the bus

    std::unique_ptr<DRIVER_OBJECT> driverObject;
    std::unique_ptr<WDFDRIVER__> driver;
    std::vector<std::unique_ptr<WDFDEVICE__>> devices;

    std::vector<PKBUGCHECK_CALLBACK_RECORD> bugCheckRecords;
    std::vector<PKBUGCHECK_REASON_CALLBACK_RECORD> reasonRecords;

    Machine() = default;
    Machine(Machine &&) = default;
    ~Machine();
};

Machine &M();
// True (and *status set) when a planned failure of this kind is due now.
bool TakeFault(Fault fault, NTSTATUS *status = nullptr, uint32_t tag = 0);
void KernelError(const std::string &what);
// The memory behind a bus address range of a common buffer, or null.
void *BusToVirtual(uint64_t address, size_t length);
// A copy of every common buffer, by bus address.
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> DmaMemoryImage();
// True when an aligned 64-bit word of DMA memory holds the address of block: the host can follow it.
bool DmaMemoryNames(const void *block);
// Releases every pool block and mapping (Reset).
void ReleaseAllMemory();
// Forgets every started provider, its control block back to no logger and no session (Reset).
void StopAllTracing();
WDFDEVICE__ *FindDevice(WDFDEVICE device);

} // namespace kmsim::detail
