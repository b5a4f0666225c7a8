// The fixture of real programs on a private bus.
#include "tests/support/processes_on_bus.h"

namespace trellis::test {

// Gives each test its own daemon and scratch folder, and takes them down in a fixed order: the
// programs first, while their bus still runs, then the bus, then the folder that TMPDIR pointed
// them at.
void ProcessesOnBus::SetUp() {
    bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    scratch = makeScratchFolder("trellis-processes-");
    ASSERT_FALSE(scratch.empty());
    environment = {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}, {"TMPDIR", scratch}};
}

void ProcessesOnBus::TearDown() {
    processes.clear();
    bus.reset();
    if (!scratch.empty()) removeFolderTree(scratch);
}

// The reference stays good while later calls grow the vector, which moves the pointers and not the
// processes.
ChildProcess& ProcessesOnBus::run(const std::vector<std::string>& argv) {
    auto process = ChildProcess::start(argv, environment);
    EXPECT_NE(process, nullptr) << argv[0] << " did not start";
    processes.push_back(std::move(process));
    return *processes.back();
}

}  // namespace trellis::test
