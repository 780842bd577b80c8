// Checkpoints for farm rendering, end to end: the particles example (particle
// systems fed by the beat of its music, lightning bolts, rays, capture
// buffers) played whole at a small size, then in chunks that skip to a frame
// and restore the state pass's checkpoint of it, must send the same frames.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/support/kernel_fixture.h"

static const std::string engine = GLIMRA_BINARY_DIR "/glimra";
static const size_t FRAME_BYTES = 18 + 160 * 120 * 3;

static std::string readAll(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class CheckpointTest : public ::testing::Test {
protected:
    // The example linked into a run directory of its own, with one more
    // script that records it at 160 x 120 and 25 frames a second.
    static void SetUpTestSuite()
    {
        scratch = new ScratchDirectory();
        const std::string example = GLIMRA_SOURCE_DIR "/examples/particles";
        runCommand("mkdir -p " + dir("run/data") + " && ln -s " + example + "/data/* " +
                       dir("run/data/"),
                   nullptr, nullptr);
        scratch->write("run/data/~farm.glm",
                       "record 1\nrecord_fps 25\ncompress_tga 0\ndemo_start 0\ndemo_end 19.98\n"
                       "gl_width 160\ngl_height 120\ngl_fullscreen 0\ndebug 0\nloop 0\n");
        mkdir(dir("checkpoints").c_str(), 0755);
        std::string report;
        ASSERT_EQ(play("--frame-fd 3", "whole.bin", &report), 0) << report;
        ASSERT_EQ(play("--checkpoints " + dir("checkpoints") + " 60,200,330", "", &report), 0) << report;
        whole = new std::string(readAll(dir("whole.bin")));
    }
    static void TearDownTestSuite()
    {
        delete whole;
        delete scratch;
    }
    static std::string dir(const std::string &relative) { return scratch->path() + "/" + relative; }
    // Runs the engine on the run directory with `switches`, its frames to
    // `frames` (none when empty) and its report to `report`.
    static int play(const std::string &switches, const std::string &frames,
                    std::string *report = nullptr)
    {
        std::string redirect = frames.empty() ? "" : " 3>" + dir(frames);
        return runCommand("SDL_AUDIODRIVER=dummy " + engine + " " + switches + " " + dir("run") +
                              redirect,
                          nullptr, report);
    }
    static std::string checkpoint(int frame)
    {
        return dir("checkpoints/checkpoint-" + std::to_string(frame) + ".bin");
    }
    static ScratchDirectory *scratch;
    static std::string *whole;
};

ScratchDirectory *CheckpointTest::scratch;
std::string *CheckpointTest::whole;

TEST_F(CheckpointTest, AChunkSendsTheFramesOfTheWholeRun)
{
    ASSERT_EQ(whole->size(), 500 * FRAME_BYTES);
    struct Case {
        int preroll, first, last;
        const char *what;
    };
    const Case cases[] = {
        {0, 0, 20, "from the start, with no checkpoint"},
        {60, 60, 90, "particles from the beat of the music"},
        {200, 200, 230, "lightning bolts and letters of particles"},
        {330, 345, 380, "rays, after a pre-roll"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string switches = "--frame-fd 3 --chunk " + std::to_string(c.preroll) + " " +
                               std::to_string(c.first) + " " + std::to_string(c.last);
        if (c.preroll > 0)
            switches += " --checkpoint " + checkpoint(c.preroll);
        std::string report;
        ASSERT_EQ(play(switches, "chunk.bin", &report), 0) << report;
        const std::string chunk = readAll(dir("chunk.bin"));
        ASSERT_EQ(chunk.size(), (c.last - c.first + 1) * FRAME_BYTES);
        for (int frame = c.first; frame <= c.last; frame++)
            ASSERT_TRUE(chunk.compare((frame - c.first) * FRAME_BYTES, FRAME_BYTES, *whole,
                                      frame * FRAME_BYTES, FRAME_BYTES) == 0)
                << "frame " << frame;
    }
}

// Checkpoints written while the chunk draws are as good as the state
// pass's: one of them starts another chunk.
TEST_F(CheckpointTest, AStatePassThatGoesOnAsAChunkSendsItsFramesAndWritesItsCheckpoints)
{
    mkdir(dir("more").c_str(), 0755);
    std::string report;
    ASSERT_EQ(play("--frame-fd 3 --checkpoints " + dir("more") + " 60,200,345 --chunk 330 340 360",
                   "chunk.bin", &report),
              0)
        << report;
    EXPECT_EQ(readAll(dir("more/checkpoint-60.bin")), readAll(checkpoint(60)));
    EXPECT_EQ(readAll(dir("more/checkpoint-200.bin")), readAll(checkpoint(200)));
    EXPECT_EQ(readAll(dir("chunk.bin")), whole->substr(340 * FRAME_BYTES, 21 * FRAME_BYTES));
    ASSERT_EQ(play("--frame-fd 3 --chunk 345 345 350 --checkpoint " + dir("more/checkpoint-345.bin"),
                   "chunk.bin", &report),
              0)
        << report;
    EXPECT_EQ(readAll(dir("chunk.bin")), whole->substr(345 * FRAME_BYTES, 6 * FRAME_BYTES));
}

TEST_F(CheckpointTest, ACheckpointThatDoesNotFitStopsTheChunkWithTheReason)
{
    const std::string full = readAll(checkpoint(60));
    scratch->write("cut.bin", full.substr(0, full.size() / 2));
    scratch->write("other.bin", "not a checkpoint at all");
    struct Case {
        std::string file, reason;
    };
    const Case cases[] = {
        {checkpoint(200), "it is the checkpoint of another frame"},
        {dir("cut.bin"), "the state of a section does not fit"},
        {dir("other.bin"), "it is not a checkpoint of this engine"},
        {dir("missing.bin"), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string report;
        EXPECT_NE(play("--frame-fd 3 --chunk 60 60 70 --checkpoint " + c.file, "chunk.bin", &report), 0);
        const std::string expected =
            c.reason.empty() ? "Checkpoint '" + c.file + "' cannot be read"
                             : "Checkpoint '" + c.file + "' does not fit this demo at frame 60: " +
                                   c.reason;
        EXPECT_NE(report.find(expected), std::string::npos) << report;
        EXPECT_EQ(readAll(dir("chunk.bin")), "");
    }
    std::string report;
    EXPECT_NE(play("--frame-fd 3 --chunk 60 60 70", "chunk.bin", &report), 0);
    EXPECT_NE(report.find("A chunk from frame 60 needs the checkpoint of that frame"), std::string::npos)
        << report;
}
