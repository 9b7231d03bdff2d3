/* A library built for the other word size (x64 DLL, or x86-64 ELF): the
   host must refuse it and say why. Its one export is never reached. */
#if defined(_WIN32)
__declspec(dllexport)
#endif
    int getModuleProperties(int index, void* info) {
    (void)info;
    return index;
}
