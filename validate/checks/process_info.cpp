// process-function-info: GetProcessFunctionInfo answers 0 (no information)
// or the address of a record naming the asking instance's own installed
// process record. Asked of two instances side by side, each answer read
// before the other instance is asked.
#include <string>

#include "host/float_bits.h"
#include "validate/checks/subjects.h"
#include "validate/drive.h"

namespace modhost {

namespace {

// The installed process record the answer names, or null for no answer;
// fails on an answer that does not name this instance's.
const ProcessFunctionRecord* askInfo(host::Host& h, const std::string& which) {
    const int answer = h.dispatch(toInt(DispatchOpcode::GetProcessFunctionInfo));
    if (answer == 0) return nullptr;
    const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(static_cast<uintptr_t>(answer));
    const std::string asked = "GetProcessFunctionInfo of " + which;
    expect(info->one == 1 && info->recordSize == static_cast<int32_t>(sizeof(ProcessFunctionRecord)) && info->zero == 0,
           asked + " answered a record holding " + std::to_string(info->one) + ", " + std::to_string(info->recordSize) +
               ", ..., " + std::to_string(info->zero) + ", not 1, 16, ..., 0");
    expect(info->current != nullptr, asked + " named no installed process record");
    expect(info->current->function == h.record()->process,
           asked + " named a process record whose function " +
               host::hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->current->function))) +
               " is not the instance's process entry " +
               host::hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.record()->process))));
    return info->current;
}

} // namespace

void checkProcessFunctionInfo(CheckContext& ctx) {
    host::Host first(ctx.library(), ctx.options());
    host::Host second(ctx.library(), ctx.options());
    host::Host* const both[2] = {&first, &second};
    for (host::Host* h : both) h->open();
    const Stimulus stimulus(first);
    int64_t n = 0;
    for (const char* when : {"after Open", "after blocks"}) {
        const ProcessFunctionRecord* named[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) named[i] = askInfo(*both[i], "instance " + std::to_string(i) + " " + when);
        expect(named[0] == nullptr || named[0] != named[1],
               std::string("GetProcessFunctionInfo named the same installed process record for two instances ") + when +
                   ": each answer names the asking instance's own");
        for (host::Host* h : both) runBlocks(*h, stimulus, n, 2);
    }
}

} // namespace modhost
