// The machine's environment variables as the registry keeps them: the Environment key, and its Path on a new machine.
#pragma once

namespace winsim {

constexpr const char* kEnvironmentKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kDefaultPath = "%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem";

}  // namespace winsim
