/* Fills the ModuleInfoRecord with a canary, asks for identity 0 and checks
 * that the word at offset 16 still holds it. */
#include "scen.h"

int main(int argc, char **argv)
{
    start_scenario("getModuleProperties(0) must leave ModuleInfoRecord.unused16 alone", argc, argv);
    load_module(argv[1]);
    ModuleInfoRecord info;
    memset(&info, 0xA5, sizeof info);
    int r = g_getProps(0, &info);
    printf("getModuleProperties(0) = %d, identifier \"%s\"\n", r, r && info.identifier ? info.identifier : "");
    if ((uint32_t)info.unused16 != 0xA5A5A5A5u) {
        printf("unused16 was 0xA5A5A5A5 before the call and is 0x%08X after it\n", (unsigned)info.unused16);
        fail_exit("getModuleProperties wrote the unused word of ModuleInfoRecord");
    }
    printf("unused16 untouched\n");
    return 0;
}
