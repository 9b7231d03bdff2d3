/* Two instances; the second switches its process function when its trigger
 * starts streaming. GetProcessFunctionInfo on the first must still name the
 * first's own installed function. */
#include "scen.h"

static int check(Inst *in, const char *which)
{
    ProcessFunctionInfo info;
    memset(&info, 0, sizeof info);
    int r = dispatch(in, SE_DISPATCH_GET_PROCESS_FUNCTION_INFO, 0, 0, &info, 0.0f);
    /* The library's record comes back as the answer, or filled into ours. */
    if (!info.current && (uintptr_t)r > 0x10000)
        info = *(ProcessFunctionInfo *)(intptr_t)r;
    if (!r || !info.current) { printf("%s: GetProcessFunctionInfo answered %d\n", which, r); return 1; }
    printf("%s: record.process %p, info.current->function %p\n", which,
           (void *)(uintptr_t)in->rec->process, (void *)(uintptr_t)info.current->function);
    return info.current->function == in->rec->process;
}

int main(int argc, char **argv)
{
    start_scenario("GetProcessFunctionInfo must give the asking instance's installed record", argc, argv);
    load_module(argv[1]);
    Inst *a = make_instance(256, 44100.0f);
    Inst *b = make_instance(256, 44100.0f);
    open_instance(a);
    open_instance(b);
    int trig = desc_named(b, "Trigger");
    if (trig < 0) trig = 1;
    run(a, 0, 256); run(b, 0, 256);
    next_block(a); next_block(b);
    int okA = check(a, "instance A"), okB = check(b, "instance B");
    send_event(b, 0, SE_EVENT_PIN_STATUS_CHANGE, SE_PIN_STATUS_STREAMING, b->pinOfDesc[trig]);
    run(a, 0, 256); run(b, 0, 256);
    printf("after B's trigger streams:\n");
    okA = check(a, "instance A") && okA;
    okB = check(b, "instance B") && okB;
    close_instance(a); close_instance(b);
    if (!okA || !okB) fail_exit("GetProcessFunctionInfo named another instance's process function");
    return 0;
}
