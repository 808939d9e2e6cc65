// The stand-in's own diagnostics (a store that fails, a program without an entry point, ...).
//
// They never reach a program's standard streams, whose bytes belong to the program: each message is appended as one
// line "<UTC time> pid <pid> (<program>): <message>" to <root>/winsim.log of the machine named by WINSIM_ROOT.
// Without a machine the message is dropped.
#pragma once

namespace winsim {

constexpr const char* kDiagnosticLogName = "winsim.log";

// Appends one line to the machine's log; the last error and errno are left as they were.
void LogDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace winsim
