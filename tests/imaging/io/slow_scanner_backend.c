/* A scanner back end that takes its time to start, as some network and USB back ends do, and has no devices.
   Loaded by the scanner library's dll back end from LD_LIBRARY_PATH. How long it takes is up to the test:
   while the file "hold" exists in the folder QV_SLOW_SCANNER_GATE names, its start notes that it has begun
   (the file "entered") and waits. */
#include <sane/sane.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

SANE_Status sane_qvslow_init(SANE_Int* version, SANE_Auth_Callback auth) {
  (void)auth;
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  const char* gate = getenv("QV_SLOW_SCANNER_GATE");
  if (!gate) return SANE_STATUS_GOOD;
  char hold[4096], entered[4096];
  if (snprintf(hold, sizeof hold, "%s/hold", gate) >= (int)sizeof hold ||
      snprintf(entered, sizeof entered, "%s/entered", gate) >= (int)sizeof entered)
    return SANE_STATUS_GOOD;
  if (access(hold, F_OK) != 0) return SANE_STATUS_GOOD;
  FILE* f = fopen(entered, "w");
  if (f) fclose(f);
  const struct timespec nap = {0, 2 * 1000 * 1000};
  while (access(hold, F_OK) == 0) nanosleep(&nap, NULL);
  return SANE_STATUS_GOOD;
}
void sane_qvslow_exit(void) {}
SANE_Status sane_qvslow_get_devices(const SANE_Device*** list, SANE_Bool local) {
  static const SANE_Device* none[] = {NULL};
  (void)local;
  *list = none;
  return SANE_STATUS_GOOD;
}
SANE_Status sane_qvslow_open(SANE_String_Const name, SANE_Handle* h) {
  (void)name, (void)h;
  return SANE_STATUS_INVAL;
}
void sane_qvslow_close(SANE_Handle h) { (void)h; }
const SANE_Option_Descriptor* sane_qvslow_get_option_descriptor(SANE_Handle h, SANE_Int n) {
  (void)h, (void)n;
  return NULL;
}
SANE_Status sane_qvslow_control_option(SANE_Handle h, SANE_Int n, SANE_Action a, void* v, SANE_Int* i) {
  (void)h, (void)n, (void)a, (void)v, (void)i;
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_qvslow_get_parameters(SANE_Handle h, SANE_Parameters* p) {
  (void)h, (void)p;
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_qvslow_start(SANE_Handle h) {
  (void)h;
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_qvslow_read(SANE_Handle h, SANE_Byte* b, SANE_Int m, SANE_Int* l) {
  (void)h, (void)b, (void)m, (void)l;
  return SANE_STATUS_UNSUPPORTED;
}
void sane_qvslow_cancel(SANE_Handle h) { (void)h; }
SANE_Status sane_qvslow_set_io_mode(SANE_Handle h, SANE_Bool m) {
  (void)h, (void)m;
  return SANE_STATUS_UNSUPPORTED;
}
SANE_Status sane_qvslow_get_select_fd(SANE_Handle h, SANE_Int* fd) {
  (void)h, (void)fd;
  return SANE_STATUS_UNSUPPORTED;
}
