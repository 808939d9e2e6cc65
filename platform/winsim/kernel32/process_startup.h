// What a simulated process learns from its creator at start: its Windows image path, its command line and the
// handles it inherited. CreateProcess passes them in environment variables that the child reads and removes
// before main runs:
//   WINSIM_IMAGE         the full Windows path of the image (what GetModuleFileNameW answers)
//   WINSIM_COMMAND_LINE  the Windows command line as given (GetCommandLineW)
//   WINSIM_INHERITED     inherited file handles: "<handle>:<descriptor>:<read 0|1>:<write 0|1>" joined by ';'
#pragma once

#include <string>

namespace winsim {

constexpr char kImageVariable[] = "WINSIM_IMAGE";
constexpr char kCommandLineVariable[] = "WINSIM_COMMAND_LINE";
constexpr char kInheritedVariable[] = "WINSIM_INHERITED";
// The desktop of the start-up information (GetStartupInfoW); it stays in the environment, so a child started
// without one keeps its creator's.
constexpr char kDesktopVariable[] = "WINSIM_DESKTOP";

// The image path: from the creator, else the Linux program's Windows path when it lies on a simulated drive, else
// C:\<name of the Linux program>.
const std::string& ProcessImagePath();

// The command line: from the creator, else built from the Linux arguments.
const std::string& ProcessCommandLine();

// True when the process was started by CreateProcess of the stand-in (whose creator collects its exit code).
bool ProcessStartedByCreateProcess();

}  // namespace winsim
