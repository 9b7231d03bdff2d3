/* No heap allocation from any process or event call, whatever the inputs
 * hold. A long run cut at random, with every control moved between blocks
 * (ints to 0, +-1, 2, 7 and +-100, floats over their range and past it),
 * each sent Changed; the module's heap calls are counted in every process and
 * event call. */
#define HOST_HEAP_HOOKS 1
#include "host.h"

static void check(long before, const char* call, int blk)
{
    if (g_heap_allocs != before) fault_shown("%s in block %d made %ld heap allocation(s) (through %s)", call, blk, g_heap_allocs - before, g_heap_first);
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_stepseq MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(1, 44100.0f, 256);
    inst_open(a);
    static const int ints[] = {0, 1, -1, 2, 7, 100, -100, 16};
    static const float floats[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f};
    unsigned seed = 99;
    char what[96];
    for (int blk = 0; blk < 400; blk++) {
        for (int p = 0; p < a->npins; p++) {
            PinDescription* d = &a->desc[p];
            if (d->direction != SE_PIN_IN) continue;
            if (d->datatype == SE_DATATYPE_AUDIO) {
                fill_pulse(inst_buf(a, p), 256, p == 0 ? 32 : 1000, 4, 1.0f);
                continue;
            }
            if (d->datatype == SE_DATATYPE_INT) *(int32_t*)d->variable = ints[(blk / 3 + p) % 8];
            if (d->datatype == SE_DATATYPE_FLOAT) *(float*)d->variable = floats[(blk / 5 + p) % 8];
            long before = g_heap_allocs;
            inst_status(a, p, SE_PIN_STATUS_CHANGED);
            snprintf(what, sizeof what, "event PinStatusChange (pin %d \"%s\", status 1)", p, d->name);
            check(before, what, blk);
        }
        for (int off = 0; off < 256;) {
            seed = seed * 1664525u + 1013904223u;
            int n = 1 + (int)((seed >> 8) % 90);
            if (n > 256 - off) n = 256 - off;
            long before = g_heap_allocs;
            inst_process(a, off, n);
            snprintf(what, sizeof what, "process (offset %d, count %d)", off, n);
            check(before, what, blk);
            off += n;
        }
        inst_next_block(a);
    }
    inst_close(a);
    no_fault("no process or event call allocated");
}
