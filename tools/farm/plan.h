// glimra-farm's plan: where to cut a demo's frames into chunks that render
// apart, and how far back each chunk starts drawing to rebuild the pixels
// that earlier frames leave behind. Decisions only: no processes, no GL.
//
// A chunk runs the engine from a checkpoint of all CPU state, but pixel
// state (motion-blur history, the accumulation buffer, capture buffers and
// FBOs) is not in a checkpoint: it is rebuilt by drawing, unseen, the frames
// it comes from (the pre-roll).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Frames `first` to `last` depend on pixels kept from frame `first`: a cut
// at F with first < F <= last must draw from `first` on.
struct PixelRange {
    int first, last;
    std::string why;   // "efxMotionBlur 'trail' keeps a history from frame 12"
};

struct FarmChunk {
    int index, first, last;
    int prerollFrom;   // the first frame drawn: `first` when there is no pre-roll
    std::string why;
};

// The frames of a section window: first > last when no frame falls in it.
struct FrameWindow {
    int first, last;
};

// The demo times of frames 0 .. frames-1 as the engine reaches them: from
// the start read as a float setting, adding the float step 1/fps.
std::vector<float> farm_frame_times(double from, double fps, int frames);

// The frames whose time t satisfies start <= t < end.
FrameWindow farm_section_frames(const std::vector<float> &times, float start, float end);

// The pixel state ranges of the sections of a glimra-check document.
std::vector<PixelRange> farm_pixel_ranges(const nlohmann::json &demo,
                                          const std::vector<float> &times);

// The first frame a chunk starting at `cut` must draw, and the range that
// decided it (null when none): pre-roll frames need their own pre-roll,
// down to a frame that no range crosses.
int farm_preroll_from(const std::vector<PixelRange> &ranges, int cut,
                      const PixelRange **decisive);

// Cuts the frames 0 .. frames-1 into at most `chunks` chunks (one per frame
// at most), each cut chosen near the even split with the shortest pre-roll.
std::vector<FarmChunk> farm_plan_chunks(const std::vector<PixelRange> &ranges, int frames,
                                        int chunks);
