// The main loop in a real window: frames while paused and winding, the end
// of the demo, quitting, screenshots and loading progress. Section
// operations are replaced by recorders.
#include <SDL/SDL.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <GL/gl.h>

#include <fstream>
#include <iterator>

#include "graphics/video.h"
#include "kernel/capture.h"
#include "kernel/demo.h"
#include "kernel/loading.h"
#include "core/section.h"
#include "kernel/timeline.h"
#include "net/events.h"
#include "tests/support/kernel_fixture.h"

// Fractions of loading done, one per exec of the loading recorder; SetUp clears it so each test
// starts with none.
static std::vector<float> progress;

static void recordProgress()
{
    // The total counts types and sections to load. A zero total records 0 rather than dividing by
    // zero. With 60 steps, 0 done gives 0 and 1 done gives 1/60.
    int total = demoSystem.loadTypeCount + demoSystem.loadSectionCount;
    progress.push_back(total ? static_cast<float>(demoSystem.loadDoneCount) / total : 0.0f);
}

class MainLoopTest : public RecordingTest {
protected:
    // The window and the event front end are created once for the whole suite. debug stays 1
    // between tests, so a test that clears it sets it back.
    static void SetUpTestSuite()
    {
        gl_defaults();
        demoSystem.debug = 1;
        ASSERT_TRUE(gl_init());
        ASSERT_EQ(FE_Start(), 0);
    }
    static void TearDownTestSuite()
    {
        // Shuts down in the reverse order of start-up.
        FE_Stop();
        gl_shutdown();
    }
    void SetUp() override
    {
        RecordingTest::SetUp();
        // The time base and the frame timer restart for each test, so the first frame's length
        // does not depend on earlier tests.
        progress.clear();
        resetTime();
        resetTimer();
    }
    // Makes the next wall-clock frame one second long.
    void slowFrame() { demoSystem.lastTicks = SDL_GetTicks() * 0.001f - 1.0f; }
};

TEST_F(MainLoopTest, PausedFramesRunEndInitAndExecEveryTime)
{
    parse("[image]\nid a\nstart 0\nend 10\n");
    rebuildQueues();
    // Pausing before the time is set leaves 2.0 in place, because a paused frame does not advance
    // the clock.
    timeline::pause();
    demoSystem.currentTime = 2.0f;
    runFrame();
    runFrame();
    // While paused, each frame rebuilds the queues, so every frame inits, execs and ends the
    // section again. The time stays put, but frameCount still counts both frames.
    EXPECT_EQ(recordedCalls, (std::vector<std::string>{"init a", "exec a", "end a", "init a", "exec a",
                                               "end a"}));
    EXPECT_EQ(demoSystem.currentTime, 2.0f);
    EXPECT_EQ(demoSystem.frameCount, 2);
}

TEST_F(MainLoopTest, WindingMovesTenTimesFasterAndStopsAtTheEnds)
{
    struct Case {
        int state;
        float start, end, time;
        float expectedTime;
        int expectedState;
    };
    // slowFrame makes each frame one second long, so winding moves ten seconds. Rewinding from 3
    // would reach -7, so it stops at the start 0.5 and pauses. Paused forwarding from 1 would
    // reach 11, so it stops at the end 5. An end of 0 means no end, so forwarding from 1 reaches
    // 11 and keeps going, just as it does below an end of 100.
    const Case cases[] = {
        {STATE_REWIND, 0.5f, 20.0f, 3.0f, 0.5f, STATE_PAUSED},
        {STATE_PAUSED | STATE_FORWARD, 0.0f, 5.0f, 1.0f, 5.0f, STATE_PAUSED},
        {STATE_FORWARD, 0.0f, 0.0f, 1.0f, 11.0f, STATE_FORWARD},
        {STATE_FORWARD, 0.0f, 100.0f, 1.0f, 11.0f, STATE_FORWARD},
    };
    for (const Case &c : cases) {
        demoSystem.state = c.state;
        demoSystem.demo_start = c.start;
        demoSystem.demo_end = c.end;
        demoSystem.currentTime = c.time;
        slowFrame();
        runFrame();
        // The 0.2 tolerance absorbs wall-clock jitter in the one-second frame.
        EXPECT_NEAR(demoSystem.currentTime, c.expectedTime, 0.2f) << c.state;
        EXPECT_EQ(demoSystem.state, c.expectedState);
    }
}

TEST_F(MainLoopTest, TheEndQuitsLoopsOrPauses)
{
    parse("[image]\nid a\nstart 0\nend 30\n");
    demoSystem.state = STATE_PLAYING;
    // 20.5 is past the demo end of 20, the value the paused case below clamps to. With debug and
    // loop both 0, the frame quits without running any section.
    demoSystem.currentTime = 20.5f;
    demoSystem.debug = 0;
    runFrame();
    EXPECT_EQ(demoSystem.quit, 1);
    EXPECT_TRUE(recordedCalls.empty());

    // With loop set, the frame goes back to the start. frameCount restarts at 1 for this frame and
    // the time falls below one second.
    demoSystem.quit = 0;
    demoSystem.loop = 1;
    demoSystem.frameCount = 99;
    runFrame();
    EXPECT_EQ(demoSystem.quit, 0);
    EXPECT_EQ(demoSystem.frameCount, 1);
    EXPECT_LT(demoSystem.currentTime, 1.0f);

    // In a debug run without looping, passing the end pauses and clamps the time to the end.
    demoSystem.loop = 0;
    demoSystem.debug = 1;
    demoSystem.currentTime = 25.0f;
    runFrame();
    EXPECT_EQ(demoSystem.state, STATE_PAUSED);
    EXPECT_EQ(demoSystem.currentTime, 20.0f);
}

TEST_F(MainLoopTest, EscapeOrAWindowCloseEndsTheLoop)
{
    // The same event is pushed twice, once as an Escape key press and once as a window close. The
    // key field only matters for the key press.
    for (Uint8 type : {Uint8(SDL_KEYDOWN), Uint8(SDL_QUIT)}) {
        SDL_Event event = {};
        event.type = type;
        event.key.keysym.sym = SDLK_ESCAPE;
        ASSERT_EQ(FE_Push(&event), 1);
        // quit is cleared after the push, so mainLoop runs until it handles the queued event.
        demoSystem.quit = 0;
        mainLoop();
        EXPECT_EQ(demoSystem.quit, 1);
    }
}

TEST_F(MainLoopTest, ScreenshotsTakeTheFirstFreeName)
{
    ScratchDirectory scratch;
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof(previous)));
    // Screenshot names are relative, so the test works inside the scratch directory and returns to
    // the old one at the end.
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_s;

    // screen01 is taken in advance. The first press gets screen00, the lowest free name, and the
    // second press skips 01 and gets 02.
    scratch.write("screen01.tga", "taken");
    handleEvent(key);
    EXPECT_EQ(access("screen00.tga", F_OK), 0);
    handleEvent(key);
    FILE *third = fopen("screen02.tga", "rb");
    ASSERT_NE(third, nullptr);
    fseek(third, 0, SEEK_END);
    // The file is an 18-byte TGA header followed by uncompressed 640×480 RGB pixels.
    EXPECT_EQ(ftell(third), 18 + 640 * 480 * 3);
    fclose(third);
    // Handling the screenshot key also clears its entry in keys.
    EXPECT_EQ(demoSystem.keys[SDLK_s], 0);
    ASSERT_EQ(chdir(previous), 0);
}

static std::string readFile(const std::string &path)
{
    // Reads the whole file as binary; a missing file gives an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Frame n: a colour of its own with a white bar at x = 20 n, so that no
// two frames are alike and the run-length encoder meets runs and edges.
static void drawNumberedFrame(int n)
{
    // A full clear, then a scissored clear of a 7-pixel-wide column. For n = 4, red is 0.2, green
    // is 0.8 and the bar covers x 80 to 86.
    glClearColor(n * 0.05f, 1.0f - n * 0.05f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(20 * n, 0, 7, 480);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

// The file the window would give if written right now, in the foreground.
static std::string windowAsFile(const std::string &path, int compress)
{
    // Reads the whole window as tightly packed RGB and writes it with the same writer and
    // compression. The result is the bytes each recorded frame must match.
    std::vector<uint8_t> pixels(640 * 480 * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    writeTGA(path.c_str(), pixels.data(), 640, 480, compress);
    return readFile(path);
}

// More frames than the writer has buffers, recorded as fast as they can be
// drawn, and the engine shut down right after the last one: every frame
// is on disk under its own number, as the foreground writer writes it.
TEST_F(MainLoopTest, RecordedFramesAreWrittenInOrderAndAllBeforeShutDownEnds)
{
    enum { FRAMES = 12 };
    ScratchDirectory scratch;
    // Writing a file under video creates that directory for the recorder.
    scratch.write("video/.keep", "");
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof(previous)));
    ASSERT_EQ(chdir(scratch.path().c_str()), 0);
    // The frames are checked once uncompressed and once with run-length compression.
    for (int compress = 0; compress < 2; compress++) {
        demoSystem.compress_tga = compress;
        std::vector<std::string> expected;
        for (int n = 0; n < FRAMES; n++) {
            drawNumberedFrame(n);
            expected.push_back(windowAsFile("expected.tga", compress));
            // frameCount sets the number in the recorded file's name.
            demoSystem.frameCount = n;
            recordFrame();
        }
        // The files are compared only after finishRecording returns, so every buffered frame must
        // be on disk by then.
        finishRecording();
        for (int n = 0; n < FRAMES; n++) {
            char name[32];
            snprintf(name, sizeof(name), "video/%08d.tga", n);
            EXPECT_TRUE(readFile(name) == expected[n]) << name << " compress " << compress;
        }
        // Nothing is written past the last frame number, 11.
        EXPECT_NE(access("video/00000012.tga", F_OK), 0);
    }
    // compress_tga is global, so it is reset for later tests.
    demoSystem.compress_tga = 0;
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(MainLoopTest, LoadingProgressCountsPreloadsAndLoads)
{
    // Type 0 is the loading type, so its exec samples the progress at every step.
    recorders[0].exec = recordProgress;
    std::string script = "[loading]\nid loader\nstart 50\nend 60\n";
    for (int i = 0; i < 10; i++)
        script += "[image]\nid s" + std::to_string(i) + "\nstart " + std::to_string(i) + "\nend 15\n";
    // "before" ends at 0.5, ahead of demo_start 1, and "after" starts at 21, past the end of 20.
    // Both are outside the played range.
    script += "[image]\nid before\nstart 0\nend 0.5\n[image]\nid after\nstart 21\nend 22\n";
    parse(script);
    demoSystem.demo_start = 1.0f;
    loadDemo();
    // The test expects 61 samples rising from 0 to 1 in steps of 1/60.
    ASSERT_EQ(progress.size(), 61u);
    EXPECT_FLOAT_EQ(progress[0], 0.0f);
    EXPECT_FLOAT_EQ(progress[1], 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    int queued = 0;
    // The loader never enters the ready queue; only the ten in-range image sections do, led by s0
    // at start 0.
    for (Section *s = demoSystem.readyQueue; s; s = s->readyNext, queued++)
        EXPECT_NE(std::string(s->identifier), "loader");
    EXPECT_EQ(queued, 10);
    EXPECT_EQ(demoSystem.readyQueue->startTime, 0.0f);
}

// Steps that take no time are not each shown, but the screen the loading
// leaves in the window is the one at full progress: the front image fully
// over the back one.
TEST_F(MainLoopTest, TheLoadingScreenEndsAtFullProgress)
{
    ScratchDirectory scratch;
    writeDemo(scratch, "run", "", "");
    char previous[4096];
    ASSERT_TRUE(getcwd(previous, sizeof(previous)));
    // The script's data/ paths are relative to the run directory.
    ASSERT_EQ(chdir((scratch.path() + "/run").c_str()), 0);
    // The real loading operations replace the recorders for type 0, so the screen is actually
    // drawn.
    recorders[0].load = loadingLoad;
    recorders[0].exec = loadingExec;
    std::string script = "[loading]\nid loader\nstart 50\nend 60\n"
                         "string data/back.tga\nstring data/front.tga\n"
                         "param 1 1 1 1  0.1 0.1 0.9 0.15  1 1 1 0.5  0.09 0.09 0.91 0.16  0.005\n";
    // 200 sections give enough steps that many of them take no measurable time.
    for (int i = 0; i < 200; i++)
        script += "[image]\nstart 0\nend 15\n";
    parse(script);
    loadDemo();
    // The software driver keeps the presented picture in the back buffer.
    uint8_t centre[3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The centre pixel has almost no red and nearly full blue.
    glReadPixels(320, 240, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, centre);
    EXPECT_LT(centre[0], 16);
    EXPECT_GT(centre[2], 239);
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(MainLoopTest, AWindowCloseWhileLoadingEndsTheProcessCleanly)
{
    // The threadsafe style re-runs the test binary for the child, since a window and threads
    // already exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    parse("[loading]\nid loader\nstart 0\nend 1\n[image]\nid a\nstart 0\nend 5\n");
    EXPECT_EXIT(
        {
            SDL_Event close = {};
            close.type = SDL_QUIT;
            FE_Push(&close);
            loadDemo();
        },
        ::testing::ExitedWithCode(0), "");
}
