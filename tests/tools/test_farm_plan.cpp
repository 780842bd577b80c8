// glimra-farm's planning without a display: which frames a section window
// holds, the pixel state that crosses frames, how far a chunk pre-rolls,
// and where the cuts go.
#include <gtest/gtest.h>

#include "tools/farm/plan.h"

using json = nlohmann::json;

// A glimra-check section: type, id, start, end, layer, params, strings.
static json section(const char *type, const char *id, double start, double end, double layer,
                    std::vector<float> params, std::vector<std::string> strings = {})
{
    // Builds one section in the JSON shape the planner reads, with params and strings as arrays.
    return {{"type", type}, {"id", id},         {"start", start},    {"end", end},
            {"layer", layer}, {"params", params}, {"strings", strings}};
}

// The frame times follow the engine's float sum of 1/fps steps: at 25 fps
// five steps fall short of 0.2, so a window starting at 0.2 begins at
// frame 6 and one ending there still holds frame 5; from 2 s at 10 fps,
// frame 5 comes just before 2.5 s. First -1: no frame.
TEST(FarmPlan, SectionWindowsFollowTheEnginesFloatClock)
{
    struct Case {
        double from, fps, start, end;
        int first, last;
    };
    // Each case gives the clock's start, the fps, a window in absolute seconds, and the expected
    // first and last frame counted from the clock's start.
    const Case cases[] = {
        {0, 25, 0.2, 1, 6, 24},    {0, 25, 0, 0.2, 0, 5},      {0, 10, 1, 2, 10, 19},
        {2, 10, 0, 2.5, 0, 5},     {0, 10, 5, 6, -1, -1},      {0, 10, 0.31, 0.39, -1, -1},
    };
    for (const Case &c : cases) {
        // 30 frames: at 10 fps the last falls near 2.9 s, so the 5 to 6 s window holds none, and
        // 0.31 to 0.39 s lies between frames 3 and 4.
        std::vector<float> times = farm_frame_times(c.from, c.fps, 30);
        FrameWindow window = farm_section_frames(times, c.start, c.end);
        // An empty window is any with first after last; its exact values are not checked.
        if (c.first < 0) {
            EXPECT_GT(window.first, window.last) << c.start << " to " << c.end;
            continue;
        }
        EXPECT_EQ(window.first, c.first) << c.start << " to " << c.end << " at " << c.fps;
        EXPECT_EQ(window.last, c.last) << c.start << " to " << c.end << " at " << c.fps;
    }
}

// At 10 fps from 0 over 50 frames: second S is frame 10 S.
TEST(FarmPlan, PixelStateRangesOfSectionTypes)
{
    struct Case {
        const char *name;
        json sections;
        std::vector<std::pair<int, int>> ranges;
        const char *firstWhy;
    };
    // Pairs are first and last frame. Layers order the work within a frame: saveBuffer at layer 2
    // before the particles at 9 means the buffer is read in the frame that wrote it, so no range;
    // renderBuffer at 2 before saveBuffer at 4 reads the previous frame's save, giving one
    // two-frame range per step over frames 10 to 12.
    const Case cases[] = {
        {"motion blur keeps its history over its window",
         {section("efxMotionBlur", "trail", 1, 2, 5, {0.8f, 0.8f})},
         {{10, 19}},
         "efxMotionBlur 'trail' keeps a history from frame 10"},
        {"the accumulation buffer and repeats likewise",
         {section("efxAccum", "acc", 0, 1, 5, {}), section("efxRepeat", "rep", 3, 3.5, 5, {})},
         {{0, 9}, {31, 35}},
         "efxAccum 'acc' keeps a history from frame 0"},
        {"a buffer saved once and drawn later",
         {section("saveBuffer", "snap", 1, 1.05, 5, {3, 0, 0}),
          section("renderBuffer", "show", 1.5, 2, 6, {3, 0, 0, 1})},
         {{10, 19}},
         "saveBuffer 'snap' keeps capture buffer 3 from frame 10 for renderBuffer 'show' "
         "until frame 19"},
        {"a buffer saved and drawn in the same frames, saved first",
         {section("saveBuffer", "snap", 0, 5, 2, {1, 1, 1}),
          section("particleTex2", "sparks", 0, 5, 9, {1, 1, 200})},
         {},
         nullptr},
        {"feedback: each frame draws the previous frame's buffer",
         {section("renderBuffer", "trail", 1, 1.3, 2, {2, 0, 0, 1}),
          section("saveBuffer", "feed", 1, 1.3, 4, {2, 1, 1})},
         {{10, 11}, {11, 12}},
         nullptr},
        {"other buffer numbers do not meet",
         {section("saveBuffer", "snap", 1, 1.05, 5, {1, 0, 0}),
          section("renderBuffer", "show", 1.5, 2, 6, {2, 0, 0, 1}),
          section("renderBuffer", "none", 1.5, 2, 6, {-1, 0, 0, 1})},
         {},
         nullptr},
        {"a read before any write sees the buffer as it starts",
         {section("renderBuffer", "show", 0, 1, 6, {4, 0, 0, 1}),
          section("saveBuffer", "snap", 2, 2.05, 5, {4, 0, 0})},
         {},
         nullptr},
        {"an FBO drawn into without a clear keeps adding",
         {section("fbobind", "into", 1, 2, 1, {7, 0, 0}),
          section("renderFbo", "out", 1, 2, 3, {7, 0, 0, 1})},
         {{10, 19}},
         "fbobind 'into' keeps FBO 7 from frame 10 for renderFbo 'out' until frame 19"},
        {"an FBO cleared at each bind holds one frame",
         {section("fbobind", "into", 1, 2, 1, {7, 1, 1}),
          section("renderFbo", "out", 1, 2, 3, {7, 0, 0, 1})},
         {},
         nullptr},
        {"shader samplers, image sources and particle sprites read buffers",
         {section("saveBuffer", "snap", 0, 0.05, 1, {4, 0, 0}),
          section("glslshaderbind", "grade", 1, 1.2, 2, {},
                  {"a.vert", "b.frag", "sampler2D frame rtt4"}),
          section("image2", "pic", 2, 2.2, 2, {1, 4}),
          section("particleMatrix2", "dust", 3, 3.2, 2, {4})},
         {{0, 32}},
         "saveBuffer 'snap' keeps capture buffer 4 from frame 0 for particleMatrix2 'dust' until "
         "frame 32"},
    };
    std::vector<float> times = farm_frame_times(0, 10, 50);
    for (const Case &c : cases) {
        // The planner reads the sections from a JSON object that here holds nothing else.
        std::vector<PixelRange> ranges = farm_pixel_ranges({{"sections", c.sections}}, times);
        std::vector<std::pair<int, int>> found;
        for (const PixelRange &range : ranges)
            found.push_back({range.first, range.last});
        EXPECT_EQ(found, c.ranges) << c.name;
        // The reason is checked only where the case names one; the feedback case yields ranges but
        // leaves its reason unchecked.
        if (c.firstWhy && !ranges.empty()) {
            EXPECT_EQ(ranges[0].why, c.firstWhy) << c.name;
        }
    }
}

// A pre-roll frame needs its own pre-roll: cutting at 25 inside [15, 30]
// starts at 15, which lies inside [10, 20], so at 10.
TEST(FarmPlan, PrerollReachesAFrameNoRangeCrosses)
{
    // The ranges overlap: a and b share frames 15 to 20, while c stands apart.
    const std::vector<PixelRange> ranges = {{10, 20, "a"}, {15, 30, "b"}, {40, 41, "c"}};
    // Each pair is a cut and its expected start: 21 falls in b, whose start 15 falls in a, so 10;
    // a cut on a range's first frame, as at 10, needs no pre-roll; 31 lies past b; 41 lies in c,
    // so 40.
    const int cases[][2] = {{25, 10}, {12, 10}, {10, 10}, {31, 31}, {41, 40}, {21, 10}};
    for (const auto &c : cases) {
        const PixelRange *decisive;
        EXPECT_EQ(farm_preroll_from(ranges, c[0], &decisive), c[1]) << "cut " << c[0];
        // A decisive range is reported exactly when the start moves back from the cut.
        EXPECT_EQ(decisive != nullptr, c[1] != c[0]) << "cut " << c[0];
    }
    const PixelRange *decisive;
    farm_preroll_from(ranges, 25, &decisive);
    // For cut 25 the decisive range is a, which set the final start, not b, which the cut fell in.
    EXPECT_EQ(decisive->why, "a");
}

// Every frame in exactly one chunk, in order.
static void expectCoverage(const std::vector<FarmChunk> &chunks, int frames, const char *name)
{
    int next = 0;
    for (size_t k = 0; k < chunks.size(); k++) {
        // Chunks must be numbered by position, contiguous and non-empty, and each must pre-roll
        // from no later than its own first frame.
        EXPECT_EQ(chunks[k].index, static_cast<int>(k)) << name;
        EXPECT_EQ(chunks[k].first, next) << name;
        EXPECT_LE(chunks[k].first, chunks[k].last) << name;
        EXPECT_LE(chunks[k].prerollFrom, chunks[k].first) << name;
        next = chunks[k].last + 1;
    }
    // The last chunk must end on the final frame.
    EXPECT_EQ(next, frames) << name;
}

TEST(FarmPlan, CutsNearTheEvenSplitWithTheShortestPreroll)
{
    struct Case {
        const char *name;
        int frames, chunks;
        std::vector<PixelRange> ranges;
        std::vector<int> firsts, prerolls;
    };
    // The even split of 100 frames in 4 aims at 25, 50 and 75. With [20, 30] over 25 the cut moves
    // to 20, five frames away, rather than 31, six away, and needs no pre-roll because the range
    // begins there. With [28, 70] the clean cuts nearest 50 are 28 and 71, and 71 is nearer. A
    // range over every frame makes any later cut pre-roll to frame 0.
    const Case cases[] = {
        {"even split", 100, 4, {}, {0, 25, 50, 75}, {0, 25, 50, 75}},
        {"a range over the target moves the cut to its nearer clean side", 100, 4,
         {{20, 30, "blur"}}, {0, 20, 50, 75}, {0, 20, 50, 75}},
        {"a long range: the clean cut nearest the target", 100, 2,
         {{28, 70, "blur"}, {48, 52, "snap"}}, {0, 71}, {0, 71}},
        {"no clean cut: the shortest pre-roll before the nearest", 100, 2, {{0, 99, "blur"}},
         {0, 25}, {0, 0}},
        {"more chunks than frames: one frame each", 3, 5, {}, {0, 1, 2}, {0, 1, 2}},
        {"one chunk", 7, 1, {{2, 5, "blur"}}, {0}, {0}},
    };
    for (const Case &c : cases) {
        std::vector<FarmChunk> chunks = farm_plan_chunks(c.ranges, c.frames, c.chunks);
        expectCoverage(chunks, c.frames, c.name);
        std::vector<int> firsts, prerolls;
        for (const FarmChunk &chunk : chunks) {
            firsts.push_back(chunk.first);
            prerolls.push_back(chunk.prerollFrom);
        }
        EXPECT_EQ(firsts, c.firsts) << c.name;
        EXPECT_EQ(prerolls, c.prerolls) << c.name;
    }
}

TEST(FarmPlan, EachChunkSaysWhyItStartsWhereItDoes)
{
    std::vector<FarmChunk> chunks =
        farm_plan_chunks({{0, 60, "efxMotionBlur 'trail' keeps a history from frame 0"}}, 100, 4);
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].why, "the first chunk starts with the range");
    // Chunk 1 starts inside the range, so it pre-rolls to frame 0 and quotes the range's reason.
    EXPECT_EQ(chunks[1].why,
              "pre-roll from frame 0: efxMotionBlur 'trail' keeps a history from frame 0");
    // Target 50 lies inside the range; frame 61, just past its end, is the clean cut the chunk
    // takes.
    EXPECT_EQ(chunks[2].first, 61);
    EXPECT_EQ(chunks[2].why, "no pixel state crosses frame 61");
}
