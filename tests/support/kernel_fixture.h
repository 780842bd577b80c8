// Test support for everything above the core: a kernel test starts from
// the default video settings too, and demos can be written to disk.
#pragma once

#include "tests/support/core_fixture.h"

// Writes a playable demo under `runDirectory` of the scratch directory: a
// red back and a blue front loading image, a font image, and `script` as
// data/demo.glm after a loading section spanning `loadingWindow`.
void writeDemo(const ScratchDirectory &scratch, const std::string &runDirectory,
               const std::string &settings, const std::string &sections,
               const std::string &loadingWindow = "start 0\nend 1000\n");

class KernelTest : public CoreTest {
protected:
    void SetUp() override;
};

// A kernel test whose section types record their init, exec and end as
// "<operation> <section id>" in `recordedCalls` (preload and load do
// nothing), with a 20-second demo playing silently.
extern std::vector<std::string> recordedCalls;

class RecordingTest : public KernelTest {
protected:
    void SetUp() override;
    void TearDown() override;
    SectionType recorders[SECTION_TYPE_COUNT];
};

