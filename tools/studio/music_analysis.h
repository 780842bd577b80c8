// The studio's view of a demo's music: decoded once per file with the
// engine's sound library, it keeps the waveform's peaks and the beats the
// engine's beat detector finds, so the timeline can draw both at any zoom.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Frames per second at which the beats are looked for. The engine's only
// fixed frame step is the one it records with, 1 / record_fps, whose
// default is 25; at that rate the beats found are, frame for frame, those
// of a recording with the default settings. Beat times are therefore
// multiples of 1/25 s.
static const double MUSIC_BEAT_FRAME_RATE = 25.0;

struct MusicAnalysis {
    double duration;                 // seconds of music as the engine plays it
    int64_t frames;                  // stereo frames at the mixing rate
    int64_t peakBlockFrames;         // frames behind each stored peak, a power of two
    std::vector<float> blockPeaks;   // largest absolute sample of each block, 0 to 1
    std::vector<double> beatTimes;   // seconds from the start of the music, rising
};

// Decodes the music file at `path` (Ogg Vorbis or MP3) and fills `music`.
// The beats are those the sound section's detector finds when the music
// plays from its start with `beatParams` (history start, beat threshold,
// beat decay), or with the section's defaults when null. Needs no window
// or audio device, but does need the sound library to be closed, and
// leaves it closed. On failure returns false with `error` naming the file
// and saying why.
bool analyseMusic(const std::string &path, const float *beatParams, MusicAnalysis *music,
                  std::string *error);

// `width` values from 0 to 1, the largest absolute sample of each of
// `width` equal slices of the music. A slice that does not begin or end on
// a stored block takes in the whole block, so a peak within one block of a
// slice's edge may show in both neighbours; at up to 4096 slices that is at
// most a sixteenth of a slice.
std::vector<float> waveformPeaks(const MusicAnalysis &music, int width);
