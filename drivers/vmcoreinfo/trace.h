/* WPP software tracing of dumpnote. */
#ifndef DUMPNOTE_TRACE_H
#define DUMPNOTE_TRACE_H

/* Control GUID {2C697E85-A518-427D-9D00-F95368D51E17}. Flag bits in order from bit 0. */
#define WPP_CONTROL_GUIDS                                                                                      \
    WPP_DEFINE_CONTROL_GUID(DumpnoteTraceGuid, (2C697E85, A518, 427D, 9D00, F95368D51E17),                     \
                            WPP_DEFINE_BIT(TRACE_REGISTER) /* bit 0: register access, note publication */      \
                            WPP_DEFINE_BIT(TRACE_DRIVER)   /* bit 1: entry, device add, debugger data */       \
                            WPP_DEFINE_BIT(TRACE_DEVICE))  /* bit 2: hardware preparation, device set-up */

#define WPP_FLAG_LEVEL_LOGGER(flag, level) WPP_LEVEL_LOGGER(flag)
#define WPP_FLAG_LEVEL_ENABLED(flag, level) (WPP_LEVEL_ENABLED(flag) && WPP_CONTROL(WPP_BIT_##flag).Level >= level)

/*
 * begin_wpp config
 * FUNC TraceEvents(LEVEL, FLAGS, MSG, ...);
 * end_wpp
 */

#endif
