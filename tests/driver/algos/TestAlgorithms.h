#pragma once

// Registers the algorithms that exist only in the test build of the driver.
void register_test_algorithms();
