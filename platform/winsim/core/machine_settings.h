// Machine settings that the stand-in's calls read, with their defaults.
#pragma once

#include <string>

namespace winsim {

// "major.minor.build" of the simulated Windows (RtlGetVersion).
constexpr const char* kSettingWindowsVersion = "windows_version";
constexpr const char* kDefaultWindowsVersion = "10.0.19045";
// 1 workstation, 2 domain controller, 3 server.
constexpr const char* kSettingProductType = "product_type";
constexpr const char* kDefaultProductType = "1";
// "amd64" or "x86": a 32-bit program on amd64 runs under the 32-bit emulation layer.
constexpr const char* kSettingArchitecture = "architecture";
constexpr const char* kDefaultArchitecture = "amd64";
// The Windows folder (GetSystemWindowsDirectory).
constexpr const char* kSettingSystemRoot = "system_root";
constexpr const char* kDefaultSystemRoot = "C:\\Windows";
// "YYYY-MM-DD HH:MM:SS": the local time pinned for every process of the machine; unset, the Linux local time.
constexpr const char* kSettingClock = "clock";
// The ANSI code page of the A forms of calls: "1252" (as on an English Windows) or "65001" (UTF-8).
constexpr const char* kSettingAnsiCodePage = "ansi_code_page";
constexpr const char* kDefaultAnsiCodePage = "1252";

// The machine's setting, or `fallback` when it is unset or there is no machine.
std::string MachineSetting(const char* name, const char* fallback);

}  // namespace winsim
