// The bundled example demos play from start to end without an error or a
// warning, in a normal and in a debug run, and draw their golden frames:
// chosen moments compared with the pictures under tests/golden/EXAMPLE/.
// Recording at a few frames a second plays their whole length in little
// time, and one recorded run serves both checks, since playing an example
// is the costliest step of the suite.
//
// GLIMRA_GOLDEN_UPDATE=1 (tools/golden --update EXAMPLE) writes the
// recorded moments as the new references instead of comparing them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kernel/demo.h"
#include "kernel/reload.h"
#include "core/script.h"
#include "tests/support/golden.h"
#include "tests/support/kernel_fixture.h"

static const std::string engine = GLIMRA_BINARY_DIR "/glimra";

static std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct ExampleRun {
    const char *example;
    // Frames a second recorded in the normal run; the debug run records half.
    int framesPerSecond;
    // Demo times of the golden frames, each a whole number of frames.
    std::vector<float> goldenTimes;
};

std::ostream &operator<<(std::ostream &stream, const ExampleRun &run)
{
    return stream << run.example;
}

// A copy of an example played by the engine binary, recording its frames
// uncompressed, without sound hardware (recordings mix the music by the demo
// time, so the beat is the same on every run).
class ExampleTest : public KernelTest, public ::testing::WithParamInterface<ExampleRun> {
protected:
    // The example's demo_end, as the engine's parser reads its scripts.
    float demoEnd()
    {
        loadScripts((GLIMRA_SOURCE_DIR "/examples/" + std::string(GetParam().example) + "/data").c_str());
        return demoSystem.demo_end;
    }

    // Plays the copy with `settings` read after the example's own scripts
    // and returns the engine's exit code. `stopAtFrame` > 0 stops the engine
    // as a window close would once it has recorded that frame.
    int play(const std::string &settings, int stopAtFrame = 0)
    {
        runCommand("cp -r " GLIMRA_SOURCE_DIR "/examples/" + std::string(GetParam().example) + " " +
                       scratch.path() + "/run",
                   nullptr, nullptr);
        scratch.write("run/data/zz_test.glm", "record 1\ncompress_tga 0\n" + settings + "\n");
        scratch.write("run/video/.keep", "");
        std::string start = "ASAN_OPTIONS=detect_leaks=0 " + engine + " run";
        if (stopAtFrame > 0)
            start = "(" + start + " & pid=$!; while kill -0 $pid 2>/dev/null && [ ! -e " +
                    framePath(stopAtFrame) + " ]; do sleep 0.2; done; kill $pid; wait $pid)";
        int code = runCommand("cd " + scratch.path() + " && timeout 240 sh -c '" + start + "'",
                              nullptr, &errors);
        log = readFile(scratch.path() + "/debug.log");
        return code;
    }

    std::string framePath(int frame) const
    {
        char name[32];
        snprintf(name, sizeof name, "run/video/%08d.tga", frame);
        return name;
    }

    // Frame 0 is drawn over the loading screen, frame n from 1 on at demo
    // time (n - 1) / fps.
    int frameAt(float seconds, int framesPerSecond) const
    {
        return static_cast<int>(std::lround(seconds * framesPerSecond)) + 1;
    }

    void expectCleanLog()
    {
        EXPECT_EQ(errors, "");
        EXPECT_NE(log.find("Main loop ended successfully"), std::string::npos);
        EXPECT_EQ(log.find("rror"), std::string::npos);
        EXPECT_EQ(log.find("arning"), std::string::npos);
        EXPECT_EQ(log.find("not found in vs"), std::string::npos) << "every uniform reaches its program";
    }

    void checkGoldenFrame(float seconds);

    ScratchDirectory scratch;
    std::string errors, log;
};

void ExampleTest::checkGoldenFrame(float seconds)
{
    char moment[32];
    snprintf(moment, sizeof moment, "%.2fs", seconds);
    SCOPED_TRACE(std::string("golden frame at ") + moment);
    std::string base = GLIMRA_SOURCE_DIR "/tests/golden/" + std::string(GetParam().example) + "/" + moment;
    std::string referencePath = base + ".png", recordedPath = base + ".recorded.png",
                differencePath = base + ".difference.png";

    Picture recorded, reference;
    ASSERT_TRUE(readRecordedFrame(scratch.path() + "/" + framePath(frameAt(seconds, GetParam().framesPerSecond)),
                                  &recorded))
        << "no frame was recorded at " << moment;
    const char *update = getenv("GLIMRA_GOLDEN_UPDATE");
    if (update && *update == '1') {
        std::filesystem::create_directories(std::filesystem::path(referencePath).parent_path());
        EXPECT_TRUE(writePng(referencePath, recorded)) << referencePath;
        printf("wrote %s\n", referencePath.c_str());
    }
    ASSERT_TRUE(readPng(referencePath, &reference))
        << referencePath << " is missing: tools/golden --update " << GetParam().example << " records it";

    FrameComparison comparison = compareFrames(recorded, reference);
    remove(recordedPath.c_str());
    remove(differencePath.c_str());
    if (comparison.matches())
        return;
    writePng(recordedPath, recorded);
    char why[160];
    if (comparison.sameSize) {
        writePng(differencePath, comparison.difference);
        snprintf(why, sizeof why, "%zu pixels (%.2f %%) differ by more than %d in a channel, where %.2f %% may",
                 comparison.differing, comparison.share * 100, GOLDEN_CHANNEL_TOLERANCE,
                 GOLDEN_ALLOWED_SHARE * 100);
    } else {
        snprintf(why, sizeof why, "the recorded frame is %d x %d, the reference %d x %d", recorded.width,
                 recorded.height, reference.width, reference.height);
    }
    ADD_FAILURE() << referencePath << ": " << why << ". See the recorded frame " << recordedPath
                  << (comparison.sameSize ? " and the difference picture " + differencePath +
                                                " (differing pixels in magenta)"
                                          : std::string())
                  << ".";
}

TEST_P(ExampleTest, PlaysToTheEndWithoutAnErrorOrWarningAndDrawsItsGoldenFrames)
{
    EXPECT_EQ(play("record_fps " + std::to_string(GetParam().framesPerSecond)), 0);
    expectCleanLog();
    for (float seconds : GetParam().goldenTimes)
        checkGoldenFrame(seconds);
}

// A debug run pauses at the end instead of quitting: once it has drawn two
// frames past its end it is closed.
TEST_P(ExampleTest, PlaysToTheEndInADebugRunWithoutAnErrorOrWarning)
{
    int framesPerSecond = std::max(GetParam().framesPerSecond / 2, 1);
    int pastTheEnd = frameAt(demoEnd(), framesPerSecond) + 2;
    EXPECT_EQ(play("record_fps " + std::to_string(framesPerSecond) + "\ndebug 1", pastTheEnd), 0);
    expectCleanLog();
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleTest,
    ::testing::Values(ExampleRun{"showcase", 4, {3, 12, 24}},
                      ExampleRun{"shaders", 4, {4, 12}},
                      ExampleRun{"effects", 4, {6, 22, 33, 50}},
                      ExampleRun{"particles", 4, {4, 12}},
                      ExampleRun{"models", 2, {5, 15, 25}},
                      // A moment of each scene; the repeat scene's flash
                      // starts on whole and half seconds, so 78.5 is clear of it.
                      ExampleRun{"tour", 4, {10, 15, 33, 42, 68, 78.5f}}),
    [](const ::testing::TestParamInfo<ExampleRun> &info) { return std::string(info.param.example); });
