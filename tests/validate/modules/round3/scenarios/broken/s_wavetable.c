/* Every request comes from inside a call the host makes, on the host's
 * thread: the callback notes the thread of every request. The sample rate
 * changes while open; at the end the instance is left idle for 100 ms. */
#include "host.h"

int main(int argc, char** argv)
{
    static Inst a;
    if (scenario_begin(argc, argv) && inst_make(&a, 8, 0)) {
        inst_rate(&a, 44100.0f);
        inst_block_size(&a, 256, 1);
        inst_open(&a);
        inst_run(&a, NULL, 0);
        inst_rate(&a, 96000.0f);
        inst_run(&a, NULL, 0);
        host_sleep_ms(100);
        inst_close(&a);
    }
    return host_finish();
}
