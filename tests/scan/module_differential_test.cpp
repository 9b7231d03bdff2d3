// The module as shipped against the same module built with the per-sample
// reference scan, both driven through their entry points by the same random
// sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/driver.h"
#include "twin_session.h"

namespace {

std::string referenceModulePath() { return host::modulePathBeside("pelorin_reference"); }

TEST(ModuleDifferential, FastScanModuleMatchesReferenceModule) {
    auto fast = host::ModuleLibrary::load(host::defaultModulePath());
    auto reference = host::ModuleLibrary::load(referenceModulePath());
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        runTwinSession(*fast, *reference, seed);
        if (HasFatalFailure()) return;
    }
}

// The module reads Clock and Reset at offset .. offset + count - 1 and no
// further: the host's blocks here are heap blocks of exactly offset + count
// samples, so an address sanitizer build stops at any read past them. Both
// modules get the same blocks and must make the same requests.
TEST(ModuleDifferential, ReadsNoInputSamplePastTheCall) {
    auto fast = host::ModuleLibrary::load(host::defaultModulePath());
    auto reference = host::ModuleLibrary::load(referenceModulePath());
    host::HostOptions options;
    options.blockSize = 128;
    host::Host a(*fast, options), b(*reference, options);
    std::vector<std::string> traces[2];
    int k = 0;
    for (host::Host* h : {&a, &b}) {
        h->open();
        h->sendStatus(h->pinIndex("Clock"), 2); // Streaming: the plain scan
        float** clockVariable = static_cast<float**>(h->pin(h->pinIndex("Clock")).variable);
        float** resetVariable = static_cast<float**>(h->pin(h->pinIndex("Reset")).variable);
        for (int offset : {0, 1, 5}) {
            for (int count = 0; count <= 100; ++count) {
                std::unique_ptr<float[]> clock(new float[offset + count]);
                std::unique_ptr<float[]> reset(new float[offset + count]);
                for (int i = 0; i < offset + count; ++i) {
                    clock[i] = i % 3 == 2 ? 1.0f : 0.0f;
                    reset[i] = i % 11 == 10 ? 1.0f : 0.0f;
                }
                *clockVariable = clock.get();
                *resetVariable = reset.get();
                h->trace().clear();
                h->installedProcess()(h->record()->object, offset, count);
                std::string requests;
                for (const host::Request& r : h->trace().requests()) requests += host::describe(r) + "; ";
                traces[k].push_back(requests);
            }
        }
        *clockVariable = h->buffer(h->pinIndex("Clock"));
        *resetVariable = h->buffer(h->pinIndex("Reset"));
        ++k;
    }
    ASSERT_EQ(traces[0].size(), traces[1].size());
    for (size_t i = 0; i < traces[0].size(); ++i) EXPECT_EQ(traces[0][i], traces[1][i]) << "call " << i;
}

} // namespace
