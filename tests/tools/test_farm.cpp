// glimra-farm end to end: a generated eight-second demo with particles, a
// motion blur, a capture buffer saved in one frame and drawn later, and
// music, rendered whole by glimra-record and in four chunks by glimra-farm,
// here and on a one-node Slurm cluster of the test's own. The decoded
// pictures and sound must be the same.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "kernel/capture.h"
#include "tests/support/kernel_fixture.h"
#include "tools/musicgen/ogg_writer.h"
#include "tools/musicgen/synth.h"

using json = nlohmann::json;

static const std::string recorder = GLIMRA_BINARY_DIR "/glimra-record";
static const std::string farm = GLIMRA_BINARY_DIR "/glimra-farm";
static const std::string slurmCluster = GLIMRA_SOURCE_DIR "/tools/slurm-cluster";

// 200 frames at 25 fps. The sparks' sprite is saved each frame before
// they are drawn (no state across frames); the blur keeps a history from
// frame 73 to 150, and the snapshot of frame 74 is shown from frame 90 to
// 150, so the cut near frame 100 moves to 75 and pre-rolls from frame 73,
// and the others need none. The radial blur, like most of a demo's
// drawing, costs pixels and carries nothing to the next frame.
static const char *const demoSections =
    "[background]\nstart 0\nend 8\nlayer 1\nstring data/orb.tga\n"
    "[saveBuffer]\nid sprite\nstart 0\nend 8\nlayer 2\nparam 1 1 1\n"
    "[background]\nstart 0\nend 8\nlayer 3\nstring data/sky.tga\n"
    "[camera]\nstart 0\nend 8\nlayer 10\nparam 0\nspline data/camera.spl 8\n"
    "[particleTex2]\nid sparks\nstart 0\nend 8\nlayer 20\nblend ONE ONE\nparam 1 1 100\n"
    "string data/dots.tga\nstring rate = 1500 + 1000 * beat; initialParticles = 500;\n"
    "string x = px0 * 0.3 + sin(age * 3 + n) * age * 2;\n"
    "string y = py0 * 0.3 + age * age; z = cos(age * 2 + n) * age * 2;\n"
    "string red = 1; green = 0.5 + 0.5 * cos(age * 2); blue = 0.3; alpha = 1;\n"
    "string size = 0.3 - 0.1 * age;\nstring life = 1 - age / 1.5;\n"
    "string tx = 0; ty = 0; tz = 0;\nstring rx = 0; ry = t * 40; rz = 0;\n"
    "string sx = 1; sy = 1; sz = 1;\n"
    "[saveBuffer]\nid snapshot\nstart 2.95\nend 2.97\nlayer 30\nparam 3 0 0\n"
    "[renderBuffer]\nid replay\nstart 3.59\nend 6.02\nlayer 31\nblend ONE ONE\nparam 3 0 0 0\n"
    "string tx=0; ty=0; tz=0;\nstring rx=0; ry=0; rz=t*30;\nstring sx=3; sy=3; sz=1;\n"
    "[efxRadialBlur]\nid zoom\nstart 0\nend 8\nlayer 35\nblend SRC_ALPHA ONE_MINUS_SRC_ALPHA\n"
    "param 8 0\nparam 0.5 0.5\nparam 0.0 0.04\nparam 0.3 0.6 0.7 0.4\n"
    "[efxMotionBlur]\nid trail\nstart 2.91\nend 6.02\nlayer 40\n"
    "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nparam 0.8 0.8\n"
    "[sound]\nstart 0\nend 8\nstring data/music.ogg\n";

enum PictureKind { SKY, DOTS, ORB };

// A 32-pixel picture: a colour ramp, bright dots every 8 pixels (the
// emitters), or a round soft spot (the sprite).
static void writePicture(const std::string &path, PictureKind kind)
{
    const int size = 32;
    std::vector<uint8_t> pixels;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            int dx = x - size / 2, dy = y - size / 2;
            int spot = std::max(0, 255 - (dx * dx + dy * dy) * 255 / (size * size / 4));
            uint8_t value = kind == DOTS ? (x % 8 == 3 && y % 8 == 3 ? 255 : 0)
                            : kind == ORB ? static_cast<uint8_t>(spot)
                                          : static_cast<uint8_t>(x * 8);
            pixels.insert(pixels.end(), {value, static_cast<uint8_t>(kind == SKY ? y * 4 : value),
                                         static_cast<uint8_t>(kind == SKY ? 60 : value)});
        }
    }
    writeTGA(path.c_str(), pixels.data(), size, size, 0);
}

static std::string readText(const std::string &path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The CPU seconds of a command and all it started.
static int timedCommand(const std::string &command, std::string *err, double *cpuSeconds)
{
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    int status = runCommand(command, nullptr, err);
    getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    *cpuSeconds = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                  seconds(before.ru_stime);
    return status;
}

class FarmTest : public ::testing::Test {
protected:
    // The demo and its glimra-record video, made once for all tests.
    static void SetUpTestSuite()
    {
        shared = new ScratchDirectory();
        writeDemo(*shared, "run", "gl_panoramic 0\ngl_width 640\ngl_height 480\nrecord_fps 25\n"
                  "demo_end 8", demoSections, "start 0\nend 0.01\n");
        std::string data = shared->path() + "/run/data/";
        writePicture(data + "sky.tga", SKY);
        writePicture(data + "dots.tga", DOTS);
        writePicture(data + "orb.tga", ORB);
        shared->write("run/data/camera.spl", "0 0 16 0 0 0 0 0 0 60 0.1 200\n"
                                             "2 1 12 0 0 0 0 0 0 60 0.1 200\n");
        std::vector<float> track = synth_track(9.0f);
        shared->write("run/data/music.ogg",
                      ogg_encode(track.data(), track.size() / 2, SYNTH_RATE, 0.3f));
        std::string err;
        recordStatus = timedCommand(recorder + " " + shared->path() + "/run " + shared->path() +
                                        "/record.mp4 --quiet --crf 0",
                                    &err, &recordCpu);
        recordErrors = err;
    }
    static void TearDownTestSuite() { delete shared; }

    void SetUp() override
    {
        ASSERT_EQ(recordStatus, 0) << recordErrors;
        scratch.write("tmp/.keep", "");
    }

    std::string run() const { return shared->path() + "/run"; }

    // Runs glimra-farm with its temporary files in the scratch "tmp".
    int farmCommand(const std::string &arguments, std::string *out, std::string *err,
                    double *cpu = nullptr)
    {
        std::string command = "cd " + scratch.path() + " && TMPDIR=" + scratch.path() + "/tmp " +
                              farm + " " + arguments;
        double ignored;
        if (out)
            return runCommand(command, out, err);
        return timedCommand(command, err, cpu ? cpu : &ignored);
    }

    // Each decoded frame's checksum and time of one stream ("v" or "a").
    std::string decoded(const std::string &video, const char *stream)
    {
        std::string out, err;
        runCommand("ffmpeg -v error -i " + video + " -map 0:" + stream + " -f framemd5 - | "
                   "grep -v '^#'",
                   &out, &err);
        EXPECT_NE(out, "") << video << ": " << err;
        return out;
    }

    void expectSameAsRecord(const std::string &video)
    {
        std::string expected = shared->path() + "/record.mp4";
        EXPECT_EQ(decoded(video, "v"), decoded(expected, "v"));
        EXPECT_EQ(decoded(video, "a"), decoded(expected, "a"));
    }

    std::string leftovers()
    {
        std::string out;
        runCommand("cd " + scratch.path() + " && find . -mindepth 1 | grep -v '^./tmp' | sort",
                   &out, nullptr);
        std::string temporary;
        runCommand("ls -A " + scratch.path() + "/tmp | grep -v '^.keep$'", &temporary, nullptr);
        return out + temporary;
    }

    static ScratchDirectory *shared;
    static int recordStatus;
    static double recordCpu;
    static std::string recordErrors;
    ScratchDirectory scratch;
};

ScratchDirectory *FarmTest::shared;
int FarmTest::recordStatus;
double FarmTest::recordCpu;
std::string FarmTest::recordErrors;

// Every frame in exactly one chunk; the cut near frame 100 pre-rolls from
// the blur's first frame, with its checkpoint.
TEST_F(FarmTest, PlanCoversEveryFrameOnceAndPrerollsWherePixelsCross)
{
    std::string out, err;
    ASSERT_EQ(farmCommand("plan " + run() + " --chunks 4", &out, &err), 0) << err;
    json plan = json::parse(out);
    EXPECT_EQ(plan["frames"], 200);
    ASSERT_EQ(plan["chunks"].size(), 4u);
    int next = 0;
    for (const json &chunk : plan["chunks"]) {
        EXPECT_EQ(chunk["first_frame"], next) << chunk;
        next = chunk["last_frame"].get<int>() + 1;
    }
    EXPECT_EQ(next, 200);
    const json &prerolled = plan["chunks"][2];
    EXPECT_EQ(prerolled["first_frame"], 75);
    EXPECT_EQ(prerolled["last_frame"], 150);
    EXPECT_EQ(prerolled["preroll_from"], 73);
    EXPECT_EQ(prerolled["checkpoint"], 73);
    EXPECT_EQ(prerolled["why"],
              "pre-roll from frame 73: efxMotionBlur 'trail' keeps a history from frame 73");
    EXPECT_EQ(plan["chunks"][1]["preroll_from"], nullptr);
    EXPECT_EQ(plan["chunks"][1]["checkpoint"], 50);
    EXPECT_EQ(plan["chunks"][0]["checkpoint"], nullptr);
    EXPECT_EQ(plan["checkpoints"], json({50, 73, 151}));
}

// Four chunks on two workers: the same pictures and sound as one recording,
// for at most 1.3 times its CPU time, and nothing left but the video.
TEST_F(FarmTest, LocalChunksMakeTheRecordedVideo)
{
    std::string err;
    double cpu = 0;
    ASSERT_EQ(farmCommand("render " + run() + " out.mp4 --chunks 4 --workers 2 --crf 0 --quiet",
                          nullptr, &err, &cpu),
              0)
        << err;
    EXPECT_EQ(err, "");
    expectSameAsRecord(scratch.path() + "/out.mp4");
    EXPECT_EQ(leftovers(), "./out.mp4\n");
    EXPECT_LE(cpu, 1.3 * recordCpu) << "farm " << cpu << " s, record " << recordCpu << " s";
    std::cout << "CPU: farm " << cpu << " s, record " << recordCpu << " s\n";
}

// The command line of every running process of `program`, by pid.
static std::vector<std::pair<pid_t, std::vector<std::string>>> processesOf(const std::string &program)
{
    std::vector<std::pair<pid_t, std::vector<std::string>>> found;
    DIR *processes = opendir("/proc");
    while (dirent *entry = processes ? readdir(processes) : nullptr) {
        pid_t pid = atoi(entry->d_name);
        std::string base = "/proc/" + std::string(entry->d_name);
        char exe[4096];
        ssize_t length = readlink((base + "/exe").c_str(), exe, sizeof(exe) - 1);
        if (pid <= 0 || length <= 0 || std::string(exe, length) != program)
            continue;
        std::vector<std::string> arguments;
        std::string line = readText(base + "/cmdline");
        for (size_t start = 0, end; (end = line.find('\0', start)) != std::string::npos;
             start = end + 1)
            arguments.push_back(line.substr(start, end - start));
        found.push_back({pid, arguments});
    }
    if (processes)
        closedir(processes);
    return found;
}

// The pids of `program` with an argument that contains `text`.
static std::vector<pid_t> processesNaming(const std::string &program, const std::string &text)
{
    std::vector<pid_t> pids;
    for (const auto &process : processesOf(program))
        for (const std::string &argument : process.second)
            if (argument.find(text) != std::string::npos) {
                pids.push_back(process.first);
                break;
            }
    return pids;
}

// The pid of the engine that draws the chunk starting at frame `first` of
// the render in `work`, 0 if none runs.
static pid_t chunkEngine(const std::string &work, int first)
{
    for (const auto &process : processesOf(GLIMRA_BINARY_DIR "/glimra")) {
        const std::vector<std::string> &arguments = process.second;
        bool ours = !arguments.empty() && arguments.back() == work + "/run";
        auto chunk = std::find(arguments.begin(), arguments.end(), "--chunk");
        if (ours && arguments.end() - chunk > 3 && chunk[2] == std::to_string(first))
            return process.first;
    }
    return 0;
}

// A chunk whose engine is killed half-way runs again, and the video is whole.
TEST_F(FarmTest, AKilledChunkEngineRunsAgain)
{
    std::string work = scratch.path() + "/work", chunk = work + "/chunk-2";
    std::string err;
    std::thread killer([&] {
        for (int tries = 0; tries < 1200; tries++) {
            pid_t engine = chunkEngine(work, 75);
            if (engine > 0 && atoi(readText(chunk + "/progress").c_str()) >= 20) {
                kill(engine, SIGKILL);
                return;
            }
            usleep(50000);
        }
    });
    int status = farmCommand("render " + run() + " out.mp4 --chunks 4 --crf 0 --quiet --work " +
                                 work,
                             nullptr, &err);
    killer.join();
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(readText(chunk + "/tries"), "2\n");
    EXPECT_EQ(readText(work + "/chunk-1/tries"), "1\n");
    expectSameAsRecord(scratch.path() + "/out.mp4");
    std::string out;
    ASSERT_EQ(farmCommand("status " + work, &out, &err), 0) << err;
    EXPECT_NE(out.find("chunk 2  frames 75-150  done  76/76 frames  2 tries"), std::string::npos)
        << out;
}

// Ctrl-C half-way: every engine stops, nothing is left at OUTPUT or in the
// temporary directory, and the exit code says the render was interrupted.
TEST_F(FarmTest, AnInterruptedRenderLeavesNothingBehind)
{
    const std::string engine = GLIMRA_BINARY_DIR "/glimra", scratchPath = scratch.path();
    std::thread interrupter([&] {
        for (int tries = 0; tries < 1200; tries++) {
            std::vector<pid_t> renders = processesNaming(farm, shared->path());
            if (!renders.empty() && processesNaming(engine, scratchPath).size() >= 2) {
                kill(renders[0], SIGINT);
                return;
            }
            usleep(50000);
        }
    });
    std::string err;
    int status = farmCommand("render " + run() + " out.mp4 --chunks 4 --workers 2 --quiet",
                             nullptr, &err);
    interrupter.join();
    EXPECT_EQ(status, 130) << err;
    EXPECT_EQ(leftovers(), "");
    EXPECT_EQ(processesNaming(engine, scratchPath), std::vector<pid_t>{});
}

// A demo whose engine fails: the render fails with the engine's error and
// leaves nothing; so does an output format without H.264.
TEST_F(FarmTest, FailuresLeaveNothingBehind)
{
    struct Case {
        const char *name, *sections, *output, *message;
    };
    const Case cases[] = {
        {"engine error", "[background]\nstart 0\nend 1\nstring data/missing.tga\n", "out.mp4",
         "Error: "},
        {"not a video container", "", "out.gif", "writes .mp4, .m4v, .mov or .mkv files"},
    };
    for (const Case &c : cases) {
        writeDemo(scratch, "broken", "gl_width 160\ngl_height 120\ndemo_end 1", c.sections);
        std::string err;
        EXPECT_EQ(farmCommand("render broken " + std::string(c.output) + " --chunks 2", nullptr,
                              &err),
                  1)
            << c.name;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        runCommand("rm -rf " + scratch.path() + "/broken", nullptr, nullptr);
        EXPECT_EQ(leftovers(), "") << c.name;
    }
}

// The same render as Slurm jobs on a one-node cluster started here.
TEST_F(FarmTest, SlurmJobsMakeTheRecordedVideo)
{
    if (getuid() != 0)
        GTEST_SKIP() << "the test cluster runs as root";
    // Short: the cluster's sockets live in it.
    char cluster[] = "/tmp/glimra-farm.XXXXXX";
    ASSERT_NE(mkdtemp(cluster), nullptr);
    std::string lines, err;
    ASSERT_EQ(runCommand(slurmCluster + " start " + cluster, &lines, &err), 0) << err;
    std::string work = scratch.path() + "/work";
    setenv("SLURM_CONF", (std::string(cluster) + "/slurm.conf").c_str(), 1);
    int status = farmCommand("render " + run() + " out.mp4 --chunks 4 --crf 0 --quiet "
                             "--executor slurm --partition main --work " + work,
                             nullptr, &err);
    std::string queue;
    runCommand("squeue -h", &queue, nullptr);
    unsetenv("SLURM_CONF");
    runCommand(slurmCluster + " stop " + cluster + " && rm -rf " + cluster, nullptr, nullptr);
    std::string logs;
    runCommand("tail -n 20 " + work + "/logs/*.log", &logs, nullptr);
    ASSERT_EQ(status, 0) << err << logs;
    EXPECT_EQ(queue, "");
    expectSameAsRecord(scratch.path() + "/out.mp4");
}
