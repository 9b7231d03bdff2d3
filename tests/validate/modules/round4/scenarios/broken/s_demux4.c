/* Every SetPinStatus names a pin of the table the host keeps (0 to the pin
 * count minus 1) with a status it knows: every status on every pin, and
 * every choice moved to each of its labels. */
#include "host.h"

#define BS 96

static void on_request(Instance* in, const Request* r)
{
    if (r->op != SE_REQUEST_SET_PIN_STATUS) return;
    if (r->index < 0 || r->index >= in->npins)
        fault("SetPinStatus named pin %d; the host keeps pins 0 to %d", r->index, in->npins - 1);
    if (r->value < SE_PIN_STATUS_IDLE || r->value > SE_PIN_STATUS_STREAMING)
        fault("SetPinStatus of pin %d with status %d", r->index, r->value);
}

static int labels(const char* list)
{
    int n = 1;
    if (!list || !*list) return 0;
    for (; *list; ++list) n += *list == ',';
    return n;
}

int main(int argc, char** argv)
{
    Instance* in;
    int p, s, l;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    g_requestHook = on_request;
    in = inst_make();
    inst_setup(in, 44100.0f, BS);
    for (p = 0; p < in->npins; ++p) {
        for (s = 0; s <= 3; ++s) {
            inst_status(in, 0, p, s);
            inst_run_block(in, NULL, 0);
        }
    }
    for (p = 0; p < in->npins; ++p) {
        int n;
        if (!is_input(in, p) || in->pin[p].datatype != SE_DATATYPE_CHOICE) continue;
        n = labels(in->pin[p].listText);
        for (l = 0; l < n; ++l) {
            set_choice(in, p, (int16_t)l);
            inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
            inst_run_block(in, NULL, 0);
        }
    }
    inst_close(in);
    no_fault("every report named a pin of the table");
    return 0;
}
