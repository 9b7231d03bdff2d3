/* A broad pass over one module, as a careful host would make it: it runs
 * every group below and prints one line per group, "ok NAME" or
 * "BAD NAME: what". Exit 0 when every group is ok, 1 otherwise. It is not
 * a scenario of one fault: it shows that a module mended of its fault has
 * no other one, and which groups a broken module upsets. */
#define HOST_HEAP
#include "host.h"

static const char* g_group = "";
/* Empty means that nothing has gone wrong in the current group yet; both bad and group_end decide
   by its first character. */
static char g_bad[512];
static int g_nbad;

/* Notes a failure and returns, so the group runs on to its end and callers must cope with what
   follows. Later messages are dropped until group_begin empties the text again. */
static void bad(const char* fmt, ...)
{
    va_list ap;
    if (g_bad[0]) return; /* the first thing wrong in a group is enough */
    va_start(ap, fmt);
    vsnprintf(g_bad, sizeof g_bad, fmt, ap);
    va_end(ap);
}

static void group_begin(const char* name)
{
    g_group = name;
    g_bad[0] = 0;
}
static void group_end(void)
{
    if (g_bad[0]) {
        printf("BAD %s: %s\n", g_group, g_bad);
        g_nbad++;
    } else {
        printf("ok  %s\n", g_group);
    }
    /* Flushed after each group, so the lines of finished groups are already out if the module
       crashes the process in a later one. */
    fflush(stdout);
}

/* ------------------------------------------------------------- call watch */

typedef struct Snapshot {
    InstanceRecord rec;
    /* Four bytes per pin hold the widest value that var_width returns. */
    unsigned char var[MAXPINS][4];
    float* inputs[MAXPINS]; /* copies of the input blocks */
    FpState fp;
} Snapshot;
/* There is one snapshot for all instances, so the two phases of a watched call must come as a
   pair, with no other watched call between them. The input copies stay allocated and are reused by
   pin number. */
static Snapshot g_snap;
/* Records as they stood just after creation, with the address of each in g_madeFor at the same
   index. When the table is full, make_watched stores no more, and made_copy then finds nothing for
   a new address. */
static InstanceRecord g_made[MAXINST * 8];
static InstanceRecord* g_madeFor[MAXINST * 8];
static int g_nmade;
static int g_watch = 1;

/* Bytes of the pin's variable that may be compared; reading more would take in memory next to a
   choice or byte variable. */
static size_t var_width(Instance* in, int p)
{
    switch (in->pin[p].datatype) {
    case SE_DATATYPE_CHOICE: return 2;
    case SE_DATATYPE_BYTE: return 1;
    default: return 4;
    }
}

static InstanceRecord* made_copy(Instance* in)
{
    int i;
    for (i = g_nmade - 1; i >= 0; --i) /* the latest: a record may reuse a freed one's address */
        if (g_madeFor[i] == in->rec) return &g_made[i];
    return NULL;
}

/* Phase 0 saves what the module must leave alone; the other phase compares it after the call.
   Because it is installed as the call hook, groups get these checks without asking for them, and a
   failure is booked to the group then open. */
static void watch_call(Instance* in, int phase, const char* what)
{
    int p, side, i;
    if (!g_watch || !in->rec) return;
    if (phase == 0) {
        g_snap.fp = fp_read();
        for (p = 0; p < in->npins; ++p) {
            if (!is_input(in, p) || !in->pin[p].variable) continue;
            memcpy(g_snap.var[p], in->pin[p].variable, var_width(in, p));
            if (is_audio(in, p) && in->buf[p]) {
                /* Made once per pin with room for 4096 floats, the largest block size used in the
                   groups below. A larger size there would need a larger copy here. */
                if (!g_snap.inputs[p]) g_snap.inputs[p] = (float*)real_malloc(sizeof(float) * 4096);
                memcpy(g_snap.inputs[p], in->buf[p], sizeof(float) * (size_t)in->bufLen[p]);
            }
        }
        return;
    }
    {
        /* Read before the other checks, so that the state compared is as close as possible to what
           the call left behind. */
        FpState fp = fp_read();
        if (fp.mxcsr != g_snap.fp.mxcsr || fp.cw != g_snap.fp.cw)
            bad("%s left MXCSR 0x%04X / x87 CW 0x%04X (the host had 0x%04X / 0x%04X)", what, (unsigned)fp.mxcsr,
                (unsigned)fp.cw, (unsigned)g_snap.fp.mxcsr, (unsigned)g_snap.fp.cw);
    }
    /* With no pins described yet there are no blocks to look at, so npins is tested first. A
       result of 0 or more is the pin whose guard was hit, and side tells which end. */
    if (in->npins && (p = inst_guard_broken(in, &side)) >= 0)
        bad("%s wrote the guard %s the block of pin %d", what, side ? "after" : "before", p);
    if (in->silentSwaps) bad("%s changed the process entry without ProcessFunctionChanged", what);
    {
        InstanceRecord* m = made_copy(in);
        InstanceRecord* r = in->rec;
        /* The process entry is left out of this list because it may change on request; silentSwaps
           above covers it. The reserved words are compared with zero, not with the copy. An
           instance without a stored copy skips the test. */
        if (m && (r->magic != m->magic || r->version != m->version || r->hostData != m->hostData ||
                  r->object != m->object || r->dispatch != m->dispatch || r->event != m->event ||
                  r->reserved16 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3]))
            bad("%s changed a constant field of the record", what);
    }
    for (p = 0; p < in->npins; ++p) {
        if (!is_input(in, p) || !in->pin[p].variable) continue;
        if (memcmp(g_snap.var[p], in->pin[p].variable, var_width(in, p)))
            bad("%s wrote the variable of input pin %d (%s)", what, p, in->pin[p].name);
        if (is_audio(in, p) && in->buf[p] &&
            memcmp(g_snap.inputs[p], in->buf[p], sizeof(float) * (size_t)in->bufLen[p]))
            bad("%s wrote the block of input pin %d", what, p);
    }
    (void)i;
}

/* Judges each host request as it arrives: it must carry a zero opt, come during a call of its own
   instance and, for the four kinds that ask about pins, clocks or buffers, not before the first
   Open. */
static void watch_request(Instance* in, const Request* r)
{
    if (!g_watch) return;
    /* Tested by bits, so -0.0 is reported too. */
    if (bits_at(&r->opt) != 0) bad("request %d carried opt %g", r->op, r->opt);
    if (!r->inCall) bad("request %d came while no call of its instance was running", r->op);
    if (!in->opened && (r->op == SE_REQUEST_GET_PIN_COUNT || r->op == SE_REQUEST_GET_SAMPLE_CLOCK ||
                        r->op == SE_REQUEST_GET_PIN_BUFFER || r->op == SE_REQUEST_GET_BUFFER_START_CLOCK))
        bad("request %d before the first Open", r->op);
    if (r->op == SE_REQUEST_SET_PIN_STATUS) {
        if (r->index < 0 || r->index >= in->npins) bad("SetPinStatus named pin %d of %d", r->index, in->npins);
        else if (is_input(in, r->index)) bad("SetPinStatus named input pin %d", r->index);
        if (r->value < 0 || r->value > 2) bad("SetPinStatus with status %d", r->value);
        if (r->callKind == 1) {
            /* The unsigned difference tests both ends of the call at once. With clock 1000 and
               count 64, clock 1063 gives 63 and passes, 1064 gives 64 and fails, and 999 wraps to
               a huge number and fails. A count of 0 has no valid clock at all. */
            if (r->callCount == 0 || (uint32_t)((int32_t)r->ptr - r->clock) >= (uint32_t)r->callCount)
                bad("SetPinStatus from process (offset %d, count %d) at clock %d named clock %d", r->callOffset,
                    r->callCount, (int)r->clock, (int)r->ptr);
        } else if (r->callKind >= 0 && (int32_t)r->ptr != r->clock) {
            bad("SetPinStatus from %s at clock %d named clock %d", r->callKind ? "an event" : "dispatch",
                (int)r->clock, (int)r->ptr);
        }
    }
}

/* Creates an instance and copies its record at once, before another call can change it; watch_call
   relies on that copy. Requests made during creation show up as a rise in g_strayRequests. */
static Instance* make_watched(void)
{
    int before = g_strayRequests;
    Instance* in = inst_make();
    if (g_strayRequests != before) bad("makeModule made a host request");
    if (g_nmade < MAXINST * 8) {
        g_made[g_nmade] = *in->rec;
        g_madeFor[g_nmade++] = in->rec;
    }
    return in;
}

static void close_checked(Instance* in)
{
    int r = inst_close(in);
    if (r != 1) bad("Close answered %d", r);
}

/* -------------------------------------------------------------- the drive */

static int labels_of(Instance* in, int p)
{
    const char* t = in->pin[p].listText;
    int n = 1;
    if (!t || !*t) return 0;
    for (; *t; ++t) n += *t == ',';
    return n;
}

/* The samples depend only on pin, block number and position, so two instances fed the same block
   number get identical inputs; g_three and g_twins rely on this. */
static void feed(Instance* in, int block, int hostile)
{
    static const uint32_t odd[] = { 0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u, 0x7F7FFFFFu, 0x80000000u };
    int p, i;
    for (p = 0; p < in->npins; ++p) {
        if (!is_audio(in, p) || !is_input(in, p)) continue;
        for (i = 0; i < in->bufLen[p]; ++i) {
            int t = block * 977 + i;
            /* Pin 0 gets a pulse, 13 samples of 0.5 in every 61, running on across blocks. Other
               audio inputs hold one level for the whole block, from -0.3 to 0.3 in steps of 0.1. */
            float v = p == 0 ? ((t % 61) < 13 ? 0.5f : 0.0f) : 0.1f * (float)((block + p) % 7) - 0.3f;
            in->buf[p][i] = v;
            /* Every fifth sample takes the next of the six patterns, so samples 0 and 30 get the
               same one. A block of one sample gets just the first. */
            if (hostile && i % 5 == 0) put_bits(&in->buf[p][i], odd[(i / 5) % 6]);
        }
    }
}

/* Returns the number of cuts; cuts must have room for bs entries, since each may be as short as 1.
   The sum can pass bs, and a caller that walks the cuts itself has to shorten the last one, as
   g_three does. */
static int cut_block(int bs, int* cuts, int maxlen)
{
    int n = 0, total = 0;
    while (total < bs) total += (cuts[n++] = rnd_range(1, maxlen));
    return n;
}

/* Stops at the first value that is not finite, since bad keeps a single message per group anyway. */
static void check_finite(Instance* in, const char* when)
{
    int p, i;
    for (p = 0; p < in->npins; ++p) {
        if (!is_audio(in, p) || is_input(in, p)) continue;
        for (i = 0; i < in->bufLen[p]; ++i)
            if (!isfinite(in->buf[p][i])) {
                bad("output pin %d sample %d is %g %s", p, i, in->buf[p][i], when);
                return;
            }
    }
}

/* Outputs are judged finite only until an instance has been fed NaN or
 * infinity: what a module keeps of those is its own business. */
static int g_tainted;
/* Feeds and runs one block in random cuts. The taint is set before the run and lasts until a
   caller clears it, so ordinary blocks after a hostile one are not judged finite either. Callers
   clear it when they start with a fresh instance. */
static void run_cut(Instance* in, int block, int hostile)
{
    /* Room for the largest block size in use, 4096, cut into single samples. */
    int cuts[4096];
    int n = cut_block(in->blockSize, cuts, 70);
    feed(in, block, hostile);
    if (hostile) g_tainted = 1;
    inst_run_block(in, cuts, n);
    if (!g_tainted) check_finite(in, "for ordinary inputs");
}

/* Runs an opened instance through seven rounds of size and rate, with every status on every pin,
   every choice label, control values, other events and a few hostile blocks. It makes few
   judgements itself: the hooks and check_finite do that during the calls. */
static void drive(Instance* in)
{
    static const float floats[] = { 0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f };
    static const int32_t ints[] = { 0, 1, -1, 2, 7, 100, -100 };
    static const int sizes[] = { 256, 64, 1, 512, 100, 4096, 37 };
    static const float rates[] = { 44100.0f, 8000.0f, 192000.0f, 11025.0f, 96000.0f, 48000.0f, 22050.0f };
    int p, s, v, z, block = 0;
    g_tainted = 0;
    for (z = 0; z < 7; ++z) {
        /* The first round keeps the size and rate the caller set up. Later rounds put new blocks
           in place before the module is told the new size. */
        if (z) {
            inst_new_blocks(in, sizes[z]);
            inst_set_block_size(in, sizes[z]);
            inst_set_rate(in, rates[z]);
        }
        for (p = 0; p < in->npins; ++p) {
            for (s = 0; s <= 3; ++s) {
                inst_status(in, 0, p, s);
                run_cut(in, block++, 0);
            }
            if (!is_input(in, p) || is_audio(in, p)) continue;
            if (in->pin[p].datatype == SE_DATATYPE_CHOICE) {
                for (v = 0; v < labels_of(in, p); ++v) {
                    set_choice(in, p, (int16_t)v);
                    inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
                    run_cut(in, block++, 0);
                }
            } else if (z < 2) {
                int n = in->pin[p].datatype == SE_DATATYPE_FLOAT ? 8 : 7;
                unsigned char keep[4];
                /* The value is put back after the odd ones and announced with another event, so
                   later pins and rounds run with the setting this pin had before. */
                memcpy(keep, in->pin[p].variable, 4);
                for (v = 0; v < n; ++v) {
                    if (in->pin[p].datatype == SE_DATATYPE_FLOAT) set_float(in, p, floats[v]);
                    else if (in->pin[p].datatype == SE_DATATYPE_INT) set_int(in, p, ints[v]);
                    inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
                    /* Values 3 and 7 go with hostile samples. From the first of them on, the
                       finite check is off for the rest of this drive. */
                    run_cut(in, block++, (v & 3) == 3);
                }
                memcpy(in->pin[p].variable, keep, 4);
                inst_status(in, 0, p, SE_PIN_STATUS_CHANGED);
            }
        }
        {
            HostEvent ev;
            static const int other[][2] = { { SE_EVENT_SHORT, 0 }, { SE_EVENT_SHORT, 0x1234 }, { SE_EVENT_SHORT, -1 },
                                            { SE_EVENT_RUN_OPERATION, 0 }, { SE_EVENT_RUN_OPERATION, 1 },
                                            { 1, 0 }, { 3, 0 }, { 7, 0 }, { 99, 0 }, { -1, 0 } };
            int k;
            /* Ten matches the number of rows in the table. Each row gives an event type and its
               value, and a block is run after each event, with hostile samples after the sixth. */
            for (k = 0; k < 10; ++k) {
                inst_event_at(in, &ev, 0, other[k][0], other[k][1], 0);
                run_cut(in, block++, k == 5);
            }
        }
        /* The fourth block is hostile and two ordinary ones follow, so the module also has to run
           on after such input. */
        for (v = 0; v < 6; ++v) run_cut(in, block++, v == 3);
    }
}

/* ------------------------------------------------------------------ groups */

static void g_identity(void)
{
    static const int refused[] = { 1, 2, -1 };
    uint32_t w[6];
    ModuleInfoRecord info;
    int i, j;
    group_begin("identity");
    memset(&info, 0, sizeof info);
    if (!g_lib.props(0, &info)) bad("getModuleProperties(0) answered 0");
    else if (!info.identifier || !*info.identifier || !info.name || !info.about) bad("identity texts missing");
    /* Filled with a pattern first, so a word the module leaves alone can be told from one it
       writes. */
    for (j = 0; j < 6; ++j) w[j] = 0xA5A5A5A5u;
    g_lib.props(0, (ModuleInfoRecord*)w);
    if (w[4] != 0xA5A5A5A5u) bad("index 0 wrote unused16");
    for (i = 0; i < 3; ++i) {
        for (j = 0; j < 6; ++j) w[j] = 0xA5A5A5A5u;
        if (g_lib.props(refused[i], (ModuleInfoRecord*)w)) bad("index %d answered", refused[i]);
        /* A refused index must leave the record untouched as well as answer 0, so each of the five
           words must still hold the pattern. */
        for (j = 0; j < 5; ++j)
            if (w[j] != 0xA5A5A5A5u) bad("index %d wrote word %d", refused[i], j);
    }
    {
        static const int args[4][2] = { { 1, 1 }, { -1, 1 }, { 0, 0 }, { 0, 2 } };
        for (i = 0; i < 4; ++i) {
            InstanceRecord* r = g_lib.make(args[i][0], args[i][1], host_callback, 7);
            if (r) bad("makeModule(%d, %d) made an instance", args[i][0], args[i][1]);
        }
    }
    group_end();
}

static void g_record(void)
{
    Instance* in;
    InstanceRecord* r;
    group_begin("record-constants, quiet makeModule");
    in = make_watched();
    /* Read before any setter or Open has run, so the rate of 44100 and block size of 1024 are what
       makeModule itself put there. Closing straight after also tries Close on an instance that was
       not opened. */
    r = in->rec;
    if (r->magic != SE_INSTANCE_MAGIC || r->version != 1 || r->hostData != in->hostData || !r->object ||
        !r->dispatch || !r->process || !r->event || r->reserved16 || r->reserved32[0] || r->reserved32[1] ||
        r->reserved32[2] || r->reserved32[3] || r->sampleRate != 44100.0f || r->blockSize != 1024)
        bad("the new record does not carry the constants");
    close_checked(in);
    group_end();
}

static void g_walk(void)
{
    Instance* in;
    int p, k, w;
    static const int refuse_extra[] = { -1, INT32_MIN, INT32_MAX, 1000 };
    group_begin("description walk and canaries");
    in = make_watched();
    inst_describe(in);
    if (in->npins == 0) bad("no pins");
    for (p = 0; p < in->npins; ++p) {
        PinDescription* d = &in->pin[p];
        /* A complete description has a name, a variable, direction 0 or 1 and one of the five
           datatypes listed; datatype 0 must bring its list text too. */
        if (!d->name || (d->direction != 0 && d->direction != 1) ||
            (d->datatype != 0 && d->datatype != 4 && d->datatype != 5 && d->datatype != 6 && d->datatype != 8) ||
            (d->datatype == 0 && !d->listText) || !d->variable)
            bad("description %d incomplete", p);
    }
    for (k = 0; k < 6; ++k) {
        uint32_t c[8];
        /* The last two indexes are the first ones past the end: with 5 pins, 5 and 6. */
        int idx = k < 4 ? refuse_extra[k] : in->npins + (k - 4);
        /* With more than 1000 pins this index would be valid, so refusing it could not be
           demanded. */
        if (idx == 1000 && in->npins > 1000) continue;
        for (w = 0; w < 8; ++w) c[w] = 0xA5A5A5A5u;
        if (inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, idx, 0, c, 0.0f)) bad("description %d accepted", idx);
        for (w = 0; w < 8; ++w)
            if (c[w] != 0xA5A5A5A5u) bad("refused description %d wrote word %d", idx, w);
    }
    for (p = 0; p < in->npins; ++p) {
        static const uint32_t fill[3] = { 0u, 0xA5A5A5A5u, 0x5A5A5A5Au };
        uint32_t got[3][8];
        for (k = 0; k < 3; ++k) {
            for (w = 0; w < 8; ++w) got[k][w] = fill[k];
            inst_dispatch(in, SE_DISPATCH_DESCRIBE_PIN, p, 0, got[k], 0.0f);
        }
        for (w = 0; w < 8; ++w) {
            /* A word fully written reads the same on all three fills, and one left alone keeps
               each fill. If just the low half is written with 1, it reads 0x00000001, 0xA5A50001
               and 0x5A5A0001, which is neither, and is reported. The last word must be left alone. */
            int same = got[0][w] == got[1][w] && got[1][w] == got[2][w];
            int kept = got[0][w] == fill[0] && got[1][w] == fill[1] && got[2][w] == fill[2];
            if ((w == 7 && !kept) || (!same && !kept)) bad("description %d word %d", p, w);
        }
    }
    close_checked(in);
    group_end();
}

static void g_texts(void)
{
    const char* ptr[3 * MAXPINS];
    char copy[3 * MAXPINS][64];
    int n = 0, p, i;
    Instance *a, *b;
    group_begin("stable texts");
    g_tainted = 0;
    a = make_watched();
    /* The walk is done by hand so that each text is copied as soon as it arrives. Pins and npins
       are filled in along the way, because the setup steps after it work from them. */
    for (p = 0; p < MAXPINS; ++p) {
        PinDescription d;
        memset(&d, 0, sizeof d);
        if (!inst_dispatch(a, SE_DISPATCH_DESCRIBE_PIN, p, 0, &d, 0.0f)) break;
        a->pin[p] = d;
        a->npins = p + 1;
        /* The pointer is stored before n moves on, so pointer and copy share an index. The 63
           characters copied are the same length that the comparison at the end uses. */
        if (d.name) ptr[n] = d.name, strncpy(copy[n++], d.name, 63);
        if (d.defaultText) ptr[n] = d.defaultText, strncpy(copy[n++], d.defaultText, 63);
        if (d.listText) ptr[n] = d.listText, strncpy(copy[n++], d.listText, 63);
    }
    inst_new_blocks(a, 128);
    inst_store_defaults(a);
    inst_set_rate(a, 44100.0f);
    inst_set_block_size(a, 128);
    inst_open(a);
    run_cut(a, 0, 0);
    b = make_watched();
    inst_setup(b, 48000.0f, 64);
    run_cut(b, 0, 0);
    close_checked(b);
    close_checked(a);
    /* Compared after both instances are closed, so the texts have to outlive the instance that
       handed them over, besides staying unchanged. */
    for (i = 0; i < n; ++i)
        if (strncmp(ptr[i], copy[i], 63)) bad("text \"%s\" became \"%s\"", copy[i], ptr[i]);
    group_end();
}

static void g_opcodes(void)
{
    static const int ops[] = { 4, 5, 7, 9, 10, 11, 14, 15, 99, 1000, -1, -100 };
    Instance* in;
    int k, pass;
    group_begin("unknown opcodes, Close answers");
    g_tainted = 0;
    in = make_watched();
    if (inst_close(in) != 1) bad("Close of a never-opened instance did not answer 1");
    in = make_watched();
    inst_describe(in);
    /* The first pass sends the opcodes to an instance that is described but not open, the second
       after Open, followed by a block to show that it still runs. */
    for (pass = 0; pass < 2; ++pass) {
        if (pass) {
            inst_new_blocks(in, 64);
            inst_store_defaults(in);
            inst_set_rate(in, 44100.0f);
            inst_set_block_size(in, 64);
            inst_open(in);
        }
        for (k = 0; k < 12; ++k)
            if (inst_dispatch(in, ops[k], 0, 0, NULL, 0.0f)) bad("opcode %d answered non-zero", ops[k]);
        if (pass) run_cut(in, 0, 0);
    }
    /* Opened again with no Close between; the blocks after it must still be finite and pass the
       hooks. */
    inst_open(in); /* a second Open */
    for (k = 0; k < 4; ++k) run_cut(in, k, 0);
    close_checked(in);
    group_end();
}

static void g_drive(void)
{
    Instance *a, *b;
    group_begin("drive: guards, record, inputs, reports, fp state, finite outputs, no allocation");
    /* Cleared here so that allocations in earlier groups are not charged to this one. The figure
       read at the end covers both instances. */
    g_heap.audioAllocs = 0;
    a = make_watched();
    b = make_watched();
    inst_setup(a, 44100.0f, 256);
    inst_setup(b, 48000.0f, 256);
    /* The second instance is already open while the first is driven through its changes of size
       and rate, and is then driven the same way. */
    drive(a);
    drive(b);
    if (g_heap.audioAllocs) bad("%ld allocations in process/event calls", g_heap.audioAllocs);
    close_checked(a);
    close_checked(b);
    group_end();
}

static void g_zero(void)
{
    Instance* in;
    float keep[MAXPINS][8];
    int p, k, offs[3];
    group_begin("process count zero");
    g_tainted = 0;
    in = make_watched();
    inst_setup(in, 44100.0f, 128);
    offs[0] = 0;
    offs[1] = 64;
    /* Start, middle and end of the block. At 0 the call before the empty one is empty too, and at
       128 the one after it is. */
    offs[2] = 128;
    for (k = 0; k < 3; ++k) {
        feed(in, k, 0);
        inst_process(in, 0, offs[k]);
        /* Keeps eight samples (32 bytes) from the offset on. At offset 128 there is nothing after
           it, so samples 120 to 127 are kept instead, which stays inside the block. */
        for (p = 0; p < in->npins; ++p)
            if (is_audio(in, p) && !is_input(in, p)) memcpy(keep[p], in->buf[p] + (offs[k] < 124 ? offs[k] : 120), 32);
        inst_process(in, offs[k], 0);
        for (p = 0; p < in->npins; ++p)
            if (is_audio(in, p) && !is_input(in, p) &&
                memcmp(keep[p], in->buf[p] + (offs[k] < 124 ? offs[k] : 120), 32))
                bad("a count of 0 at offset %d changed output pin %d", offs[k], p);
        /* The rest of the block is run after the empty call, so each round still covers its 128
           samples once. */
        inst_process(in, offs[k], 128 - offs[k]);
        inst_end_block(in);
    }
    close_checked(in);
    group_end();
}

/* Three instances, one after the other (so shared state cannot pass between
 * them): whole blocks; the same cut at random; the same cut with the samples
 * past each call poisoned and each event record overwritten after its call. */
#define TB 192
#define TBLOCKS 16
/* Enough for every call of one pass: at most 16 blocks of 192 calls of one sample, which is 3072. */
#define TCALLS 4096
static float g_whole[TBLOCKS][MAXPINS][TB];
/* The first eight samples, or fewer for a shorter call, of up to four outputs after each call:
   written in the second pass and compared in the third. */
static float g_afterCall[TCALLS][4][8];
/* Pin numbers of the outputs compared call by call; 0 marks an empty slot. */
static int g_callOut[4];
static void g_three(void)
{
    static const uint32_t poison[] = { 0x7FC00000u, 0x7F800001u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00000003u, 0x7F800000u };
    int pass, k, i, p, ncall;
    int cuts[TBLOCKS][TB], ncuts[TBLOCKS], evAt[TBLOCKS], evPin[TBLOCKS];
    Instance* probe;
    group_begin("three runs: random cuts, unread samples, event records");
    /* Cuts, event places and event pins are drawn once, before the passes, because the passes can
       be compared only if they share them. */
    for (k = 0; k < TBLOCKS; ++k) {
        ncuts[k] = cut_block(TB, cuts[k], 40);
        evAt[k] = rnd_range(0, ncuts[k] - 1);
    }
    /* This instance serves only to learn the pins, and is closed before the first pass starts. */
    probe = make_watched();
    inst_describe(probe);
    for (k = 0, i = 0; i < probe->npins; ++i)
        if (is_audio(probe, i) && !is_input(probe, i) && k < 4) g_callOut[k++] = i;
    for (k = 0; k < TBLOCKS; ++k) evPin[k] = rnd_range(0, probe->npins - 1);
    close_checked(probe);
    for (pass = 0; pass < 3; ++pass) {
        Instance* in = make_watched();
        inst_setup(in, 44100.0f, TB);
        ncall = 0;
        for (k = 0; k < TBLOCKS; ++k) {
            int off = 0, c;
            feed(in, k, 0);
            for (c = 0; c < (pass ? ncuts[k] : 1); ++c) {
                int n = pass ? cuts[k][c] : TB;
                float saved[MAXPINS][TB + GUARD];
                /* Shortens the last cut to the block: with 180 samples done and a cut of 30, n
                   becomes 12. */
                if (off + n > TB) n = TB - off;
                if (pass == 0 && c == 0) {
                    /* the event goes where the cut one gets it: run up to it */
                    int at = 0, j;
                    /* The event must fall on the same sample as in the cut passes. With cuts 10,
                       25, 7 and the event at cut 2, it goes in at sample 35, so the whole run is
                       split there and nowhere else. */
                    for (j = 0; j < evAt[k]; ++j) at += cuts[k][j];
                    if (at > TB) at = TB;
                    if (at) inst_process(in, 0, at);
                    {
                        HostEvent ev;
                        inst_event_at(in, &ev, at, SE_EVENT_PIN_STATUS_CHANGE, 1 + (k % 3), evPin[k]);
                    }
                    if (at < TB) inst_process(in, at, TB - at);
                    break;
                }
                if (c == evAt[k]) {
                    HostEvent ev;
                    inst_event_at(in, &ev, off, SE_EVENT_PIN_STATUS_CHANGE, 1 + (k % 3), evPin[k]);
                    if (pass == 2) {
                        /* The record is overwritten as soon as the event call is back. A module
                           that kept a pointer to it, instead of the values, would act on these
                           numbers and differ from the second pass. */
                        ev.clock = 0x7FFFFF00;
                        ev.type = 99;
                        ev.value = 0;
                        ev.extra = -1;
                    }
                }
                if (pass == 2) {
                    for (p = 0; p < in->npins; ++p) {
                        if (!is_audio(in, p) || !is_input(in, p)) continue;
                        /* Saves what lies after this call, up to the end of the rear guard, before
                           the poison goes over it. A module that reads past its count gives other
                           outputs than in the second pass. */
                        memcpy(saved[p], in->buf[p] + off + n, sizeof(float) * (size_t)(TB - off - n + GUARD));
                        for (i = off + n; i < TB + GUARD; ++i) put_bits(&in->buf[p][i], poison[i % 6]);
                    }
                    g_watch = 0; /* the poison is the host's own writing */
                }
                inst_process(in, off, n);
                if (pass == 2) {
                    for (p = 0; p < in->npins; ++p) {
                        if (!is_audio(in, p) || !is_input(in, p)) continue;
                        memcpy(in->buf[p] + off + n, saved[p], sizeof(float) * (size_t)(TB - off - n + GUARD));
                    }
                    /* Watching starts again only after the samples and the guard are restored;
                       otherwise the next check would find a broken guard that the host itself
                       wrote. */
                    g_watch = 1;
                }
                for (p = 0; p < 4; ++p) {
                    int pin = g_callOut[p];
                    if (!pin) continue;
                    /* Both passes make the same calls in the same order, so ncall names the same
                       call in each. The comparison is by bytes, with no tolerance. */
                    if (pass == 1) memcpy(g_afterCall[ncall][p], in->buf[pin] + off, sizeof(float) * (n < 8 ? n : 8));
                    else if (memcmp(g_afterCall[ncall][p], in->buf[pin] + off, sizeof(float) * (n < 8 ? n : 8)))
                        bad("block %d call %d: output pin %d differs with poison past the call or a reused event "
                            "record",
                            k, c, pin);
                }
                ncall++;
                off += n;
            }
            inst_end_block(in);
            for (p = 0; p < in->npins; ++p) {
                if (!is_audio(in, p) || is_input(in, p)) continue;
                /* The first pass stores whole blocks and the second must match them bit for bit.
                   The third is not compared here, as its calls were already held against those of
                   the second. */
                if (pass == 0) memcpy(g_whole[k][p], in->buf[p], sizeof(float) * TB);
                else if (pass == 1 && memcmp(g_whole[k][p], in->buf[p], sizeof(float) * TB))
                    {
                    /* Finds the first differing sample for the message. */
                    for (i = 0; i < TB && bits_at(&g_whole[k][p][i]) == bits_at(&in->buf[p][i]); ++i) {}
                    bad("block %d: output pin %d differs between the whole run and the cut one at sample %d (%.9g, %.9g)", k, p, i, g_whole[k][p][i], in->buf[p][i]);
                }
            }
        }
        close_checked(in);
    }
    group_end();
}

static void g_twins(void)
{
    Instance *a, *b;
    int k, p;
    group_begin("two instances side by side");
    a = make_watched();
    b = make_watched();
    inst_setup(a, 44100.0f, 128);
    inst_setup(b, 44100.0f, 128);
    /* The calls alternate, so state shared between instances would be advanced twice per block and
       tend to make the outputs part. Same rate, size and inputs, so the bytes must agree. */
    for (k = 0; k < 12; ++k) {
        feed(a, k, 0);
        feed(b, k, 0);
        inst_run_block(a, NULL, 0);
        inst_run_block(b, NULL, 0);
        for (p = 0; p < a->npins; ++p)
            if (is_audio(a, p) && !is_input(a, p) && memcmp(a->buf[p], b->buf[p], sizeof(float) * 128))
                bad("block %d: output pin %d differs between two instances", k, p);
    }
    close_checked(a);
    close_checked(b);
    group_end();
}

static void g_stale(void)
{
    static const int sizes[] = { 256, 64, 64, 1, 300, 4096 };
    Instance* in;
    float* old[64];
    int lens[64], nold = 0, s, p, i;
    group_begin("stale blocks");
    g_tainted = 0;
    in = make_watched();
    inst_setup(in, 44100.0f, 256);
    run_cut(in, 0, 0);
    for (s = 1; s < 6; ++s) {
        /* Runs before inst_new_blocks, while mem still points to the current blocks. Each is
           filled over its whole length, guards included, and stays on the list, so a block is
           watched through every later size change too. */
        for (p = 0; p < in->npins; ++p) {
            if (!is_audio(in, p) || nold == 64) continue;
            old[nold] = in->mem[p];
            lens[nold] = in->bufLen[p] + 2 * GUARD;
            for (i = 0; i < lens[nold]; ++i) put_bits(&old[nold][i], CANARY_BITS);
            nold++;
        }
        inst_new_blocks(in, sizes[s]);
        inst_set_block_size(in, sizes[s]);
        for (i = 0; i < 3; ++i) run_cut(in, s * 3 + i, 0);
        for (i = 0; i < nold; ++i) {
            int j;
            /* The break leaves only this inner loop; the remaining old blocks are still looked at. */
            for (j = 0; j < lens[i]; ++j)
                if (bits_at(&old[i][j]) != CANARY_BITS) {
                    bad("a replaced block was written after the change to %d", sizes[s]);
                    break;
                }
        }
    }
    close_checked(in);
    group_end();
}

/* Repeats make, run and close 32 times in three ways: plain, with a second Open, and with a change
   of block size. Growth in live blocks between the 8th and the last cycle counts as a leak, so
   memory taken once in the early cycles is allowed. */
static void g_heapcycles(void)
{
    int way;
    group_begin("heap: leaks over cycles, double frees");
    g_tainted = 0;
    for (way = 0; way < 3; ++way) {
        int c, at8 = 0;
        for (c = 0; c < 32; ++c) {
            Instance* in = make_watched();
            inst_setup(in, 44100.0f, 128);
            run_cut(in, c, 0);
            if (way == 1) {
                inst_open(in);
                run_cut(in, c, 0);
            }
            if (way == 2) {
                /* Sizes go from 64 to 70, so that seven cycles in a row each ask for a different
                   one. */
                inst_new_blocks(in, 64 + c % 7);
                inst_set_block_size(in, 64 + c % 7);
                run_cut(in, c, 0);
            }
            close_checked(in);
            /* Empties the table of stored records; the 96 instances made here could otherwise fill
               it. */
            g_nmade = 0;
            if (c == 7) at8 = g_heap.nlive;
        }
        if (g_heap.nlive > at8) bad("way %d: %d blocks held after 8 cycles, %d after 32", way, at8, g_heap.nlive);
    }
    /* The counter is not reset by any group, so it also holds double frees from the groups before
       this one. */
    if (g_heap.doubleFrees) bad("%ld blocks freed twice", g_heap.doubleFrees);
    group_end();
}

int main(int argc, char** argv)
{
    FpState before, after;
    if (argc < 2) setup_error("usage: %s MODULE", argv[0]);
    /* Read before loading, since code that runs while a library loads can already change the
       state. */
    before = fp_read();
    lib_load(argv[1]);
    after = fp_read();
    g_rng = 777u;
    /* The heap watch and both hooks are set before the first instance is made, so that each
       group's calls go through them. The load itself is judged only by the floating-point state. */
    g_heap.on = 1;
    g_requestHook = watch_request;
    g_callHook = watch_call;
    group_begin("load");
    if (before.mxcsr != after.mxcsr || before.cw != after.cw) bad("loading changed the floating-point state");
    group_end();
    g_identity();
    g_record();
    g_walk();
    g_texts();
    g_opcodes();
    g_drive();
    g_zero();
    g_three();
    g_twins();
    g_stale();
    g_heapcycles();
    if (g_heap.doubleFrees) printf("(blocks freed twice: %ld)\n", g_heap.doubleFrees);
    printf("%d group(s) bad\n", g_nbad);
    return g_nbad ? 1 : 0;
}
