// Music analysis for the studio: one pass of the sound library's decoder
// for the waveform, one run of the music on the library's stepped driver
// for the beats, so that the spectrum the beat detector sees is the one the
// engine feeds it.
#include "tools/studio/music_analysis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sound/music.h"
#include "sound/snd_local.h"
#include "sound/sndlib.h"

// At most this many peaks are kept: between half as many and this many for
// long music, so that a waveform of 4096 slices reads at least 16 blocks
// per slice, in half a megabyte.
enum { MAX_PEAK_BLOCKS = 1 << 17, DECODE_FRAMES = 4096 };

static bool fail(const std::string &path, const std::string &reason, std::string *error)
{
    *error = "music '" + path + "': " + reason;
    return false;
}

static bool readWholeFile(const std::string &path, std::string *bytes, std::string *error)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file)
        return fail(path, strerror(errno), error);
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes->append(buffer, got);
    int readError = ferror(file) ? errno : 0;
    fclose(file);
    return readError == 0 || fail(path, strerror(readError), error);
}

// ---------------------------------------------------------------------------
// The waveform

// Merges neighbouring peaks in pairs: half as many blocks, twice as long.
static void halvePeakResolution(MusicAnalysis *music)
{
    std::vector<float> &peaks = music->blockPeaks;
    for (size_t i = 0; i < peaks.size() / 2; i++)
        peaks[i] = std::max(peaks[2 * i], peaks[2 * i + 1]);
    peaks.resize(peaks.size() / 2);
    music->peakBlockFrames *= 2;
}

// Adds `count` stereo frames to the peaks. The block length starts at one
// frame and doubles whenever another block would pass MAX_PEAK_BLOCKS, so
// the length of the music need not be known in advance.
static void addPeaks(MusicAnalysis *music, const float *samples, int count)
{
    for (int i = 0; i < count; i++) {
        size_t block = static_cast<size_t>(music->frames / music->peakBlockFrames);
        if (block == MAX_PEAK_BLOCKS) {
            halvePeakResolution(music);
            block /= 2;
        }
        if (block == music->blockPeaks.size())
            music->blockPeaks.push_back(0.0f);
        // The decoder may overshoot full scale a little; the view's scale ends at 1.
        float level = std::min(1.0f, std::max(std::fabs(samples[2 * i]), std::fabs(samples[2 * i + 1])));
        music->blockPeaks[block] = std::max(music->blockPeaks[block], level);
        music->frames++;
    }
}

// Decodes the whole file into peaks and its length.
static bool measureWaveform(const std::string &path, const std::string &bytes, MusicAnalysis *music,
                            std::string *error)
{
    int code = SND_OK;
    SndDecoder *decoder =
        decoder_open(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &code);
    if (!decoder)
        return fail(path, soundErrorText(code), error);
    std::vector<float> samples(DECODE_FRAMES * 2);
    int count;
    while ((count = decoder_read(decoder, samples.data(), DECODE_FRAMES)) > 0)
        addPeaks(music, samples.data(), count);
    decoder_close(decoder);
    music->duration = static_cast<double>(music->frames) / SND_MIX_RATE;
    return music->frames > 0 || fail(path, "no sound decodes from it", error);
}

std::vector<float> waveformPeaks(const MusicAnalysis &music, int width)
{
    std::vector<float> peaks(static_cast<size_t>(std::max(width, 0)), 0.0f);
    if (music.blockPeaks.empty())
        return peaks;
    int64_t lastBlock = static_cast<int64_t>(music.blockPeaks.size()) - 1;
    for (int slice = 0; slice < width; slice++) {
        int64_t start = music.frames * slice / width;
        int64_t end = music.frames * (slice + 1) / width;
        // A slice narrower than a frame has no sample of its own: it shows
        // the block it lies in.
        int64_t first = std::min(start / music.peakBlockFrames, lastBlock);
        int64_t last = std::clamp((end - 1) / music.peakBlockFrames, first, lastBlock);
        peaks[slice] = *std::max_element(music.blockPeaks.begin() + first,
                                         music.blockPeaks.begin() + last + 1);
    }
    return peaks;
}

// ---------------------------------------------------------------------------
// The beats

// Plays the music from its start on the stepped driver, frame by frame as a
// recording does: each frame the detector reads the spectrum of the music
// up to the frame's time, then the music moves on by one frame step.
static void detectBeats(const float *beatParams, MusicAnalysis *music)
{
    BeatDetector detector;
    if (beatParams)
        beat_reset(&detector, beatParams[0], beatParams[1], beatParams[2]);
    else
        beat_reset_defaults(&detector);
    snd_spectrum_enable(true);
    const float step = static_cast<float>(1.0 / MUSIC_BEAT_FRAME_RATE);
    // The first frame at or past the end still sees the music's last sounds.
    int64_t lastFrame = static_cast<int64_t>(std::ceil(music->duration * MUSIC_BEAT_FRAME_RATE));
    for (int64_t frame = 0; frame <= lastFrame; frame++) {
        // The beat value's fall does not feed back into the detection, so
        // starting each frame from 0 makes 1 mean "this frame is a beat"
        // whatever the decay.
        detector.beatValue = 0.0f;
        if (beat_detect(&detector, snd_spectrum(), step) == 1.0f)
            music->beatTimes.push_back(frame / MUSIC_BEAT_FRAME_RATE);
        snd_advance(step);
    }
}

// The library is started only if nobody in this process has started it,
// and is left closed, on the driver it selects by default, as it was found.
static bool findBeats(const std::string &path, const std::string &bytes, const float *beatParams,
                      MusicAnalysis *music, std::string *error)
{
    if (!snd_set_driver(SND_DRIVER_STEPPED) || !snd_init(SND_MIX_RATE, 1))
        return fail(path, "the sound library is already started in this process", error);
    SndStream *stream = snd_stream_open(bytes.data(), bytes.size());
    bool playing = stream && snd_stream_play(SND_FREE_CHANNEL, stream) >= 0;
    if (playing)
        detectBeats(beatParams, music);
    else
        fail(path, soundErrorText(snd_last_error()), error);
    snd_stream_close(stream);
    snd_close();
    snd_set_driver(SND_DRIVER_DEVICE);
    return playing;
}

bool analyseMusic(const std::string &path, const float *beatParams, MusicAnalysis *music,
                  std::string *error)
{
    *music = MusicAnalysis{0.0, 0, 1, {}, {}};
    std::string bytes;
    return readWholeFile(path, &bytes, error) && measureWaveform(path, bytes, music, error) &&
           findBeats(path, bytes, beatParams, music, error);
}
