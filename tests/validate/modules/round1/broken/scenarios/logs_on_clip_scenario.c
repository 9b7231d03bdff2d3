/* Sends the process's standard error to a file (unbuffered, as stderr is)
 * and feeds the input first ordinary samples, then poison: huge values,
 * infinity, NaN, the largest float. Whatever reaches the file during a
 * process call was written with a write system call from the audio path. */
#include <sys/stat.h>
#include "scen.h"

static const char *g_path = "logs_on_clip.stderr.txt";

static long file_size(void)
{
    struct stat st;
    return stat(g_path, &st) == 0 ? (long)st.st_size : -1;
}

int main(int argc, char **argv)
{
    static const float poison[] = { 0.5f, 1.0e10f, 3.4028235e38f, -1.0e30f, INFINITY, NAN };
    start_scenario("no system call from process, whatever the input", argc, argv);
    load_module(argv[1]);
    if (!freopen(g_path, "w", stderr)) { printf("cannot redirect stderr\n"); return 2; }
    setvbuf(stderr, NULL, _IONBF, 0);
    Inst *in = make_instance(256, 44100.0f);
    open_instance(in);
    int src = desc_named(in, "In");
    int shown = 0;
    for (unsigned k = 0; k < sizeof poison / sizeof poison[0] && !shown; k++) {
        for (int i = 0; i < in->blockSize; i++) in->block[src][i] = (i == 77) ? poison[k] : 0.25f;
        long before = file_size();
        run(in, 0, in->blockSize);
        long after = file_size();
        printf("block with sample 77 = %g: %ld bytes written to stderr during the process call\n", (double)poison[k], after - before);
        if (after > before) shown = 1;
        next_block(in);
    }
    close_instance(in);
    fclose(stderr);
    remove(g_path);
    if (shown) fail_exit("the process call wrote to stderr (a write system call from the audio path)");
    return 0;
}
