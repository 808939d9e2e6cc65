// Gives the formatter (winfmt.h) the machine's code page calls before main: part of every program of the platform.
#include <windows.h>

#include <winfmt.h>

namespace {

const WinFormatCodePageCalls kMachineCodePageCalls = {GetACP, GetCPInfo, WideCharToMultiByte, MultiByteToWideChar};

[[maybe_unused]] const bool kGiven = (WinFormatSetCodePageCalls(&kMachineCodePageCalls), true);

}  // namespace
