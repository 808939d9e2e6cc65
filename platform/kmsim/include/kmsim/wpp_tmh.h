/*
 * What the trace preprocessor generates for each source (its "<name>.tmh"): the provider of WPP_CONTROL_GUIDS,
 * one enumerator WPP_BIT_<flag> per flag bit, and the WPP_INIT_TRACING, WPP_CLEANUP and TraceEvents macros.
 * Include after the driver's trace header.
 */
#ifndef KMSIM_WPP_TMH_H
#define KMSIM_WPP_TMH_H

#include <kmsim/wpp.h>

#ifndef WPP_CONTROL_GUIDS
#error "define WPP_CONTROL_GUIDS before including the generated trace header"
#endif

#define KMSIM_WPP_GUID_TEXT(a, b, c, d, e) #a "-" #b "-" #c "-" #d "-" #e
#define WPP_DEFINE_BIT(Name) WPP_BIT_##Name,
#define WPP_DEFINE_CONTROL_GUID(Name, Guid, Bits)                                                               \
    enum { Bits KmWppBitCount_##Name };                                                                        \
    static const KM_WPP_PROVIDER KmWppProvider __attribute__((unused)) = {#Name, KMSIM_WPP_GUID_TEXT Guid};

WPP_CONTROL_GUIDS

#define WPP_INIT_TRACING(DriverObject, RegistryPath) KmWppInitTracing(&KmWppProvider, (DriverObject), (RegistryPath))
#define WPP_CLEANUP(DriverObject) KmWppCleanup(&KmWppProvider, (DriverObject))
#define TraceEvents(Level, Flag, ...) KmWppTrace(&KmWppProvider, (Level), WPP_BIT_##Flag, __func__, __VA_ARGS__)

#endif
