/* Texts handed over in the description walk must stay as they were handed:
 * copy every pin's name and default text as its description comes back, and
 * read them again after the walk, after blocks, and after a second instance
 * was made and walked. */
#include "host.h"

static char copy_name[MAX_PINS][64], copy_def[MAX_PINS][64];
static const char* ptr_name[MAX_PINS];
static const char* ptr_def[MAX_PINS];
static int npins;

static void compare(const char* when)
{
    for (int i = 0; i < npins; i++) {
        if (strcmp(ptr_name[i], copy_name[i]) != 0)
            fault_shown("the name of pin %d was \"%s\" when handed over and reads \"%s\" %s", i, copy_name[i], ptr_name[i], when);
        if (strcmp(ptr_def[i], copy_def[i]) != 0)
            fault_shown("the default text of pin %d was \"%s\" and reads \"%s\" %s", i, copy_def[i], ptr_def[i], when);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_mixer4 MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(1, 44100.0f, 256);
    /* inst_new walked already; walk again the way a careful host does,
     * copying each text the moment its description is answered */
    npins = 0;
    for (int i = 0; i < MAX_PINS; i++) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!inst_dispatch(a, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        ptr_name[i] = d.name;
        ptr_def[i] = d.defaultText ? d.defaultText : "";
        snprintf(copy_name[i], 64, "%s", d.name);
        snprintf(copy_def[i], 64, "%s", ptr_def[i]);
        npins = i + 1;
    }
    printf("walked %d pins; first name \"%s\"\n", npins, copy_name[0]);
    compare("at the end of the walk");
    inst_open(a);
    for (int b = 0; b < 4; b++) {
        inst_block(a, NULL, 0);
        inst_next_block(a);
    }
    compare("after four blocks");
    Inst* b = inst_new(2, 48000.0f, 64);
    inst_open(b);
    inst_block(b, NULL, 0);
    inst_close(b);
    compare("after a second instance was made, run and closed");
    inst_close(a);
    compare("after its own instance closed");
    no_fault("every text reads as handed over");
}
