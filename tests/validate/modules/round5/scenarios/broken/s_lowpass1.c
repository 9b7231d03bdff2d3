/* The record's process entry may change only in a call that also sends
 * ProcessFunctionChanged. Watch it across every call of a drive that sends
 * the input each status, Idle included. */
#include "host.h"

static ProcessFunction seen;
static void watch(Inst* in, const char* call)
{
    if (in->rec->process != seen) {
        if (!g_process_changed_in_call)
            fault_shown("%s changed the record's process entry from %p to %p without a ProcessFunctionChanged request",
                        call, (void*)seen, (void*)in->rec->process);
        seen = in->rec->process;
    }
    g_process_changed_in_call = 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) host_die("usage: s_lowpass1 MODULE");
    host_load(argv[1]);
    Inst* a = inst_new(7, 48000.0f, 128);
    seen = a->rec->process;
    g_process_changed_in_call = 0;
    inst_open(a);
    watch(a, "dispatch Open");
    int pin_in = inst_pin(a, "In");
    static const int statuses[] = {SE_PIN_STATUS_STREAMING, SE_PIN_STATUS_CHANGED, 3, SE_PIN_STATUS_IDLE, SE_PIN_STATUS_STREAMING};
    for (int s = 0; s < 5; s++) {
        char what[64];
        fill_sine(inst_buf(a, pin_in), a->blockSize, a->blockStart, 440.0, 48000.0);
        inst_status(a, pin_in, statuses[s]);
        snprintf(what, sizeof what, "event PinStatusChange (pin %d, status %d)", pin_in, statuses[s]);
        watch(a, what);
        inst_process(a, 0, 50);
        watch(a, "process (offset 0, count 50)");
        inst_process(a, 50, 78);
        watch(a, "process (offset 50, count 78)");
        inst_next_block(a);
    }
    inst_close(a);
    no_fault("the process entry changed only with a request");
}
