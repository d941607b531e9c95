/* A small library for the tests of library loading: it says which of the probes it is. */

#if defined(_WIN32)
#define VX_PROBE_EXPORT __declspec(dllexport)
#else
#define VX_PROBE_EXPORT __attribute__((visibility("default")))
#endif

VX_PROBE_EXPORT const char* vx_probe_name(void) { return VX_PROBE_NAME; }
