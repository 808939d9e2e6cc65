// The Windows service "tidewell": the install verbs, the service start with its console fallback,
// the service main function, the control handler and the status reports around `serve`'s loop.
#include "tidewell.h"

#include <string.h>

#include <windows.h>
#include <winsvc.h>

namespace {

const WCHAR service_name[] = TEXT("tidewell");
const WCHAR display_name[] = TEXT("Tidewell");
const WCHAR description[] = TEXT("Executes guest commands over vsock on behalf of the host.");

const DWORD reset_period_s = 86400;
const DWORD wait_hint_ms = 5000;
const DWORD restart_delays_ms[] = {1000, 5000, 30000};

SERVICE_STATUS svc_status;
SERVICE_STATUS_HANDLE status_handle;
GMainLoop *svc_loop;
GMutex svc_loop_mx; // svc_loop is set on the service thread and quit from the handler's thread
int (*svc_entry)(void);
DWORD checkpoint = 1;

unsigned long last_error(void) { return (unsigned long)GetLastError(); }

void report_status(DWORD state) {
  svc_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  svc_status.dwCurrentState = state;
  svc_status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  svc_status.dwWin32ExitCode = NO_ERROR;
  svc_status.dwServiceSpecificExitCode = 0;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  svc_status.dwCheckPoint = pending ? checkpoint++ : 0;
  svc_status.dwWaitHint = pending ? wait_hint_ms : 0;
  SetServiceStatus(status_handle, &svc_status);
}

gboolean report_running(gpointer unused) {
  (void)unused;
  report_status(SERVICE_RUNNING);
  return G_SOURCE_REMOVE;
}

DWORD WINAPI ctrl_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context) {
  (void)event_type;
  (void)event_data;
  (void)context;
  switch (control) {
  case SERVICE_CONTROL_INTERROGATE:
    SetServiceStatus(status_handle, &svc_status);
    break;
  case SERVICE_CONTROL_STOP:
  case SERVICE_CONTROL_SHUTDOWN:
    report_status(SERVICE_STOP_PENDING);
    tw_service_quit();
    break;
  default:
    break;
  }
  return NO_ERROR;
}

void WINAPI service_main_fn(DWORD argc, LPWSTR *argv) {
  (void)argc;
  (void)argv;
  status_handle = RegisterServiceCtrlHandlerExW(service_name, ctrl_handler, NULL);
  if (status_handle == NULL)
    return;
  report_status(SERVICE_START_PENDING);
  svc_entry();
  report_status(SERVICE_STOPPED);
}

// Sets the description and the restart actions; only a failure of the actions is reported.
void set_service_texts(SC_HANDLE service) {
  SERVICE_DESCRIPTIONW desc = {(LPWSTR)description};
  ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &desc);

  SC_ACTION actions[G_N_ELEMENTS(restart_delays_ms)];
  for (size_t i = 0; i < G_N_ELEMENTS(restart_delays_ms); i++) {
    actions[i].Type = SC_ACTION_RESTART;
    actions[i].Delay = restart_delays_ms[i];
  }
  SERVICE_FAILURE_ACTIONSW failure = {reset_period_s, NULL, NULL, G_N_ELEMENTS(actions), actions};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
    g_warning("ChangeServiceConfig2 (failure actions) failed: %lu", last_error());
}

int service_install(bool start) {
  // The quoted path: an opening quotation mark, up to 259 characters, the closing one.
  WCHAR quoted[MAX_PATH + 2];
  quoted[0] = TEXT('"');
  DWORD len = GetModuleFileNameW(NULL, quoted + 1, MAX_PATH);
  if (len == 0 || len >= MAX_PATH) {
    g_warning("GetModuleFileName failed: %lu", last_error());
    return 1;
  }
  quoted[len + 1] = TEXT('"');
  quoted[len + 2] = 0;

  SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (manager == NULL) {
    g_warning("OpenSCManager failed: %lu", last_error());
    return 1;
  }
  SC_HANDLE service = CreateServiceW(manager, service_name, display_name, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_ERROR_NORMAL, quoted, NULL, NULL, NULL, NULL, NULL);
  if (service == NULL) {
    DWORD create_error = GetLastError();
    if (create_error == ERROR_SERVICE_EXISTS)
      service = OpenServiceW(manager, service_name, SERVICE_ALL_ACCESS);
    if (service == NULL) {
      g_warning("CreateService/OpenService failed: %lu", (unsigned long)create_error);
      CloseServiceHandle(manager);
      return 1;
    }
    ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, quoted,
                         NULL, NULL, NULL, NULL, NULL, NULL);
  }
  set_service_texts(service);

  int result = 0;
  if (start && !StartServiceW(service, 0, NULL) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    g_warning("StartService failed: %lu", last_error());
    result = 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

int service_uninstall(void) {
  SC_HANDLE manager = OpenSCManagerW(NULL, NULL, SC_MANAGER_ALL_ACCESS);
  if (manager == NULL) {
    g_warning("OpenSCManager failed: %lu", last_error());
    return 1;
  }
  SC_HANDLE service =
      OpenServiceW(manager, service_name, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS);
  if (service == NULL) {
    g_warning("OpenService failed: %lu", last_error());
    CloseServiceHandle(manager);
    return 1;
  }
  SERVICE_STATUS status;
  if (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED)
    ControlService(service, SERVICE_CONTROL_STOP, &status);
  int result = 0;
  if (!DeleteService(service)) {
    g_warning("DeleteService failed: %lu", last_error());
    result = 1;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

} // namespace

int tw_service_main(int argc, char **argv, int (*entry)(void)) {
  const char *verb = argc > 1 ? argv[1] : "";
  if (strcmp(verb, "install") == 0)
    return service_install(false);
  if (strcmp(verb, "install-run") == 0)
    return service_install(true);
  if (strcmp(verb, "uninstall") == 0)
    return service_uninstall();

  svc_entry = entry;
  WCHAR own_process[] = TEXT("");
  SERVICE_TABLE_ENTRYW table[] = {{own_process, service_main_fn}, {NULL, NULL}};
  if (StartServiceCtrlDispatcherW(table))
    return 0;
  if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    return entry();
  return 1;
}

void tw_service_loop_attach(GMainLoop *loop) {
  g_mutex_lock(&svc_loop_mx);
  svc_loop = loop;
  g_mutex_unlock(&svc_loop_mx);
  if (status_handle == NULL)
    return;
  // Running is reported from the loop's first dispatch: a stop accepted before the loop runs would
  // quit a loop that is not running yet, which the loop does not remember.
  GSource *report = g_idle_source_new();
  g_source_set_priority(report, G_PRIORITY_HIGH);
  g_source_set_callback(report, report_running, NULL, NULL);
  g_source_attach(report, g_main_loop_get_context(loop));
  g_source_unref(report);
}

void tw_service_loop_detach(void) {
  g_mutex_lock(&svc_loop_mx);
  svc_loop = NULL;
  g_mutex_unlock(&svc_loop_mx);
}

void tw_service_quit(void) {
  g_mutex_lock(&svc_loop_mx);
  if (svc_loop != NULL)
    g_main_loop_quit(svc_loop);
  g_mutex_unlock(&svc_loop_mx);
}
