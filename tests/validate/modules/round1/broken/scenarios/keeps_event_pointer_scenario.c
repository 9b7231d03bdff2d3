/* Delivers every event from a HostEvent on a page of its own and makes the
 * page inaccessible as soon as the event call returns (the record is the
 * host's again). A module that reads it later faults, and the handler
 * names the call it faulted in. */
#include "scen.h"

static HostEvent *g_page;

#if defined(_WIN32)
static LONG CALLBACK on_fault(EXCEPTION_POINTERS *x)
{
    if (x->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        uintptr_t addr = (uintptr_t)x->ExceptionRecord->ExceptionInformation[1];
        printf("access violation at %p in %s (the event record is at %p)\n", (void *)addr, g_callName, (void *)g_page);
        if (addr >= (uintptr_t)g_page && addr < (uintptr_t)g_page + 4096)
            fail_exit("the module read the HostEvent after its event call had returned");
        ExitProcess(3);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
static void protect(int readable)
{
    DWORD old;
    VirtualProtect(g_page, 4096, readable ? PAGE_READWRITE : PAGE_NOACCESS, &old);
}
#else
static void on_fault(int sig, siginfo_t *si, void *uc)
{
    (void)sig; (void)uc;
    uintptr_t addr = (uintptr_t)si->si_addr;
    printf("SIGSEGV at %p in %s (the event record is at %p)\n", (void *)addr, g_callName, (void *)g_page);
    if (addr >= (uintptr_t)g_page && addr < (uintptr_t)g_page + 4096)
        fail_exit("the module read the HostEvent after its event call had returned");
    _exit(3);
}
static void protect(int readable)
{
    mprotect(g_page, 4096, readable ? PROT_READ | PROT_WRITE : PROT_NONE);
}
#endif

static void fenced_event(Inst *in, int offset, int type, int value, int extra)
{
    protect(1);
    in->clock = (int32_t)((uint32_t)in->blockStart + (uint32_t)offset);
    g_page->clock = in->clock;
    g_page->type = type;
    g_page->value = value;
    g_page->value2 = 0;
    g_page->extra = extra;
    in->inCall = 1;
    g_callName = "event";
    in->rec->event(in->rec->object, g_page);
    g_callName = "nothing";
    in->inCall = 0;
    protect(0);
}

int main(int argc, char **argv)
{
    start_scenario("the module must not keep the host's HostEvent past the event call", argc, argv);
    load_module(argv[1]);
#if defined(_WIN32)
    g_page = (HostEvent *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    AddVectoredExceptionHandler(1, on_fault);
#else
    g_page = (HostEvent *)mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, NULL);
#endif
    Inst *in = make_instance(256, 44100.0f);
    open_instance(in);
    for (int b = 0; b < 4; b++) {
        /* every pin gets each status at sample 100, with a block cut there */
        run(in, 0, 100);
        for (int p = 0; p < in->npins; p++)
            fenced_event(in, 100, SE_EVENT_PIN_STATUS_CHANGE, b % 3, p);
        run(in, 100, 156);
        next_block(in);
    }
    close_instance(in);
    printf("no access to the event record after its call\n");
    return 0;
}
