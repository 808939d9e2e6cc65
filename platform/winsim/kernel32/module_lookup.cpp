// GetModuleHandle and GetProcAddress for the system libraries: the routines that programs look up at run time.
#include <windows.h>

#include <string.h>

#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "code_pages.h"

namespace {

struct Export {
    const char* name;
    FARPROC routine;
};

struct SystemModule {
    const char* name;  // without ".dll"
    const Export* exports;
    size_t export_count;
};

template <typename Routine>
FARPROC AsFarProc(Routine routine)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(routine));
}

const Export kKernel32Exports[] = {
    {"IsWow64Process", AsFarProc(&IsWow64Process)},
    {"GetSystemWindowsDirectoryA", AsFarProc(&GetSystemWindowsDirectoryA)},
    {"GetSystemWindowsDirectoryW", AsFarProc(&GetSystemWindowsDirectoryW)},
};

const Export kNtdllExports[] = {
    {"RtlGetVersion", AsFarProc(&RtlGetVersion)},
};

const SystemModule kSystemModules[] = {
    {"kernel32", kKernel32Exports, sizeof kKernel32Exports / sizeof kKernel32Exports[0]},
    {"ntdll", kNtdllExports, sizeof kNtdllExports / sizeof kNtdllExports[0]},
    {"advapi32", nullptr, 0},
    {"user32", nullptr, 0},
    {"shell32", nullptr, 0},
};

// The program's own module: GetModuleHandle(NULL).
const SystemModule kMainModule = {"", nullptr, 0};

const SystemModule* FindModule(const std::string& name)
{
    std::string stem = name;
    if (stem.size() > 4 && winsim::SameNameIgnoringCase(stem.substr(stem.size() - 4), ".dll")) {
        stem.resize(stem.size() - 4);
    }
    for (const SystemModule& module : kSystemModules) {
        if (winsim::SameNameIgnoringCase(module.name, stem)) {
            return &module;
        }
    }
    return nullptr;
}

HMODULE ModuleHandle(const std::string* name)
{
    if (name == nullptr) {
        return const_cast<SystemModule*>(&kMainModule);
    }
    const SystemModule* module = FindModule(*name);
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return const_cast<SystemModule*>(module);
}

}  // namespace

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (lpModuleName == nullptr) {
        return ModuleHandle(nullptr);
    }
    std::string name = winsim::Utf8FromAnsi(lpModuleName);
    return ModuleHandle(&name);
}

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (lpModuleName == nullptr) {
        return ModuleHandle(nullptr);
    }
    std::string name = winsim::Utf8FromWide(lpModuleName);
    return ModuleHandle(&name);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (winsim::FailureInjected("GetProcAddress", lpProcName != nullptr ? std::string(lpProcName) : std::string())) {
        return nullptr;
    }
    for (const SystemModule& module : kSystemModules) {
        if (hModule != &module || lpProcName == nullptr) {
            continue;
        }
        for (size_t i = 0; i < module.export_count; ++i) {
            if (strcmp(module.exports[i].name, lpProcName) == 0) {
                return module.exports[i].routine;
            }
        }
    }
    SetLastError(hModule == nullptr ? ERROR_INVALID_HANDLE : ERROR_PROC_NOT_FOUND);
    return nullptr;
}
