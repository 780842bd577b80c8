// Where glimra-farm cuts a demo, and why (see plan.h).
#include "tools/farm/plan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using json = nlohmann::json;

// The number of capture buffers and of FBOs a param can name; addStore ignores any number outside
// 0 .. count-1.
enum { CAPTURE_BUFFERS = 10, FBOS = 20 };

// A number as the engine reads it from the generated script ("%.9g").
static float asSetting(double value)
{
    // Printing with the engine's own "%.9g" and parsing back as float gives the exact float the
    // engine ends up with, so the frame times here match the engine's to the bit.
    char text[32];
    snprintf(text, sizeof(text), "%.9g", value);
    return strtof(text, nullptr);
}

std::vector<float> farm_frame_times(double from, double fps, int frames)
{
    std::vector<float> times;
    float time = asSetting(from);
    const float step = 1.0f / asSetting(fps);
    // The time grows by adding the float step each frame, not as from + frame/fps, so it carries
    // the same rounding drift as the engine's clock.
    for (int frame = 0; frame < frames; frame++, time += step)
        times.push_back(time);
    return times;
}

FrameWindow farm_section_frames(const std::vector<float> &times, float start, float end)
{
    // Both searches need `times` ascending. `first` is the first frame with t >= start, and
    // `pastLast` the first with t >= end. Example: times 0, 0.5, 1, 1.5 with start 0.5 and end 1.5
    // give first 1 and pastLast 3, so frames 1 to 2. Start equal to end gives first > last.
    int first = static_cast<int>(std::lower_bound(times.begin(), times.end(), start) - times.begin());
    int pastLast = static_cast<int>(std::lower_bound(times.begin(), times.end(), end) - times.begin());
    return {first, pastLast - 1};
}

// ---------------------------------------------------------------------------
// What sections do to capture buffers and FBOs

enum Access { READ, WRITE_REPLACING, WRITE_ADDING };

// One section's use of a store ("capture buffer 3", "FBO 2").
struct StoreUse {
    std::string store;
    Access access;
};

struct SectionUse {
    std::string name;   // "saveBuffer 'snap'"
    FrameWindow frames;
    double layer;
    std::vector<StoreUse> uses;
};

static std::string sectionName(const json &section)
{
    std::string type = section["type"].is_string() ? section["type"].get<std::string>() : "?";
    const json &id = section["id"];
    // A non-empty id names the section. Otherwise its layer and start place it, as in "fbobind at
    // layer 2 from 3.5 s".
    if (id.is_string() && !id.get<std::string>().empty())
        return type + " '" + id.get<std::string>() + "'";
    char where[64];
    snprintf(where, sizeof(where), " at layer %g from %g s", section.value("layer", 0.0),
             section.value("start", 0.0));
    return type + where;
}

static float param(const json &section, size_t index)
{
    const json &params = section["params"];
    // A param the section does not have reads as 0.
    return index < params.size() ? params[index].get<float>() : 0.0f;
}

// A number param names store `kind` N when it truncates to 0 .. count-1.
static void addStore(std::vector<StoreUse> &uses, const char *kind, int count, float number,
                     Access access)
{
    // Truncation means 3.9 names "capture buffer 3", while 20 names no FBO because FBOS is 20.
    double whole = std::trunc(static_cast<double>(number));
    if (whole >= 0 && whole < count)
        uses.push_back({std::string(kind) + " " + std::to_string(static_cast<int>(whole)), access});
}

static void addBuffer(std::vector<StoreUse> &uses, float number, Access access)
{
    addStore(uses, "capture buffer", CAPTURE_BUFFERS, number, access);
}

// Shader samplers name capture buffers as "rttX" and FBOs as "fboX".
static void addSamplers(std::vector<StoreUse> &uses, const json &strings)
{
    // Entries before index 2 are skipped. Each later one is parsed as three words (type, name,
    // value), and entries that do not split into three are ignored.
    for (size_t i = 2; i < strings.size(); i++) {
        char type[128], name[128], value[512];
        if (sscanf(strings[i].get<std::string>().c_str(), "%127s %127s %511s", type, name, value) != 3)
            continue;
        std::string sampler = type;
        if (sampler != "sampler2D" && sampler != "samplerCube")
            continue;
        // "rtt3" reads capture buffer 3. An "fbo" value counts only on a sampler2D, so a
        // samplerCube naming an FBO adds nothing.
        if (strncmp(value, "rtt", 3) == 0)
            addBuffer(uses, atoi(value + 3), READ);
        else if (strncmp(value, "fbo", 3) == 0 && sampler == "sampler2D")
            addStore(uses, "FBO", FBOS, atoi(value + 3), READ);
    }
}

// The capture buffers and FBOs a section writes and reads, by the params
// and strings of its type.
static std::vector<StoreUse> storeUses(const json &section)
{
    std::vector<StoreUse> uses;
    std::string type = section["type"].is_string() ? section["type"].get<std::string>() : "";
    if (type == "saveBuffer") {
        addBuffer(uses, param(section, 0), WRITE_REPLACING);
    } else if (type == "fbobind") {
        // Cleared colour and depth at the bind: the FBO holds this frame only.
        bool clears = param(section, 1) == 1.0f && param(section, 2) == 1.0f;
        // A bind without both clears adds to what the FBO already held, so pixels from earlier
        // frames live on.
        addStore(uses, "FBO", FBOS, param(section, 0), clears ? WRITE_REPLACING : WRITE_ADDING);
    } else if (type == "renderBuffer") {
        addBuffer(uses, param(section, 0), READ);
    } else if (type == "renderFbo") {
        addStore(uses, "FBO", FBOS, param(section, 0), READ);
    } else if (type == "image" || type == "image2") {
        // The image types read a buffer only with exactly two params and the first equal to 1.
        if (section["params"].size() == 2 && param(section, 0) == 1.0f)
            addBuffer(uses, param(section, 1), READ);
    } else if (type == "imageMatrix") {
        if (param(section, 1) == 1.0f)
            addBuffer(uses, param(section, 2), READ);
    } else if (type == "macroBox") {
        if (param(section, 4) == 2.0f)
            addBuffer(uses, param(section, 5), READ);
    } else if (type == "particleMatrix2" || type == "particleTex2" || type == "rayMatrix") {
        // Sprites are drawn with a capture buffer's picture.
        addBuffer(uses, param(section, 0), READ);
        if (type == "particleTex2" && param(section, 3) > 0)
            addBuffer(uses, param(section, 4), READ);
    } else if (type == "glslshaderbind") {
        addSamplers(uses, section["strings"]);
    }
    return uses;
}

static bool keepsHistory(const json &section)
{
    // These effect types are taken to carry pixels across every frame of their window.
    static const char *const types[] = {"efxMotionBlur", "efxMotionBlurAccum", "efxAccum",
                                        "efxRepeat"};
    for (const char *type : types) {
        if (section["type"] == type)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Following one store frame by frame

// The picture a store holds: written (last replaced) at frame `since` by
// `writer`, read by `reader` up to frame `readUntil` (-1: not read in a
// later frame yet).
struct StoreContent {
    // `since` -1 means nothing has been written to the store yet.
    int since = -1, readUntil = -1;
    std::string writer, reader;
};

static void closeContent(const std::string &store, const StoreContent &content,
                         std::vector<PixelRange> &ranges)
{
    // Content never read in a frame after it was written makes no range. A read in the writing
    // frame alone needs no pre-roll.
    if (content.readUntil <= content.since)
        return;
    char frames[96];
    snprintf(frames, sizeof(frames), " from frame %d for %s until frame %d", content.since,
             content.reader.c_str(), content.readUntil);
    // A cut F with since < F <= readUntil must redraw from `since` to rebuild this content.
    ranges.push_back({content.since, content.readUntil,
                      content.writer + " keeps " + store + frames});
}

// Within a frame sections run by layer; in one layer the order depends on
// when they started, so a read there is taken to come first.
static bool runsBefore(const std::pair<const SectionUse *, Access> &a,
                       const std::pair<const SectionUse *, Access> &b)
{
    if (a.first->layer != b.first->layer)
        return a.first->layer < b.first->layer;
    // Within a layer, reads sort before writes (true > false). Because the sort is stable, ties
    // keep document order.
    return (a.second == READ) > (b.second == READ);
}

static void followStore(const std::string &store, const std::vector<SectionUse> &sections,
                        std::vector<PixelRange> &ranges)
{
    std::vector<std::pair<const SectionUse *, Access>> users;
    // The loop below covers only the frames where some user of this store is active.
    int firstFrame = INT_MAX, lastFrame = -1;
    for (const SectionUse &section : sections) {
        for (const StoreUse &use : section.uses) {
            if (use.store != store)
                continue;
            users.push_back({&section, use.access});
            firstFrame = std::min(firstFrame, section.frames.first);
            lastFrame = std::max(lastFrame, section.frames.last);
        }
    }
    std::stable_sort(users.begin(), users.end(), runsBefore);
    StoreContent content;
    for (int frame = firstFrame; frame <= lastFrame; frame++) {
        for (const auto &user : users) {
            const SectionUse &section = *user.first;
            if (frame < section.frames.first || frame > section.frames.last)
                continue;
            // A read extends the content only when it was written in an earlier frame. A read
            // before any write is ignored.
            if (user.second == READ && content.since >= 0 && content.since < frame) {
                content.readUntil = frame;
                content.reader = section.name;
            } else if (user.second == WRITE_REPLACING ||
                       (user.second == WRITE_ADDING && content.since < 0)) {
                // Only a replacing write, or the first adding write, starts new content. Later
                // adding writes keep `since`, because the older pixels stay under what is added.
                closeContent(store, content, ranges);
                content = StoreContent();
                content.since = frame;
                content.writer = section.name;
            }
        }
    }
    // The content still held after the last frame is closed here too.
    closeContent(store, content, ranges);
}

std::vector<PixelRange> farm_pixel_ranges(const json &demo, const std::vector<float> &times)
{
    std::vector<PixelRange> ranges;
    std::vector<SectionUse> sections;
    std::vector<std::string> stores;
    for (const json &section : demo["sections"]) {
        FrameWindow frames = farm_section_frames(times, section["start"].get<float>(),
                                                 section["end"].get<float>());
        // Sections whose window holds no frame are skipped entirely.
        if (frames.first > frames.last)
            continue;
        // A history over one frame carries nothing forward, so it makes no range.
        if (keepsHistory(section) && frames.first < frames.last)
            ranges.push_back({frames.first, frames.last,
                              sectionName(section) + " keeps a history from frame " +
                                  std::to_string(frames.first)});
        SectionUse use = {sectionName(section), frames, section.value("layer", 0.0),
                          storeUses(section)};
        for (const StoreUse &store : use.uses) {
            // Each store is recorded once, in first-seen order, so followStore runs once per
            // store.
            if (std::find(stores.begin(), stores.end(), store.store) == stores.end())
                stores.push_back(store.store);
        }
        // Only sections that touch a store are passed to followStore.
        if (!use.uses.empty())
            sections.push_back(use);
    }
    for (const std::string &store : stores)
        followStore(store, sections, ranges);
    return ranges;
}

// ---------------------------------------------------------------------------
// Cuts

int farm_preroll_from(const std::vector<PixelRange> &ranges, int cut, const PixelRange **decisive)
{
    *decisive = nullptr;
    // Each round moves `from` back to the earliest start among the ranges crossing it, until none
    // crosses. `from` strictly decreases, so the loop ends. Example: ranges [10,30] and [5,12]
    // with cut 20: [10,30] gives 10, then [5,12] gives 5, and nothing crosses 5, so the result is
    // 5, decided by [5,12].
    int from = cut;
    for (;;) {
        const PixelRange *earliest = nullptr;
        for (const PixelRange &range : ranges) {
            if (range.first < from && from <= range.last &&
                (!earliest || range.first < earliest->first))
                earliest = &range;
        }
        if (!earliest)
            return from;
        from = earliest->first;
        *decisive = earliest;
    }
}

// The cut in [lowest, highest] with the shortest pre-roll; ties go to the
// one nearest `target`, then to the earlier.
static int bestCut(const std::vector<PixelRange> &ranges, int target, int lowest, int highest)
{
    // The target clamped into the window is returned only if the loop below never runs.
    int best = std::max(lowest, std::min(target, highest));
    long bestCost = LONG_MAX;
    for (int cut = lowest; cut <= highest; cut++) {
        const PixelRange *decisive;
        // The cost is the pre-roll length in frames.
        long cost = cut - farm_preroll_from(ranges, cut, &decisive);
        bool nearer = std::abs(cut - target) < std::abs(best - target);
        // Cuts are scanned upward and ties need a strictly nearer cut, so the earlier of two
        // equally near cuts wins.
        if (cost < bestCost || (cost == bestCost && nearer)) {
            best = cut;
            bestCost = cost;
        }
    }
    return best;
}

static FarmChunk chunkFrom(const std::vector<PixelRange> &ranges, int index, int first, int last)
{
    const PixelRange *decisive;
    int from = farm_preroll_from(ranges, first, &decisive);
    // The reason reads, in order: the range that forced the pre-roll, the first chunk, or a cut no
    // range crosses.
    std::string why = decisive ? "pre-roll from frame " + std::to_string(from) + ": " + decisive->why
                      : first == 0 ? "the first chunk starts with the range"
                                   : "no pixel state crosses frame " + std::to_string(first);
    return {index, first, last, from, why};
}

std::vector<FarmChunk> farm_plan_chunks(const std::vector<PixelRange> &ranges, int frames,
                                        int chunks)
{
    // The chunk count is clamped to 1 .. frames.
    chunks = std::max(1, std::min(chunks, frames));
    // Each cut looks as far as half a chunk either side of its even split.
    const int reach = frames / chunks / 2;
    std::vector<int> starts = {0};
    for (int k = 1; k < chunks; k++) {
        // Example: 100 frames in 3 chunks give a reach of 16. For k = 1 the target is 33, lowest
        // is max(1, 17) = 17 and highest is min(98, 49) = 49.
        int target = static_cast<int>(std::lround(static_cast<double>(k) * frames / chunks));
        // Each cut leaves at least one frame to the previous chunk.
        int lowest = std::max(starts.back() + 1, target - reach);
        // Each cut leaves at least one frame for every later chunk.
        int highest = std::min(frames - (chunks - k), target + reach);
        // Where the bounds cross, the window collapses to `lowest`, which becomes the cut.
        starts.push_back(bestCut(ranges, target, lowest, std::max(lowest, highest)));
    }
    std::vector<FarmChunk> plan;
    for (int k = 0; k < chunks; k++) {
        // Each chunk ends just before the next cut, and the last chunk ends at frame frames-1.
        int last = k + 1 < chunks ? starts[k + 1] - 1 : frames - 1;
        plan.push_back(chunkFrom(ranges, k, starts[k], last));
    }
    return plan;
}
