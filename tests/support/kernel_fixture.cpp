// Test support for everything above the core.
#include "tests/support/kernel_fixture.h"

#include <vector>

#include "core/settings.h"
#include "graphics/video.h"
#include "kernel/capture.h"

// Writes a picture of one uniform colour, three bytes per pixel in the order the arguments are
// passed.
static void writeImage(const std::string &path, int width, int height, uint8_t red,
                       uint8_t green, uint8_t blue)
{
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; i++)
        pixels.insert(pixels.end(), {red, green, blue});
    writeTGA(path.c_str(), pixels.data(), width, height, 0);
}

void writeDemo(const ScratchDirectory &scratch, const std::string &runDirectory,
               const std::string &settings, const std::string &sections,
               const std::string &loadingWindow)
{
    std::string data = runDirectory + "/data/";
    // The script is the settings, then a [loading] section with the given window, its two images
    // and parameters, then the caller's sections.
    scratch.write(data + "demo.glm",
                  settings + "\n[loading]\n" + loadingWindow +
                      "string data/back.tga\nstring data/front.tga\n"
                      "param 1 1 1 1  0.1 0.1 0.9 0.15  1 1 1 0.5  0.09 0.09 0.91 0.16  0.005\n" +
                      sections);
    writeImage(scratch.path() + "/" + data + "back.tga", 64, 64, 255, 0, 0);
    writeImage(scratch.path() + "/" + data + "front.tga", 64, 64, 0, 0, 255);
    // The scratch directory takes paths relative to itself; the images below go through writeTGA
    // at full paths instead.
    scratch.write(data + "fonts/.keep", "");
    writeImage(scratch.path() + "/" + data + "fonts/font.tga", 256, 256, 255, 255, 255);
}

void KernelTest::SetUp()
{
    CoreTest::SetUp();
    gl_defaults();
}

std::vector<std::string> recordedCalls;

static void record(const char *operation)
{
    // Expects currentSection to point at the section being run whenever the kernel calls one of
    // these callbacks.
    recordedCalls.push_back(std::string(operation) + " " + currentSection->identifier);
}

static void recordInit() { record("init"); }
static void recordExec() { record("exec"); }
static void recordEnd() { record("end"); }
static void nothing() {}

void RecordingTest::SetUp()
{
    KernelTest::SetUp();
    for (int i = 0; i < SECTION_TYPE_COUNT; i++)
        recorders[i] = {sectionTypes[i].name, nothing, nothing, recordInit, recordExec, recordEnd};
    useSectionTypes(recorders);
    recordedCalls.clear();
    // A 20-second demo with sound, recording, looping and quitting off, starting with both queues
    // empty.
    demoSystem.demo_start = 0.0f;
    demoSystem.demo_end = 20.0f;
    demoSystem.sound = 0;
    demoSystem.record = 0;
    demoSystem.loop = 0;
    demoSystem.quit = 0;
    demoSystem.readyQueue = demoSystem.runQueue = nullptr;
}

void RecordingTest::TearDown()
{
    // Hands the kernel nullptr in place of this fixture's recorder array before the fixture that
    // owns it is destroyed, and empties the queues again.
    useSectionTypes(nullptr);
    demoSystem.readyQueue = demoSystem.runQueue = nullptr;
    KernelTest::TearDown();
}
