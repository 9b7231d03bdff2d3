/* A shared library that is not a complete module, for the host's error
 * paths: without PELORIN_STUB_PROPERTIES it exports neither entry, with it
 * only getModuleProperties. */
#if defined(_WIN32)
#define STUB_EXPORT __declspec(dllexport)
#else
#define STUB_EXPORT __attribute__((visibility("default")))
#endif

STUB_EXPORT int pelorinStubMarker(void) { return 42; }

#ifdef PELORIN_STUB_PROPERTIES
STUB_EXPORT int getModuleProperties(int index, void* info) {
    (void)info;
    return index == 0;
}
#endif
