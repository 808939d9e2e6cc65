// Start as a Windows service, with the console fallback. Registration with the service control
// manager and the install verbs are not built yet: every start runs the body in the console, as a
// process that the service control manager did not start does.
#include "tidewell.h"

#include <string.h>

static GMainLoop *svc_loop;

int tw_service_main(int argc, char **argv, int (*entry)(void)) {
  if (argc > 1 && (strcmp(argv[1], "install") == 0 || strcmp(argv[1], "install-run") == 0 ||
                   strcmp(argv[1], "uninstall") == 0)) {
    g_warning("%s: service registration is not available in this build", argv[1]);
    return 1;
  }
  return entry();
}

void tw_service_loop_attach(GMainLoop *loop) { svc_loop = loop; }

void tw_service_loop_detach(void) { svc_loop = NULL; }

void tw_service_quit(void) {
  if (svc_loop != NULL)
    g_main_loop_quit(svc_loop);
}
