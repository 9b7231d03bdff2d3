/* Copies every pin name when first handed over and reads it again after the walk. */
#include "host.h"
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = make_inst(1);
    /* make_inst copied the records; walk again, copying the texts as they come */
    char copy[MAXPINS][64];
    int n = 0;
    for (int i = 0; i < MAXPINS; ++i) {
        PinDescription d; memset(&d, 0, sizeof d);
        if (!dispatch(in, SE_DISPATCH_DESCRIBE_PIN, i, 0, &d, 0.0f)) break;
        in->pin[i] = d;
        snprintf(copy[i], 64, "%s", d.name ? d.name : "");
        n = i + 1;
    }
    for (int i = 0; i < n; ++i) {
        if (strcmp(copy[i], in->pin[i].name) != 0) {
            char msg[200];
            snprintf(msg, sizeof msg, "name of pin %d was \"%s\" when handed over, reads \"%s\" after the walk", i, copy[i], in->pin[i].name);
            fault(msg);
        }
    }
    close_inst(in);
    no_fault("every pin name kept");
}
