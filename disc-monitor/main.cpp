// wWinMain: the own path, the install verbs, or the service.
#include "discwarden.h"

#include "wide_text.h"

#include <shellapi.h>

namespace {

// 0: service mode, 1: install, 2: install-run, -1: the command line cannot be split.
int Verb(LPWSTR commandLine)
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) {
        return -1;
    }
    int verb = 0;
    if (count > 0 && WideEqualIgnoringAsciiCase(arguments[0], TEXT("install"))) {
        verb = 1;
    } else if (count > 0 && WideEqualIgnoringAsciiCase(arguments[0], TEXT("install-run"))) {
        verb = 2;
    }
    LocalFree(arguments);
    return verb;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    (void)hInstance;
    (void)hPrevInstance;
    (void)nShowCmd;
    if (!ReadOwnPath()) {
        WriteToEventLog(EVENT_ERROR, TEXT("Basic initialization failed!"));
        return 1;
    }
    int verb = Verb(lpCmdLine);
    if (verb < 0) {
        return 1;  // which verb was asked for is unknown: nothing is registered or started
    }
    if (verb != 0) {
        return InstallMonitorService(verb == 2);
    }
    WCHAR anyName[1] = {0};
    SERVICE_TABLE_ENTRYW table[] = {{anyName, SvcMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to connect thread to SCM (error %u)"), GetLastError());
    }
    CloseServiceProcess();
    return 0;
}
