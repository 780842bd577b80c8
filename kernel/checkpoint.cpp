// Farm rendering: the switches, the state pass and chunk steps of the main
// loop, and the checkpoint file.
#include "kernel/checkpoint.h"

#include <GL/glew.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "expr/driver.h"
#include "expr/expr.h"
#include "graphics/particles.h"
#include "kernel/demo.h"
#include "core/log.h"
#include "core/section.h"
#include "kernel/timeline.h"
#include "sound/sndlib.h"

enum { CHECKPOINT_VERSION = 1 };
static const char CHECKPOINT_MAGIC[8] = {'G', 'L', 'M', 'S', 'T', 'A', 'T', 'E'};

enum FarmRole { FARM_NONE, FARM_STATE_PASS, FARM_CHUNK };

// The farm run this engine takes part in; written by the switches only,
// except `next`, the frame about to be drawn.
static struct {
    FarmRole role;
    std::string directory;             // state pass: where checkpoints go
    std::vector<int> checkpointFrames; // state pass: ascending
    int preroll, first, last;          // chunk: frames drawn from, sent from, last
    std::string checkpoint;            // chunk: the checkpoint of frame `preroll`
    bool chunkFollows;                 // state pass: it goes on as the chunk
    int next;
} farm;

// ---------------------------------------------------------------------------
// Switches

static int frameNumber(const char *text)
{
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1 << 30)
        engineError("Farm frame number '%s' is not a frame", text);
    return static_cast<int>(value);
}

static std::vector<int> frameList(const char *text)
{
    std::vector<int> frames;
    std::string list = text;
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        frames.push_back(frameNumber(list.substr(start, comma - start).c_str()));
        if (frames.size() > 1 && frames.back() <= frames[frames.size() - 2])
            engineError("Checkpoint frames '%s' are not ascending", text);
        start = comma + 1;
    }
    return frames;
}

// The engine moves into the run directory, so names are taken as they
// stand at start-up.
static std::string absoluteName(const char *name)
{
    if (name[0] == '/')
        return name;
    char here[4096];
    if (!getcwd(here, sizeof(here)))
        engineError("The working directory cannot be read: %s", strerror(errno));
    return std::string(here) + "/" + name;
}

// Drops `count` switches after the program name.
static void dropSwitches(int &argc, char **&argv, int count)
{
    argv[count] = argv[0];
    argv += count;
    argc -= count;
}

// --checkpoints, then --chunk, then --checkpoint, each optional.
void takeFarmSwitches(int &argc, char **&argv)
{
    if (argc > 3 && strcmp(argv[1], "--checkpoints") == 0) {
        farm.role = FARM_STATE_PASS;
        farm.directory = absoluteName(argv[2]);
        farm.checkpointFrames = frameList(argv[3]);
        dropSwitches(argc, argv, 3);
    }
    if (argc < 2 || strcmp(argv[1], "--chunk") != 0)
        return;
    if (argc < 5)
        engineError("--chunk needs the pre-roll, first and last frame");
    farm.chunkFollows = farm.role == FARM_STATE_PASS;
    if (!farm.chunkFollows)
        farm.role = FARM_CHUNK;
    farm.preroll = frameNumber(argv[2]);
    farm.first = frameNumber(argv[3]);
    farm.last = frameNumber(argv[4]);
    dropSwitches(argc, argv, 4);
    if (argc > 2 && strcmp(argv[1], "--checkpoint") == 0) {
        farm.checkpoint = absoluteName(argv[2]);
        dropSwitches(argc, argv, 2);
    }
    if (farm.preroll > farm.first || farm.first > farm.last)
        engineError("Chunk frames %d %d %d are out of order", farm.preroll, farm.first, farm.last);
    if (farm.chunkFollows && farm.checkpointFrames.back() > farm.last)
        engineError("A state pass that goes on with a chunk to frame %d writes no checkpoint "
                    "after it", farm.last);
    if (!farm.chunkFollows && farm.preroll > 0 && farm.checkpoint.empty())
        engineError("A chunk from frame %d needs the checkpoint of that frame", farm.preroll);
}

// ---------------------------------------------------------------------------
// Checkpoints

static void putString(StateBytes *out, const char *text)
{
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    putState(out, length);
    putStateBytes(out, text, length);
}

static std::string takeString(StateReader *in)
{
    const uint32_t length = takeState<uint32_t>(in);
    if (length > in->size - in->position) {
        in->failed = true;
        return "";
    }
    std::string text(reinterpret_cast<const char *>(in->data + in->position), length);
    in->position += length;
    return text;
}

// A block of bytes with its length in front, so a reader can check that a
// part was read whole.
static void putBlock(StateBytes *out, const StateBytes &block)
{
    putState(out, static_cast<uint64_t>(block.size()));
    putStateBytes(out, block.data(), block.size());
}

static StateReader takeBlock(StateReader *in)
{
    const uint64_t size = takeState<uint64_t>(in);
    if (in->failed || size > in->size - in->position) {
        in->failed = true;
        return stateReader(nullptr, 0);
    }
    StateReader block = stateReader(in->data + in->position, size);
    in->position += size;
    return block;
}

// The clock and what the frames feed each other through the demo record.
struct ClockState {
    float currentTime, timeStep, frameTime;
    int32_t frameCount, fpsFrames;
    float fpsTime, fpsValue, beat;
};

static ClockState clockState()
{
    return {demoSystem.currentTime, demoSystem.timeStep, demoSystem.frameTime, demoSystem.frameCount,
            demoSystem.fpsFrames,   demoSystem.fpsTime,  demoSystem.fpsValue,  demoSystem.beat};
}

static void setClockState(const ClockState &clock)
{
    demoSystem.currentTime = clock.currentTime;
    demoSystem.timeStep = clock.timeStep;
    demoSystem.frameTime = clock.frameTime;
    demoSystem.frameCount = clock.frameCount;
    demoSystem.fpsFrames = clock.fpsFrames;
    demoSystem.fpsTime = clock.fpsTime;
    demoSystem.fpsValue = clock.fpsValue;
    demoSystem.beat = clock.beat;
}

static void saveFormula(const ExprDriver *driver, StateBytes *out)
{
    putState(out, driver->result);
    StateBytes values;
    uint32_t count = 0;
    struct Visit {
        StateBytes *values;
        uint32_t *count;
    } visit = {&values, &count};
    visitValues(driver->variables, [](const char *name, double value, void *user) {
        Visit *visit = static_cast<Visit *>(user);
        putString(visit->values, name);
        putState(visit->values, value);
        ++*visit->count;
    }, &visit);
    putState(out, count);
    putStateBytes(out, values.data(), values.size());
}

// Variables are set by name: one the formula has not made yet in this run
// is made, as its first evaluation would.
static bool restoreFormula(ExprDriver *driver, StateReader *in)
{
    driver->result = takeState<double>(in);
    const uint32_t count = takeState<uint32_t>(in);
    for (uint32_t i = 0; i < count && !in->failed; i++) {
        const std::string name = takeString(in);
        const double value = takeState<double>(in);
        if (!driver->variables || setValue(driver->variables, name.c_str(), value) != EXPR_OK)
            return false;
    }
    return !in->failed;
}

static void saveHold(const SectionHold &hold, StateBytes *out)
{
    switch (hold.state) {
    case HELD_BYTES:
        putStateBytes(out, reinterpret_cast<const void *>(hold.handle), hold.stateBytes);
        break;
    case HELD_FORMULA:
        saveFormula(reinterpret_cast<const ExprDriver *>(hold.handle), out);
        break;
    case HELD_PARTICLES:
        particle_system_save(reinterpret_cast<const ParticleSystem *>(hold.handle), out);
        break;
    case HELD_RAYS:
        ray_system_save(reinterpret_cast<const RaySystem *>(hold.handle), out);
        break;
    case HELD_NOTHING:
        break;
    }
}

static bool restoreHold(const SectionHold &hold, StateReader *in)
{
    switch (hold.state) {
    case HELD_BYTES:
        return takeStateBytes(in, reinterpret_cast<void *>(hold.handle), hold.stateBytes);
    case HELD_FORMULA:
        return restoreFormula(reinterpret_cast<ExprDriver *>(hold.handle), in);
    case HELD_PARTICLES:
        return particle_system_restore(reinterpret_cast<ParticleSystem *>(hold.handle), in);
    case HELD_RAYS:
        return ray_system_restore(reinterpret_cast<RaySystem *>(hold.handle), in);
    case HELD_NOTHING:
        break;
    }
    return true;
}

// Each section by its place in the list, named so that a checkpoint of
// another demo is told apart, with what its holds carry.
static void saveSections(StateBytes *out)
{
    int32_t count = 0;
    for (const Section *section = demoSystem.sectionList; section; section = section->next)
        count++;
    putState(out, count);
    for (const Section *section = demoSystem.sectionList; section; section = section->next) {
        putString(out, section->identifier);
        putState(out, section->typeIndex);
        putState(out, section->holdCount);
        for (int i = 0; i < section->holdCount; i++) {
            const SectionHold &hold = section->holds[i];
            putState(out, hold.state);
            StateBytes block;
            saveHold(hold, &block);
            putBlock(out, block);
        }
    }
}

static const char *restoreSections(StateReader *in)
{
    int32_t count = takeState<int32_t>(in);
    for (Section *section = demoSystem.sectionList; section; section = section->next, count--) {
        if (count <= 0)
            return "it has fewer sections";
        if (takeString(in) != section->identifier || takeState<int32_t>(in) != section->typeIndex ||
            takeState<int32_t>(in) != section->holdCount)
            return "its sections differ";
        for (int i = 0; i < section->holdCount; i++) {
            const SectionHold &hold = section->holds[i];
            if (takeState<HeldState>(in) != hold.state)
                return "its sections hold other things";
            StateReader block = takeBlock(in);
            if (!restoreHold(hold, &block) || block.position != block.size)
                return "the state of a section does not fit";
        }
    }
    return count == 0 && !in->failed ? nullptr : "it has more sections";
}

StateBytes saveCheckpoint(int frame)
{
    StateBytes out;
    putStateBytes(&out, CHECKPOINT_MAGIC, sizeof(CHECKPOINT_MAGIC));
    putState(&out, static_cast<int32_t>(CHECKPOINT_VERSION));
    putState(&out, static_cast<int32_t>(frame));
    putState(&out, clockState());
    uint32_t z, w;
    mwc_state(&z, &w);
    putState(&out, z);
    putState(&out, w);
    putState(&out, exprRandomState());
    StateBytes sound;
    snd_save_state(&sound);
    putBlock(&out, sound);
    saveSections(&out);
    return out;
}

// The clock of the restoring run must have reached the same time by the
// same steps: a checkpoint is never a way to jump in time.
static const char *restoreGlobals(StateReader *in, int frame)
{
    char magic[sizeof(CHECKPOINT_MAGIC)];
    takeStateBytes(in, magic, sizeof(magic));
    if (memcmp(magic, CHECKPOINT_MAGIC, sizeof(magic)) != 0 ||
        takeState<int32_t>(in) != CHECKPOINT_VERSION)
        return "it is not a checkpoint of this engine";
    if (takeState<int32_t>(in) != frame)
        return "it is the checkpoint of another frame";
    const ClockState clock = takeState<ClockState>(in);
    if (memcmp(&clock.currentTime, &demoSystem.currentTime, sizeof(float)) != 0)
        return "its demo time differs";
    setClockState(clock);
    const uint32_t z = takeState<uint32_t>(in), w = takeState<uint32_t>(in);
    mwc_seed(z, w);
    exprSeedRandom(takeState<uint32_t>(in));
    StateReader sound = takeBlock(in);
    if (!snd_restore_state(&sound))
        return "its sound does not fit";
    return nullptr;
}

bool restoreCheckpoint(const StateBytes &bytes, int frame, const char *name)
{
    StateReader in = stateReader(bytes.data(), bytes.size());
    const char *problem = restoreGlobals(&in, frame);
    if (!problem)
        problem = restoreSections(&in);
    if (!problem && in.position != in.size)
        problem = "it goes on past its end";
    if (problem) {
        engineError("Checkpoint '%s' does not fit this demo at frame %d: %s", name, frame, problem);
        return false;
    }
    return true;
}

// Written under a temporary name and renamed, so that a chunk waiting for
// the file never reads half of it.
static void writeCheckpointFile(int frame)
{
    const std::string path = farm.directory + "/checkpoint-" + std::to_string(frame) + ".bin";
    const std::string temporary = path + ".part";
    const StateBytes bytes = saveCheckpoint(frame);
    FILE *file = fopen(temporary.c_str(), "wb");
    bool written = file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    written = file && fclose(file) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0)
        engineError("Checkpoint '%s' cannot be written: %s", path.c_str(), strerror(errno));
}

static void readCheckpointFile(int frame)
{
    std::ifstream file(farm.checkpoint, std::ios::binary);
    if (!file)
        engineError("Checkpoint '%s' cannot be read", farm.checkpoint.c_str());
    const StateBytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    restoreCheckpoint(bytes, frame, farm.checkpoint.c_str());
}

// ---------------------------------------------------------------------------
// Steps of the main loop

// The state pass draws nothing: whatever the sections send to GL is thrown
// away before it reaches a pixel (without the driver's support it draws,
// only slower), and particle systems skip their sprites, while the CPU
// moves the state on as in a recording.
static void discardPixels()
{
    if (GLEW_VERSION_3_0)
        glEnable(GL_RASTERIZER_DISCARD);
    particles_set_drawn(false);
}

static void drawPixels()
{
    if (GLEW_VERSION_3_0)
        glDisable(GL_RASTERIZER_DISCARD);
    particles_set_drawn(true);
}

static bool chunkFrame();

// A state pass that goes on as a chunk (the last of a render, which saves
// starting one more engine) turns into it at the chunk's first drawn
// frame, with the state it has reached instead of a checkpoint's, and
// writes the checkpoints that are still due on the way.
static bool statePassFrame()
{
    if (farm.chunkFollows && farm.next == std::max(farm.preroll - 1, 0)) {
        farm.role = FARM_CHUNK;
        drawPixels();
        return chunkFrame();
    }
    if (!farm.chunkFollows && farm.next >= farm.checkpointFrames.back()) {
        demoSystem.quit = 1;
        return false;
    }
    discardPixels();
    return true;
}

// A chunk starts drawing one frame before its pre-roll: every section that
// runs at the pre-roll frame has then run once before it, and sees the
// time of the frame before in exec as in the whole run.
static bool chunkFrame()
{
    const int firstDrawn = farm.preroll > 0 ? farm.preroll - 1 : 0;
    while (farm.next < firstDrawn) {
        advanceTime();
        farm.next++;
    }
    if (farm.next == farm.preroll && !farm.checkpoint.empty())
        readCheckpointFile(farm.preroll);
    if (farm.next > farm.last) {
        demoSystem.quit = 1;
        return false;
    }
    return true;
}

bool farmBeforeFrame()
{
    for (int frame : farm.checkpointFrames)
        if (frame == farm.next)
            writeCheckpointFile(frame);
    bool draw = true;
    if (farm.role == FARM_STATE_PASS)
        draw = statePassFrame();
    else if (farm.role == FARM_CHUNK)
        draw = chunkFrame();
    if (draw)
        farm.next++;
    return draw;
}

// Types whose exec moves state that later frames read without a hold for
// it: a camera is what formulas see as cam_*, a viewport is their vpWidth
// and vpHeight, and a repeat runs other sections.
static const char *const STATE_MOVING_TYPES[] = {"camera", "camera2", "camera3", "efxViewport",
                                                 "efxRepeat"};

bool farmRunsSection(const Section *section)
{
    if (farm.role != FARM_STATE_PASS)
        return true;
    for (int i = 0; i < section->holdCount; i++)
        if (section->holds[i].state != HELD_NOTHING)
            return true;
    for (const char *type : STATE_MOVING_TYPES)
        if (strcmp(sectionTypeName(section), type) == 0)
            return true;
    return false;
}

bool farmRecordsFrame()
{
    const int drawn = farm.next - 1;
    switch (farm.role) {
    case FARM_STATE_PASS:
        return false;
    case FARM_CHUNK:
        return drawn >= farm.first && drawn <= farm.last;
    case FARM_NONE:
        break;
    }
    return true;
}
