// CommandLineToArgvW: the program name ends at the first blank outside quotes (quotes only toggle, no backslash
// rules; a line that starts with a blank has an empty program name); the arguments after it follow the backslash
// rules: 2n backslashes and a quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a literal
// quote, backslashes before anything else stay. An empty line gives the module's own path.
#include <windows.h>
#include <shellapi.h>

#include "core/failure_injection.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

using Text = std::basic_string<WCHAR>;

bool IsBlank(WCHAR c)
{
    return c == ' ' || c == '\t';
}

const WCHAR* ProgramName(const WCHAR* at, Text* name)
{
    bool quoted = false;
    for (; *at != 0 && (quoted || !IsBlank(*at)); ++at) {
        if (*at == '"') {
            quoted = !quoted;
        } else {
            name->push_back(*at);
        }
    }
    return at;
}

const WCHAR* Argument(const WCHAR* at, Text* argument)
{
    bool quoted = false;
    while (*at != 0 && (quoted || !IsBlank(*at))) {
        size_t backslashes = 0;
        while (*at == '\\') {
            ++backslashes;
            ++at;
        }
        if (*at == '"') {
            argument->append(backslashes / 2, '\\');
            if (backslashes % 2 == 1) {
                argument->push_back('"');
            } else {
                quoted = !quoted;
            }
            ++at;
        } else {
            argument->append(backslashes, '\\');
            if (*at != 0 && (quoted || !IsBlank(*at))) {
                argument->push_back(*at++);
            }
        }
    }
    return at;
}

std::vector<Text> Split(LPCWSTR line)
{
    std::vector<Text> arguments(1);
    const WCHAR* at = ProgramName(line, &arguments[0]);
    for (;;) {
        while (IsBlank(*at)) {
            ++at;
        }
        if (*at == 0) {
            return arguments;
        }
        arguments.emplace_back();
        at = Argument(at, &arguments.back());
    }
}

}  // namespace

extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs)
{
    if (winsim::FailureInjected("CommandLineToArgvW")) {
        return nullptr;
    }
    if (lpCmdLine == nullptr || pNumArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<Text> arguments;
    if (lpCmdLine[0] == 0) {
        WCHAR path[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        arguments.emplace_back(path, length);
    } else {
        arguments = Split(lpCmdLine);
    }
    size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
    size_t bytes = pointers;
    for (const Text& argument : arguments) {
        bytes += (argument.size() + 1) * sizeof(WCHAR);
    }
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, bytes));
    if (block == nullptr) {
        return nullptr;
    }
    LPWSTR* argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + pointers);
    for (size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = text;
        memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(WCHAR));
        text += arguments[i].size() + 1;
    }
    argv[arguments.size()] = nullptr;
    *pNumArgs = static_cast<int>(arguments.size());
    return argv;
}
