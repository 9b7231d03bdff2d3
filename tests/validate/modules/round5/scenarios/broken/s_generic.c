/* Not one of the fixtures: a broad pass over the parts of the host interface a
 * scenario host can see, used to confirm that each patched module has no
 * fault left and that each broken one has no second fault these checks see.
 * Prints every finding (not only the first) and exits 1 if there was one. */
#define HOST_HEAP_HOOKS 1
#include "host.h"
#include <limits.h>

/* Drives two instances of one module with the same events, control values and inputs, one taking
   each block whole and the other in pseudo-random pieces, and compares their outputs bit by bit.
   Identity, refused indices and pin descriptions are checked first, since the drive picks its
   inputs by pin kind and direction. Checks report through a shared counter and carry on; main
   turns the count into the exit status. The request log, heap counter and process-change flag
   serve both instances, so they are marked and read close around the calls they judge. */
static int findings;
static void finding(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    printf("FINDING: ");
    vprintf(fmt, ap);
    printf("\n");
    va_end(ap);
    findings++;
}

/* Fills the record with a pattern before each query, so a word the module wrote shows as a changed
   one. Indices other than 0 must answer 0 and leave the first five words alone. */
static void identity(void)
{
    static const int idx[] = {1, 2, -1, 0};
    for (int i = 0; i < 4; i++) {
        uint32_t w[6];
        for (int k = 0; k < 6; k++) w[k] = 0xA5A5A5A5u;
        int r = g_gmp(idx[i], (ModuleInfoRecord*)w);
        if (idx[i] != 0) {
            if (r) finding("getModuleProperties(%d) answered %d", idx[i], r);
            for (int k = 0; k < 5; k++)
                if (w[k] != 0xA5A5A5A5u) finding("getModuleProperties(%d) wrote word %d", idx[i], k);
        } else {
            ModuleInfoRecord* m = (ModuleInfoRecord*)w;
            if (!r || !m->identifier || !m->identifier[0] || !m->name || !m->about) finding("identity incomplete");
            if (w[4] != 0xA5A5A5A5u) finding("unused16 written");
        }
    }
    /* Pairs of module index and second argument that must yield no instance: the first, second and
       fourth have an index or argument out of range, the third a second argument of 0. */
    static const int bad[][2] = {{1, 1}, {-1, 1}, {0, 0}, {0, 2}};
    for (int i = 0; i < 4; i++)
        if (g_make(bad[i][0], bad[i][1], host_callback, 0)) finding("makeModule(%d, %d) made an instance", bad[i][0], bad[i][1]);
}

/* Checks the fixed fields, then compares with the snapshot of the last check and renews it, so
   each change is reported once. A null snap skips the comparison, as for a record that has only
   just been made. */
static void record_constants(Inst* in, InstanceRecord* snap, const char* when)
{
    InstanceRecord* r = in->rec;
    if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != in->hostData || !r->object || !r->dispatch ||
        !r->process || !r->event || r->reserved16)
        finding("record fields wrong %s", when);
    for (int k = 0; k < 4; k++)
        if (r->reserved32[k]) finding("reserved32[%d] set %s", k, when);
    if (snap) {
        if (snap->object != r->object || snap->dispatch != r->dispatch || snap->event != r->event)
            finding("record entries changed %s", when);
        if (snap->process != r->process && !g_process_changed_in_call) finding("process changed without request %s", when);
        *snap = *r;
    }
    /* Cleared on every check, so a request excuses a changed process entry only since the previous
       check. The flag is common to both instances: check one before calling the other. */
    g_process_changed_in_call = 0;
}

static void descriptions(Inst* in)
{
    int n = in->npins;
    int refuse[] = {-1, n, n + 1, INT_MIN, INT_MAX, 1000};
    for (int i = 0; i < 6; i++) {
        /* If the module has more than 1000 pins, 1000 is a real pin and must not be expected to
           fail. */
        if (refuse[i] == 1000 && n > 1000) continue;
        uint32_t w[8];
        for (int k = 0; k < 8; k++) w[k] = 0x5A5A5A5Au;
        if (inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, refuse[i], 0, w, 0.0f)) finding("description %d accepted", refuse[i]);
        for (int k = 0; k < 8; k++)
            if (w[k] != 0x5A5A5A5Au) finding("refused description %d wrote word %d", refuse[i], k);
    }
    for (int p = 0; p < n; p++) {
        uint32_t w[3][8];
        /* Three different fills tell a written word from an untouched one. A word set to 5 reads 5
           all three times, and an untouched one keeps each fill. A word the module only ORs with 1
           reads 1, A5A5A5A5 and 5A5A5A5B, which is neither, so it depends on what was there
           before. */
        static const uint32_t pat[3] = {0, 0xA5A5A5A5u, 0x5A5A5A5Au};
        for (int v = 0; v < 3; v++) {
            for (int k = 0; k < 8; k++) w[v][k] = pat[v];
            inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, w[v], 0.0f);
        }
        for (int k = 0; k < 8; k++) {
            int same = w[0][k] == w[1][k] && w[1][k] == w[2][k];
            int kept = w[0][k] == 0 && w[1][k] == pat[1] && w[2][k] == pat[2];
            if (!same && !kept) finding("description %d word %d depends on the record", p, k);
            if (k == 7 && !kept) finding("description %d writes the reserved word", p);
        }
        PinDescription* d = &in->desc[p];
        if (!d->name || (d->direction != 0 && d->direction != 1)) finding("description %d incomplete", p);
        if (d->datatype == SE_DATATYPE_CHOICE && !d->listText) finding("choice %d without list", p);
    }
}

/* Counts commas plus one, so "a,b,c" gives 3. Null or empty text gives 1, which keeps the modulo
   in main from dividing by zero. */
static int labels(const char* t)
{
    int n = 1;
    for (; t && *t; t++) n += *t == ',';
    return n;
}

/* Judges the log entries from index from onwards. The opt and instance checks hold for every
   request; the pin, status and clock checks only for pin status reports. */
static void judge_reports(Inst* in, int from)
{
    for (int i = from; i < g_nreq; i++) {
        Req* q = &g_req[i];
        if (q->opt != 0.0f) finding("request %d with opt %g", q->opcode, q->opt);
        if (q->who != q->incall) finding("request %d names another instance or comes between calls", q->opcode);
        if (q->opcode != SE_REQUEST_SET_PIN_STATUS) continue;
        if (q->index < 0 || q->index >= in->npins) finding("report names pin %d", q->index);
        else if (in->desc[q->index].direction == SE_PIN_IN) finding("report names input pin %d", q->index);
        if (q->value < 0 || q->value > 2) finding("report status %d", q->value);
        /* One unsigned comparison tests both ends and survives a clock that wraps. For a call from
           1000 to 1099 the span is 99: a report at 1099 gives 99 and passes, one at 999 gives
           FFFFFFFF and fails. */
        uint32_t span = (uint32_t)q->callEnd - (uint32_t)q->callStart;
        if ((uint32_t)((int32_t)q->ptr) - (uint32_t)q->callStart > span)
            finding("report clock %d outside call %d..%d", (int)q->ptr, q->callStart, q->callEnd);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_generic MODULE");
    host_load(argv[1]);
    identity();

    int before_make = g_nreq;
    Inst* a = inst_new(11, 44100.0f, 256);
    Inst* b = inst_new(22, 44100.0f, 256);
    /* Any request logged while the two instances were made is a finding; the branches differ only
       in their text. */
    for (int i = before_make; i < g_nreq; i++)
        if (g_req[i].opcode != SE_REQUEST_SET_PIN_STATUS && g_req[i].opcode != SE_REQUEST_PROCESS_FUNCTION_CHANGED)
            finding("request %d before Open", g_req[i].opcode);
        else
            finding("request %d in makeModule or before Open", g_req[i].opcode);
    record_constants(a, NULL, "as made");
    descriptions(a);
    for (int op = -2; op < 40; op++) {
        if (op == 0 || op == 1 || op == 2 || op == 3 || op == 6 || op == 8 || op == 12 || op == 13) continue;
        if (inst_dispatch(a, op, 0, 0, NULL, 0.0f) || inst_dispatch(b, op, 0, 0, NULL, 0.0f)) finding("opcode %d answered", op);
    }
    InstanceRecord sa, sb;
    inst_open(a);
    inst_open(b);
    /* Snapshots are taken after Open, so a process entry chosen during Open is the starting point
       and not a change. */
    sa = *a->rec;
    sb = *b->rec;
    g_process_changed_in_call = 0;
    long allocs_start = g_heap_allocs;

    static const float fv[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f};
    static const int iv[] = {0, 1, -1, 2, 7, 100, -100};
    static const int sv[] = {SE_PIN_STATUS_STREAMING, SE_PIN_STATUS_IDLE, SE_PIN_STATUS_CHANGED, 3};
    /* A fixed seed gives the same cuts on every run, so a finding can be repeated. */
    unsigned seed = 4242;
    static float inputs_copy[MAX_PINS][4096];
    int blk = 0;
    /* The first phase keeps the opening size and rate; the later ones change them while the
       instances are open, to blocks of 100, then 192000 Hz with blocks of 700. A size above 4096
       would overrun inputs_copy. */
    for (int phase = 0; phase < 3; phase++) {
        if (phase == 1) { inst_bsize(a, 100); inst_bsize(b, 100); }
        if (phase == 2) { inst_rate(a, 192000.0f); inst_rate(b, 192000.0f); inst_bsize(a, 700); inst_bsize(b, 700); }
        int bs = a->blockSize;
        for (int p = 0; p < a->npins; p++)
            for (int s = 0; s < 4; s++, blk++) {
                PinDescription* d = &a->desc[p];
                /* control moves, then a status, then a block whole in a, cut in b */
                if (d->direction == SE_PIN_IN && d->datatype != SE_DATATYPE_AUDIO) {
                    int k = blk % 8;
                    /* Both instances get the same value before the event, so only the cutting of
                       the block can make them differ. */
                    for (int w = 0; w < 2; w++) {
                        void* v = (w ? b : a)->desc[p].variable;
                        if (d->datatype == SE_DATATYPE_FLOAT) *(float*)v = fv[k];
                        if (d->datatype == SE_DATATYPE_INT) *(int32_t*)v = iv[k % 7];
                        /* The product wraps in a byte: k = 7 gives 259, stored as 3. */
                        if (d->datatype == SE_DATATYPE_BYTE) *(uint8_t*)v = (uint8_t)(k * 37);
                        if (d->datatype == SE_DATATYPE_CHOICE) *(int16_t*)v = (int16_t)(k % labels(d->listText));
                    }
                }
                long al = g_heap_allocs;
                /* Marks the log before the events, so judge_reports covers the requests of both
                   events and all process calls of this round. */
                int from = g_nreq;
                inst_status(a, p, sv[s]);
                record_constants(a, &sa, "after event");
                inst_status(b, p, sv[s]);
                record_constants(b, &sb, "after event");
                if (g_heap_allocs != al) finding("event on pin %d allocated", p);
                for (int q = 0; q < a->npins; q++) {
                    if (a->desc[q].datatype != SE_DATATYPE_AUDIO || a->desc[q].direction != SE_PIN_IN) continue;
                    if (q == 0) fill_pulse(inst_buf(a, q), bs, 37, 9, 0.8f);
                    else for (int k = 0; k < bs; k++) inst_buf(a, q)[k] = 0.1f * (float)((blk + q) % 7) - 0.3f;
                    memcpy(inst_buf(b, q), inst_buf(a, q), sizeof(float) * bs);
                    /* Kept to show later whether either instance wrote into its input buffer. */
                    memcpy(inputs_copy[q], inst_buf(a, q), sizeof(float) * bs);
                }
                al = g_heap_allocs;
                /* Calls with a count of 0 are mixed in on both sides; for b the last one lies at
                   offset bs, just past the final sample. */
                inst_process(a, 0, 0);
                inst_process(a, 0, bs);
                record_constants(a, &sa, "after process");
                for (int off = 0; off < bs;) {
                    seed = seed * 1103515245u + 12345u;
                    /* Pieces run from 1 to 70 samples and the last is clipped to what remains:
                       with bs 100 and 70 done, a draw of 50 becomes 30. The minimum of 1 makes the
                       loop end. */
                    int n = 1 + (int)((seed >> 16) % 70);
                    if (n > bs - off) n = bs - off;
                    inst_process(b, off, n);
                    inst_process(b, off + n, 0);
                    record_constants(b, &sb, "after process");
                    off += n;
                }
                if (g_heap_allocs != al) finding("process allocated");
                judge_reports(a, from);
                char msg[160];
                /* The || stops at the first failure, so msg still holds the text for a when a is
                   the one that failed. */
                if (!inst_guards_ok(a, msg, sizeof msg) || !inst_guards_ok(b, msg, sizeof msg)) finding("%s", msg);
                for (int q = 0; q < a->npins; q++) {
                    if (a->desc[q].datatype != SE_DATATYPE_AUDIO) continue;
                    if (a->desc[q].direction == SE_PIN_IN) {
                        if (memcmp(inputs_copy[q], inst_buf(a, q), sizeof(float) * bs) ||
                            memcmp(inputs_copy[q], inst_buf(b, q), sizeof(float) * bs))
                            finding("input %d written", q);
                        continue;
                    }
                    for (int k = 0; k < bs; k++) {
                        /* Only a needs this test, because the bit comparison below catches a b
                           that differs. Leaving the loop at the first bad sample limits each pin
                           to one finding per block. */
                        if (!isfinite(inst_buf(a, q)[k])) { finding("pin %d sample %d not finite", q, k); break; }
                        if (bits_of(inst_buf(a, q)[k]) != bits_of(inst_buf(b, q)[k])) {
                            finding("block %d (pin %d status %d) pin %d sample %d: whole %.9g cut %.9g", blk, p, sv[s], q, k,
                                    inst_buf(a, q)[k], inst_buf(b, q)[k]);
                            break;
                        }
                    }
                }
                inst_next_block(a);
                inst_next_block(b);
                /* Ends a badly failing run early, yet still passes through the closing checks. The
                   count can exceed 13, as it is looked at only once per round. */
                if (findings > 12) goto done;
            }
    }
done:
    (void)allocs_start;
    if (g_fp_bad) finding("%s", g_fp_msg);
    if (inst_close(a) != 1 || inst_close(b) != 1) finding("Close did not answer 1");
    /* Close must also answer 1 for an instance that never had an Open. */
    Inst* c = inst_new(33, 48000.0f, 64);
    if (inst_close(c) != 1) finding("Close on an unopened instance did not answer 1");
    if (findings) { printf("FAULT SHOWN: %d finding(s)\n", findings); return 1; }
    printf("no fault shown: generic pass clean\n");
    return 0;
}
