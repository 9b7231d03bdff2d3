// The module as shipped against the same module built with the per-sample
// reference scan, both driven through their entry points by the same random
// sessions.
#include <gtest/gtest.h>

#include <string>

#include "host/driver.h"
#include "twin_session.h"

namespace {

std::string referenceModulePath() {
#if defined(_WIN32)
    return host::executableDirectory() + "\\pelorin_reference.dll";
#else
    return host::executableDirectory() + "/pelorin_reference.so";
#endif
}

TEST(ModuleDifferential, FastScanModuleMatchesReferenceModule) {
    auto fast = host::ModuleLibrary::load(host::defaultModulePath());
    auto reference = host::ModuleLibrary::load(referenceModulePath());
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        runTwinSession(*fast, *reference, seed);
        if (HasFatalFailure()) return;
    }
}

} // namespace
