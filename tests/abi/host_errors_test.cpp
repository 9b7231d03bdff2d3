// What the headless host does with bad input: a clear HostError naming the
// culprit, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/host_error.h"

namespace {

// Runs `action`, which must throw HostError whose message holds every one of `parts`.
void expectHostError(const std::function<void()>& action, const std::vector<std::string>& parts) {
    // Only HostError is caught. An exception of another type leaves this function and fails the
    // test through GoogleTest, so a wrong error type cannot pass unnoticed.
    try {
        action();
        ADD_FAILURE() << "no HostError";
    } catch (const host::HostError& e) {
        const std::string message = e.what();
        // Each missing part is reported by itself together with the full message, so one run shows
        // everything the text lacks.
        for (const std::string& part : parts)
            EXPECT_NE(message.find(part), std::string::npos) << "'" << message << "' lacks '" << part << "'";
    }
}

TEST(HostErrors, LibrariesThatAreNoModule) {
    // The three libraries get one stage further each time: no file to load, then a file without
    // the first entry, then one that has the first entry but not the second.
    const std::string missing = host::modulePathBeside("no_such_module");
    expectHostError([&] { host::ModuleLibrary::load(missing); }, {"cannot load", missing});

    const std::string bare = host::modulePathBeside("stub_no_exports");
    expectHostError([&] { host::ModuleLibrary::load(bare); }, {bare, "getModuleProperties"});

    const std::string half = host::modulePathBeside("stub_properties_only");
    expectHostError([&] { host::ModuleLibrary::load(half); }, {half, "makeModule"});
}

TEST(HostErrors, AnInstanceRefused) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    host::HostOptions options;
    options.index = 1;
    expectHostError([&] { host::Host h(*library, options); }, {"makeModule(1, 1)"});
    // Set back to 0 so that the type alone is the reason for this refusal.
    options.index = 0;
    options.type = 2;
    expectHostError([&] { host::Host h(*library, options); }, {"makeModule(0, 2)"});
}

TEST(HostErrors, PinsAndChoicesThatDoNotExist) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    host::Host h(*library);
    expectHostError([&] { h.pinIndex("Clock2"); }, {"'Clock2'"});
    // Pin names are matched with regard to case.
    expectHostError([&] { h.pinIndex("clock"); }, {"'clock'"});
    // The name exists, but only as an input; asking for an output of that name must fail and say
    // so.
    expectHostError([&] { h.pinIndex("Clock", PinDirection::Out); }, {"output", "'Clock'"});
    // Pins run from 0 to 60, so 61 is the first index past the end.
    expectHostError([&] { h.pin(61); }, {"61"});
    const int32_t direction = h.pinIndex("Direction");
    // The message must also list the valid choices, in their order.
    expectHostError([&] { h.choiceIndex(direction, "Sideways"); },
                    {"\"Sideways\"", "'Direction'", "\"Forward\", \"Backward\", \"Random\""});
    EXPECT_EQ(h.choiceIndex(direction, "Random"), 2);
    // Divider is a choice pin and carries a single value, so there are no samples to fill.
    expectHostError([&] { h.fill(h.pinIndex("Divider"), 1.0f); }, {"no audio block"});
    h.open();
    // The range would end at sample 1100, so this case relies on the default block being shorter
    // than that.
    expectHostError([&] { h.process(1000, 100); }, {"outside the block"});
}

} // namespace
