// The run-time's entry for wide programs: main converts the command line to UTF-16 arguments, calls the program's
// wmain (or wWinMain for a windowed program) and ends the process through ExitProcess, so that the full 32-bit
// result reaches the creator.
#include <windows.h>

#include "core/diagnostics.h"
#include "core/text_conversion.h"
#include "kernel32/command_line.h"
#include "kernel32/process_startup.h"


#include <vector>

// A program defines one of these, with C++ or with C linkage; the other names stay unresolved (null).
int CxxWmain(int argc, WCHAR** argv) __asm__("_Z5wmainiPPDs") __attribute__((weak));
extern "C" int wmain(int argc, WCHAR** argv) __attribute__((weak));
int CxxWWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show)
    __asm__("_Z8wWinMainPvS_PDsi") __attribute__((weak));
extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show)
    __attribute__((weak));

namespace {

// The command line after the program name, as wWinMain receives it.
LPWSTR ArgumentsPart(LPWSTR command_line)
{
    LPWSTR at = command_line;
    bool quoted = false;
    for (; *at != 0 && (quoted || (*at != ' ' && *at != '\t')); ++at) {
        quoted = *at == '"' ? !quoted : quoted;
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

}  // namespace

// machine_required.cpp: a program started outside a simulated machine ends here.
extern "C" void winsim_require_machine();

int main()
{
    winsim_require_machine();
    std::vector<winsim::WideString> arguments;
    for (const std::string& argument : winsim::SplitCommandLine(winsim::ProcessCommandLine())) {
        arguments.push_back(winsim::WideFromUtf8(argument));
    }
    std::vector<WCHAR*> argv;
    for (winsim::WideString& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    int result;
    if (CxxWmain != nullptr) {
        result = CxxWmain(argc, argv.data());
    } else if (wmain != nullptr) {
        result = wmain(argc, argv.data());
    } else if (CxxWWinMain != nullptr || wWinMain != nullptr) {
        LPWSTR rest = ArgumentsPart(GetCommandLineW());
        auto entry = CxxWWinMain != nullptr ? CxxWWinMain : wWinMain;
        result = entry(nullptr, nullptr, rest, SW_SHOWDEFAULT);
    } else {
        winsim::LogDiagnostic("the program defines neither wmain nor wWinMain");
        result = 1;
    }
    ExitProcess(static_cast<UINT>(result));
}
