/* A scanner back end that takes its time to start, as some network and USB back ends do, and has no devices.
   Loaded by the scanner library's dll back end from LD_LIBRARY_PATH. */
#include <sane/sane.h>
#include <stddef.h>
#include <time.h>

SANE_Status sane_qvslow_init(SANE_Int* version, SANE_Auth_Callback auth) {
  (void)auth;
  if (version) *version = SANE_VERSION_CODE(1, 0, 0);
  struct timespec t = {0, 600 * 1000 * 1000};
  nanosleep(&t, NULL);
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
