/*
 * Loads the default module, counts its 61 pins, opens it and runs one block.
 */
#include <gtest/gtest.h>

#include "host/driver.h"

TEST(Smoke, LoadsAndOpens) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    host::Host h(*library);
    EXPECT_EQ(h.pins().size(), 61u);
    h.open();
    h.processBlock();
}
