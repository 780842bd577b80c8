// Golden frames: recorded frames compared with reference pictures kept as
// PNG files, with a tolerance that absorbs the rasteriser's rounding but not
// a moved, missing or recoloured layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// RGB pixels, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A recorded frame: an uncompressed 24-bit TGA, bottom row first. False when
// the file is missing or is no such image.
bool readRecordedFrame(const std::string &path, Picture *picture);

bool readPng(const std::string &path, Picture *picture);
bool writePng(const std::string &path, const Picture &picture);

enum {
    // A pixel differs when one of its channels is further off than this.
    GOLDEN_CHANNEL_TOLERANCE = 16,
};
// A frame matches when at most this share of its pixels differ.
const double GOLDEN_ALLOWED_SHARE = 0.002;

struct FrameComparison {
    bool sameSize;
    size_t differing;    // pixels
    double share;        // differing / all pixels
    // The reference darkened to a third, with every differing pixel in full
    // magenta, so a developer sees at once where the frames part.
    Picture difference;
    bool matches() const { return sameSize && share <= GOLDEN_ALLOWED_SHARE; }
};

FrameComparison compareFrames(const Picture &recorded, const Picture &reference);
