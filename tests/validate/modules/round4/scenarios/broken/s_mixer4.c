/* Texts handed over stay as they were: every description's texts are
 * copied when first read and compared after the walk, after a run, and after
 * a second instance was made, walked and closed. */
#include "host.h"

typedef struct Kept {
    const char* ptr;
    char copy[128];
    int pin;
    const char* what;
} Kept;
static Kept g_kept[3 * MAXPINS + 3];
static int g_nkept;

static void keep(const char* p, int pin, const char* what)
{
    if (!p) return;
    g_kept[g_nkept].ptr = p;
    strncpy(g_kept[g_nkept].copy, p, sizeof g_kept[0].copy - 1);
    g_kept[g_nkept].pin = pin;
    g_kept[g_nkept].what = what;
    g_nkept++;
}

static void compare(const char* when)
{
    int i;
    for (i = 0; i < g_nkept; ++i)
        if (strcmp(g_kept[i].ptr, g_kept[i].copy))
            fault("the %s text of pin %d read \"%s\" when handed over and \"%s\" %s", g_kept[i].what, g_kept[i].pin,
                  g_kept[i].copy, g_kept[i].ptr, when);
}

int main(int argc, char** argv)
{
    Instance *a, *b;
    int i, p;
    ModuleInfoRecord info;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    memset(&info, 0, sizeof info);
    g_lib.props(0, &info);
    keep(info.identifier, -1, "identifier");
    keep(info.name, -1, "module name");
    keep(info.about, -1, "about");
    a = inst_make();
    /* The walk, copying each description's texts as it comes. */
    for (p = 0; p < MAXPINS; ++p) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!inst_dispatch(a, SE_DISPATCH_DESCRIBE_PIN, p, 0, &d, 0.0f)) break;
        a->pin[p] = d;
        a->npins = p + 1;
        keep(d.name, p, "name");
        keep(d.defaultText, p, "default");
        keep(d.listText, p, "list");
    }
    compare("after the walk");
    inst_new_blocks(a, 256);
    inst_store_defaults(a);
    inst_set_rate(a, 48000.0f);
    inst_set_block_size(a, 256);
    inst_open(a);
    for (i = 0; i < 4; ++i) inst_run_block(a, NULL, 0);
    compare("after four blocks");
    b = inst_make();
    inst_setup(b, 44100.0f, 128);
    inst_run_block(b, NULL, 0);
    inst_close(b);
    compare("after a second instance was made, run and closed");
    inst_close(a);
    compare("after its instance closed");
    no_fault("%d texts unchanged", g_nkept);
    return 0;
}
