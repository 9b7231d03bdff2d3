/* Points the standard error stream at a file, runs quiet blocks and then a
 * block loud enough to clip, and shows what the process calls wrote to it
 * (each write is a system call made from inside a process call). */
#include "host.h"
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#define dup2 _dup2
#define open _open
#define fstat _fstat
#define stat _stat
#else
#include <unistd.h>
#endif

static long err_size(void)
{
    struct stat st;
    fflush(stderr);
    if (fstat(2, &st) != 0) return -1;
    return (long)st.st_size;
}

int main(int argc, char** argv)
{
    char path[256];
    snprintf(path, sizeof path, "%s.stderr", argv[0]);
    int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || dup2(fd, 2) < 0) { printf("cannot redirect stderr\n"); return 2; }
    h_load(argv[1]);
    Inst* in = h_start(44100.0f, 256, 0);
    int pin = h_find_pin(in, SE_PIN_IN, SE_DATATYPE_AUDIO, 0);
    for (int level = 1; level <= 4; level++) {
        for (int i = 0; i < 256; i++) in->block[pin][i] = 0.3f * (float)level * ((i & 64) ? 1.0f : -1.0f);
        long before = err_size();
        h_block(in);
        long after = err_size();
        printf("input level %.1f V: the process call wrote %ld bytes to stderr\n", 3.0 * level, after - before);
        if (after > before)
            h_fail("the process call made a write system call (R8.2)");
    }
    printf("no fault shown\n");
    return 0;
}
