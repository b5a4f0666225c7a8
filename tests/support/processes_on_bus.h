// ProcessesOnBus: the fixture of the tests that run real programs
// (trellis-host, the kestrel tool, python3-dbus clients) against each other
// on a private bus: the bus, a scratch folder, the environment every program
// gets (the bus's address and TMPDIR in the scratch folder, plus what a test
// adds), and the programs, each stopped before the bus goes. One thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/private_bus.h"

namespace trellis::test {

class ProcessesOnBus : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts argv[0] (a path) with `environment`; kept until the test ends.
    ChildProcess& run(const std::vector<std::string>& argv);

    std::unique_ptr<PrivateBus> bus;
    std::string scratch;
    std::map<std::string, std::string> environment;
    std::vector<std::unique_ptr<ChildProcess>> processes;
};

}  // namespace trellis::test
