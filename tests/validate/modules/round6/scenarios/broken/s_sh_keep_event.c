/* Delivers every event on a page of its own that is made inaccessible as soon
 * as the event call returns; a kept pointer then faults. */
#include "host.h"
static HostEvent* fresh_event_page(void) {
#ifdef _WIN32
    return (HostEvent*)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
    return (HostEvent*)mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
}
static void fence(HostEvent* e) {
#ifdef _WIN32
    DWORD old; VirtualProtect(e, 4096, PAGE_NOACCESS, &old);
#else
    mprotect(e, 4096, PROT_NONE);
#endif
}
int main(int argc, char** argv)
{
    load(argv[1]);
    Inst* in = open_inst(44100.0f, 128, 0);
    run_block(in);
    catch_crashes("the module touched an event record after its call returned");
    for (int p = 0; p < in->npins; ++p) {
        for (int st = 0; st <= 3; ++st) {
            if (in->pin[p].direction == SE_PIN_IN && in->pin[p].datatype == SE_DATATYPE_FLOAT)
                *(float*)in->pin[p].variable = (float)(st * 2 + 1);
            HostEvent* ev = fresh_event_page();
            memset(ev, 0, sizeof *ev);
            ev->type = SE_EVENT_PIN_STATUS_CHANGE; ev->value = st; ev->extra = p;
            send_event(in, ev);
            fence(ev);
            run_block(in);
        }
    }
    close_inst(in);
    no_fault("no event record touched after its call");
}
