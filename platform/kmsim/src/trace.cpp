// WPP tracing: providers started per driver, sessions that enable them, recorded events.
#include "machine.h"

#include <kmsim/wpp.h>

#include <cstdarg>
#include <cstdio>

using namespace kmsim;
using namespace kmsim::detail;

extern "C" VOID KmWppInitTracing(const KM_WPP_PROVIDER *Provider, PDRIVER_OBJECT, PUNICODE_STRING)
{
    M().tracingStarted[Provider->ControlGuid] = true;
}

extern "C" VOID KmWppCleanup(const KM_WPP_PROVIDER *Provider, PDRIVER_OBJECT)
{
    if (!M().tracingStarted[Provider->ControlGuid]) {
        KernelError(std::string("tracing stopped but not started: ") + Provider->ControlGuid);
    }
    M().tracingStarted[Provider->ControlGuid] = false;
    M().tracingCleanups[Provider->ControlGuid]++;
}

extern "C" VOID KmWppTrace(const KM_WPP_PROVIDER *Provider, UCHAR Level, ULONG FlagBit, const char *Function,
                           const char *Format, ...)
{
    Machine &m = M();
    if (!m.tracingStarted[Provider->ControlGuid]) {
        return;
    }
    auto session = m.sessions.find(Provider->ControlGuid);
    if (session == m.sessions.end() || FlagBit >= 64 || (session->second.flags & (1ULL << FlagBit)) == 0 ||
        Level > session->second.level) {
        return;
    }
    char message[512];
    va_list args;
    va_start(args, Format);
    std::vsnprintf(message, sizeof(message), Format, args);
    va_end(args);
    m.events.push_back({Provider->ControlGuid, Level, FlagBit, Function, message});
}

namespace kmsim {

void EnableTrace(const std::string &guid, uint64_t flags, uint8_t level)
{
    M().sessions[guid] = {flags, level};
}

const std::vector<TraceEvent> &RecordedEvents()
{
    return M().events;
}

void ClearEvents()
{
    M().events.clear();
}

bool TracingStarted(const std::string &guid)
{
    return M().tracingStarted[guid];
}

int TracingCleanups(const std::string &guid)
{
    return M().tracingCleanups[guid];
}

} // namespace kmsim
