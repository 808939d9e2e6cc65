// ExpandEnvironmentStringsW: each %name% is replaced by the variable's value, names compared without case; a name
// that is not set stays as written with its '%' signs, and so does a lone '%'. A process's variables are its own
// environment, then those every process of the machine has: SystemRoot, SystemDrive (the Windows folder's drive)
// and the machine environment (the Session Manager's Environment key), whose values are expanded the same way, one
// level deep.
#include <windows.h>

#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "ntdll/registry_store.h"
#include "code_pages.h"
#include "machine_environment.h"

#include <string.h>

#include <string>

extern char** environ;

namespace winsim {
namespace {

bool ProcessVariable(const std::string& name, std::string* value)
{
    for (char** at = environ; *at != nullptr; ++at) {
        const char* equals = strchr(*at, '=');
        if (equals != nullptr && equals != *at &&
            SameNameIgnoringCase(std::string(*at, static_cast<size_t>(equals - *at)), name)) {
            *value = equals + 1;
            return true;
        }
    }
    return false;
}

bool MachineEnvironmentVariable(const std::string& name, std::string* value)
{
    StoreTransaction transaction;
    RegKeyId key = 0;
    WideString text;
    if (!transaction.Begin(&kRegistrySchema, false) ||
        RegStoreOpenKey(transaction.db, WideFromUtf8(kEnvironmentKey), &key) != ERROR_SUCCESS ||
        RegStoreGetString(transaction.db, key, WideFromUtf8(name), &text) != ERROR_SUCCESS) {
        return false;
    }
    *value = Utf8FromWide(text.c_str());
    return true;
}

std::string Expand(const std::string& source, bool with_machine_environment);

bool Variable(const std::string& name, bool with_machine_environment, std::string* value)
{
    if (ProcessVariable(name, value)) {
        return true;
    }
    bool root = SameNameIgnoringCase(name, "SystemRoot");
    if (root || SameNameIgnoringCase(name, "SystemDrive")) {
        std::string windows = MachineSetting(kSettingSystemRoot, kDefaultSystemRoot);
        *value = root ? windows : windows.substr(0, 2);
        return true;
    }
    if (with_machine_environment && MachineEnvironmentVariable(name, value)) {
        *value = Expand(*value, false);
        return true;
    }
    return false;
}

std::string Expand(const std::string& source, bool with_machine_environment)
{
    std::string result;
    size_t at = 0;
    while (at < source.size()) {
        size_t open = source.find('%', at);
        size_t close = open == std::string::npos ? std::string::npos : source.find('%', open + 1);
        if (close == std::string::npos) {
            result += source.substr(at);
            break;
        }
        result += source.substr(at, open - at);
        std::string value;
        bool found = close > open + 1 && Variable(source.substr(open + 1, close - open - 1), with_machine_environment,
                                                  &value);
        result += found ? value : source.substr(open, close + 1 - open);
        at = close + 1;
    }
    return result;
}

}  // namespace
}  // namespace winsim

extern "C" DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize)
{
    if (winsim::FailureInjected("ExpandEnvironmentStringsW", lpSrc)) {
        return 0;
    }
    if (lpSrc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    winsim::WideString expanded = winsim::WideFromUtf8(winsim::Expand(winsim::Utf8FromWide(lpSrc), true));
    DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (lpDst != nullptr && nSize >= needed) {
        memcpy(lpDst, expanded.c_str(), needed * sizeof(WCHAR));
    }
    return needed;
}
