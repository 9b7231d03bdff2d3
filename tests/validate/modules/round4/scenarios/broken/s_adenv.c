/* The event record is valid only during the call it comes with. Two
 * instances get the same events; the records of one are left as they were,
 * the records of the other are overwritten as soon as each call returns, as
 * a host reusing its event memory does. Both must write the same outputs. */
#include "host.h"

#define BS 128

static void scribble(HostEvent* ev)
{
    ev->clock = 0x7FFFFFF0;
    ev->type = -1;
    ev->value = 0;
    ev->value2 = 0;
    ev->extra = -1;
}

int main(int argc, char** argv)
{
    static HostEvent kept[64]; /* never reused */
    Instance *plain, *reused;
    int nkept = 0, k, i, p;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    plain = inst_make();
    reused = inst_make();
    inst_setup(plain, 44100.0f, BS);
    inst_setup(reused, 44100.0f, BS);
    for (k = 0; k < 24; ++k) {
        for (p = 0; p < plain->npins; ++p) {
            int at;
            HostEvent ev;
            if (!is_input(plain, p) || is_audio(plain, p) || plain->pin[p].datatype != SE_DATATYPE_INT) continue;
            if (k % 6 != 1) continue;
            /* a trigger: the input moves, its status changes, within the block */
            at = (k * 37) % BS;
            set_int(plain, p, 1);
            set_int(reused, p, 1);
            inst_process(plain, 0, at);
            inst_process(reused, 0, at);
            inst_event_at(plain, &kept[nkept++], at, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_CHANGED, p);
            inst_event_at(reused, &ev, at, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_CHANGED, p);
            scribble(&ev);
            inst_process(plain, at, BS - at);
            inst_process(reused, at, BS - at);
            inst_end_block(plain);
            inst_end_block(reused);
            goto compare;
        }
        inst_run_block(plain, NULL, 0);
        inst_run_block(reused, NULL, 0);
    compare:
        for (p = 0; p < plain->npins; ++p) {
            if (!is_audio(plain, p) || is_input(plain, p)) continue;
            for (i = 0; i < BS; ++i)
                if (bits_at(&plain->buf[p][i]) != bits_at(&reused->buf[p][i]))
                    fault("block %d sample %d of output pin %d: %g, but %g where the event record was reused after "
                          "its call returned: the module read an event record after its call",
                          k, i, p, plain->buf[p][i], reused->buf[p][i]);
        }
    }
    no_fault("outputs did not depend on event records after their calls");
    return 0;
}
