// The module's entry points called with a stack aligned to 4 bytes only, as a
// 32-bit Windows host may call them. The test host reaches the module through
// a stand-in record whose entries call the real ones on a stack 4, 8 or 12
// bytes past a 16-byte boundary (in turn); makeModule and
// getModuleProperties are called the same way. The module must neither fault
// (an aligned SSE access to a stack slot would) nor behave differently: a
// random session gives the same traffic and buffers as through a host that
// keeps the stack aligned.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/driver.h"
#include "misaligned_call.h"
#include "host/float_bits.h"
#include "twin_session.h"

namespace {

uint32_t word(int32_t v) { return static_cast<uint32_t>(v); }
uint32_t word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint32_t word(float f) { return host::bitsOf(f); }

template <class Function, class... Args>
uint32_t callMisaligned(int32_t misalignment, Function function, Args... args) {
    const uint32_t words[] = {word(args)..., 0};
    return pelorinMisalignedCall(reinterpret_cast<const void*>(function), words, static_cast<int32_t>(sizeof...(Args)),
                                 misalignment);
}

// The real exports, looked up once in the module built beside the test.
struct Exports {
    GetModulePropertiesFunction getProperties = nullptr;
    MakeModuleFunction make = nullptr;
};

const Exports& moduleExports() {
    static const Exports exports = [] {
        Exports e;
        const std::string path = host::defaultModulePath();
#if defined(_WIN32)
        HMODULE library = LoadLibraryA(path.c_str());
        if (library != nullptr) {
            e.getProperties = reinterpret_cast<GetModulePropertiesFunction>(
                reinterpret_cast<void*>(GetProcAddress(library, "getModuleProperties")));
            e.make =
                reinterpret_cast<MakeModuleFunction>(reinterpret_cast<void*>(GetProcAddress(library, "makeModule")));
        }
#else
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            e.getProperties = reinterpret_cast<GetModulePropertiesFunction>(dlsym(library, "getModuleProperties"));
            e.make = reinterpret_cast<MakeModuleFunction>(dlsym(library, "makeModule"));
        }
#endif
        return e; // the library stays loaded for the whole run
    }();
    return exports;
}

int32_t rotatingMisalignment() {
    static int32_t calls = 0;
    return 4 + 4 * (calls++ % 3);
}

// What the host holds in place of the module's record. The record comes
// first, so the host's record pointer is the stand-in's address; `object`
// points back at the stand-in, so event and process find it too.
struct StandIn {
    InstanceRecord record;
    InstanceRecord* real;
    HostCallback hostCallback;
};

StandIn* standInOf(void* p) { return static_cast<StandIn*>(p); }

int SE_CALL standInDispatch(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    StandIn* s = standInOf(record);
    const int result = static_cast<int>(
        callMisaligned(rotatingMisalignment(), s->real->dispatch, s->real, opcode, index, value, ptr, opt));
    if (opcode == toInt(DispatchOpcode::Close)) delete s;
    return result;
}

void SE_CALL standInEvent(SEModule_base* object, HostEvent* event) {
    StandIn* s = standInOf(object);
    callMisaligned(rotatingMisalignment(), s->real->event, s->real->object, event);
}

void SE_CALL standInProcess(SEModule_base* object, int offset, int count) {
    StandIn* s = standInOf(object);
    callMisaligned(rotatingMisalignment(), s->real->process, s->real->object, offset, count);
}

// The module calls back on whatever stack it has; the test host's own code
// was built expecting 16-byte alignment, so this entry realigns first.
__attribute__((force_align_arg_pointer)) int SE_CALL standInCallback(InstanceRecord* real, int opcode, int index,
                                                                     int value, void* ptr, float opt) {
    StandIn* s = reinterpret_cast<StandIn*>(static_cast<intptr_t>(real->hostData));
    return s->hostCallback(&s->record, opcode, index, value, ptr, opt);
}

int SE_CALL misalignedGetProperties(int index, ModuleInfoRecord* info) {
    return static_cast<int>(callMisaligned(rotatingMisalignment(), moduleExports().getProperties, index, info));
}

InstanceRecord* SE_CALL misalignedMake(int index, int type, HostCallback callback, int hostData) {
    StandIn* s = new StandIn{};
    s->record.hostData = hostData;
    s->hostCallback = callback;
    const uintptr_t real =
        callMisaligned(rotatingMisalignment(), moduleExports().make, index, type,
                       reinterpret_cast<const void*>(callback != nullptr ? &standInCallback : nullptr),
                       static_cast<int32_t>(reinterpret_cast<intptr_t>(s)));
    if (real == 0) {
        delete s;
        return nullptr;
    }
    s->real = reinterpret_cast<InstanceRecord*>(real);
    s->record = *s->real;
    s->record.hostData = hostData;
    s->record.object = reinterpret_cast<SEModule_base*>(s);
    s->record.dispatch = &standInDispatch;
    s->record.event = &standInEvent;
    s->record.process = &standInProcess;
    return &s->record;
}

// Answers the stack pointer it was entered with.
extern "C" uint32_t pelorinStackProbe();
#if defined(_WIN32)
asm(".text\n.globl _pelorinStackProbe\n_pelorinStackProbe:\n    movl %esp, %eax\n    ret\n");
#else
asm(".text\n.globl pelorinStackProbe\npelorinStackProbe:\n    movl %esp, %eax\n    ret\n");
#endif

TEST(MisalignedStack, TrampolineMisalignsAsAsked) {
    for (int32_t misalignment : {4, 8, 12}) {
        // At the call the stack pointer is 4 above what the callee sees.
        const uint32_t entered =
            pelorinMisalignedCall(reinterpret_cast<const void*>(&pelorinStackProbe), nullptr, 0, misalignment);
        EXPECT_EQ((entered + 4) % 16, static_cast<uint32_t>(misalignment));
    }
}

TEST(MisalignedStack, SessionsMatchAnAlignedHost) {
    ASSERT_NE(moduleExports().make, nullptr);
    auto aligned = host::ModuleLibrary::load(host::defaultModulePath());
    auto misaligned = host::ModuleLibrary::fromFunctions(&misalignedGetProperties, &misalignedMake, "misaligned stack");
    EXPECT_EQ(misaligned->identity().identifier, aligned->identity().identifier);
    for (uint32_t seed = 100; seed < 120; ++seed) {
        runTwinSession(*aligned, *misaligned, seed);
        if (HasFatalFailure()) return;
    }
}

// An input the host gives no block takes the scan down another path, which
// keeps vector registers in aligned stack slots around its edge callbacks.
// A Clock edge on that path, with Reset left without a block, on a stack the
// host misaligned: the same requests as through an aligned host.
TEST(MisalignedStack, ScanWithAnInputWithoutBlockMatchesAnAlignedHost) {
    ASSERT_NE(moduleExports().make, nullptr);
    auto aligned = host::ModuleLibrary::load(host::defaultModulePath());
    auto misaligned = host::ModuleLibrary::fromFunctions(&misalignedGetProperties, &misalignedMake, "misaligned stack");
    std::vector<float> clock(64, 0.0f);
    for (int i = 20; i < 40; ++i) clock[i] = 1.0f;
    std::vector<std::vector<std::string>> traces;
    for (const host::ModuleLibrary* library : {aligned.get(), misaligned.get()}) {
        host::HostOptions options;
        options.blockSize = 64;
        host::Host h(*library, options);
        h.open();
        h.sendStatus(h.pinIndex("Clock"), 2); // Streaming: the plain scan
        h.trace().clear();
        // Called straight, so that the host does not store its own blocks first.
        *static_cast<float**>(h.pin(h.pinIndex("Clock")).variable) = clock.data();
        *static_cast<float**>(h.pin(h.pinIndex("Reset")).variable) = nullptr;
        for (int32_t count : {64, 50, 17}) h.installedProcess()(h.record()->object, 0, count);
        std::vector<std::string> trace;
        for (const host::Request& r : h.trace().requests()) trace.push_back(host::describe(r));
        traces.push_back(trace);
    }
    EXPECT_FALSE(traces[0].empty()); // the edges made step events
    EXPECT_EQ(traces[0], traces[1]);
}

} // namespace
