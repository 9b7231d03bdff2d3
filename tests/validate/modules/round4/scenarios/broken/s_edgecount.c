/* Every SetPinStatus from a process call names a sample of that call: a
 * clock from its first sample to its last. Blocks run whole, then cut so
 * that each call ends on a sample where the pulse input rises. */
#include "host.h"

#define BS 256

static void on_request(Instance* in, const Request* r)
{
    (void)in;
    if (r->op != SE_REQUEST_SET_PIN_STATUS || r->callKind != 1) return;
    if (r->callCount == 0 || (uint32_t)((int32_t)r->ptr - r->clock) >= (uint32_t)r->callCount)
        fault("process (offset %d, count %d) at clock %d reported pin %d at clock %d, outside its samples %d..%d",
              r->callOffset, r->callCount, (int)r->clock, r->index, (int)r->ptr, (int)r->clock,
              (int)r->clock + r->callCount - 1);
}

int main(int argc, char** argv)
{
    Instance* in;
    int k, i;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    lib_load(argv[1]);
    g_requestHook = on_request;
    in = inst_make();
    inst_setup(in, 44100.0f, BS);
    for (k = 0; k < 8; ++k) {
        int rises[BS], nrises = 0, cuts[BS], ncuts = 0, last = 0;
        /* pulses of varying period, rising anywhere in the block */
        for (i = 0; i < BS; ++i) {
            int t = k * BS + i;
            in->buf[0][i] = (t % (29 + k)) < 7 ? 0.5f : 0.0f;
            if (i > 0 && in->buf[0][i] > 0.1f && in->buf[0][i - 1] <= 0.1f) rises[nrises++] = i;
        }
        if (k < 2) {
            inst_run_block(in, NULL, 0);
            continue;
        }
        for (i = 0; i < nrises; ++i) {
            cuts[ncuts++] = rises[i] + 1 - last; /* a call that ends on the rising sample */
            last = rises[i] + 1;
        }
        inst_run_block(in, cuts, ncuts);
    }
    inst_close(in);
    no_fault("every report named a sample of its call");
    return 0;
}
