/* The event record is valid only during its call. Every event record here
 * lies on a page of its own that is made inaccessible once the call returns;
 * a later read or write through a kept pointer is caught where it happens. */
#include "host.h"

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_shortcv MODULE");
    host_load(argv[1]);
    g_fence_events = 1;
    Inst* a = inst_new(1, 44100.0f, 128);
    inst_open(a);
    static const int types[] = {SE_EVENT_PIN_STATUS_CHANGE, SE_EVENT_SHORT, SE_EVENT_RUN_OPERATION, 7, -1};
    static const int values[] = {0, 64, 0x1234, -1};
    for (int t = 0; t < 5; t++)
        for (int v = 0; v < 4; v++) {
            inst_process(a, 0, 64);
            inst_event(a, types[t], values[v], 0, t == 0 ? v % a->npins : 0);
            inst_process(a, 64, 64);
            inst_next_block(a);
            inst_block(a, NULL, 0);
            inst_next_block(a);
            if (g_fence_hits)
                fault_shown("%s (event type %d, value %d)", g_fence_msg, types[t], values[v]);
        }
    inst_close(a);
    if (g_fence_hits) fault_shown("%s", g_fence_msg);
    no_fault("no event record was touched after its call");
}
