/* Sets sample rates other than 44100 before Open, as hosts do, and checks
 * that no request for the pin count, a clock or a buffer came before Open. */
#include "host.h"
int main(int argc, char** argv)
{
    static const float rates[] = { 44100.0f, 48000.0f, 96000.0f };
    load(argv[1]);
    for (unsigned k = 0; k < sizeof rates / sizeof rates[0]; ++k) {
        g_nreq = 0;
        Inst* in = open_inst(rates[k], 128, 0);
        run_block(in);
        set_rate(in, 22050.0f);
        run_block(in);
        for (int i = 0; i < g_nreq; ++i) {
            Request* q = &g_req[i];
            int asks = q->opcode == SE_REQUEST_GET_PIN_COUNT || q->opcode == SE_REQUEST_GET_SAMPLE_CLOCK ||
                       q->opcode == SE_REQUEST_GET_PIN_BUFFER || q->opcode == SE_REQUEST_GET_BUFFER_START_CLOCK;
            if (asks && !q->opened) {
                char msg[160];
                snprintf(msg, sizeof msg, "request %d before Open (sample rate %g set before Open)", q->opcode, rates[k]);
                fault(msg);
            }
        }
        close_inst(in);
    }
    no_fault("no request before Open");
}
