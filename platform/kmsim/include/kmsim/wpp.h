/*
 * Software tracing of the kernel stand-in: levels and the trace sink behind the WPP macros.
 *
 * A driver's trace header defines WPP_CONTROL_GUIDS as WPP sources do; every source then includes its generated
 * "<name>.tmh", which here is <kmsim/wpp_tmh.h>. Flag bits are numbered from 0 in the order of WPP_DEFINE_BIT.
 */
#ifndef KMSIM_WPP_H
#define KMSIM_WPP_H

#include <kmsim/nt_types.h>

#define TRACE_LEVEL_NONE        0
#define TRACE_LEVEL_CRITICAL    1
#define TRACE_LEVEL_ERROR       2
#define TRACE_LEVEL_WARNING     3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE     5

/* One trace provider: the control GUID's name and its text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". */
typedef struct _KM_WPP_PROVIDER {
    const char *Name;
    const char *ControlGuid;
} KM_WPP_PROVIDER;

struct _DRIVER_OBJECT;

KMSIM_BEGIN_C

/* Writes one event when a session has enabled the provider with FlagBit at Level or above. */
VOID KmWppTrace(const KM_WPP_PROVIDER *Provider, UCHAR Level, ULONG FlagBit, const char *Function,
                const char *Format, ...) __attribute__((format(printf, 5, 6)));
VOID KmWppInitTracing(const KM_WPP_PROVIDER *Provider, struct _DRIVER_OBJECT *DriverObject,
                      PUNICODE_STRING RegistryPath);
VOID KmWppCleanup(const KM_WPP_PROVIDER *Provider, struct _DRIVER_OBJECT *DriverObject);

KMSIM_END_C

#endif
