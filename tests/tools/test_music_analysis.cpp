// The studio's music analysis on generated music: its length, the
// waveform's peaks against the decoded samples, the beats against the
// generated kicks and against the engine's own detector in a recorded run,
// and the files it must refuse.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kernel/demo.h"
#include "core/section.h"
#include "kernel/timeline.h"
#include "sound/music.h"
#include "sound/snd_local.h"
#include "sound/sndlib.h"
#include "tests/sound/sound_inputs.h"
#include "tests/support/kernel_fixture.h"
#include "tools/musicgen/synth.h"
#include "tools/studio/music_analysis.h"

static const double FRAME_STEP = 1.0 / MUSIC_BEAT_FRAME_RATE;
static const double BEAT_SECONDS = 1.0 / SYNTH_BEATS_PER_SECOND;

// `musicSeconds` of the generated track followed by `silenceSeconds` of
// nothing, as Ogg Vorbis.
static std::string generatedMusic(float musicSeconds, float silenceSeconds = 0.0f)
{
    std::vector<float> samples = synth_track(musicSeconds);
    samples.resize(samples.size() + static_cast<size_t>(silenceSeconds * SYNTH_RATE) * 2, 0.0f);
    return oggFile(samples, SYNTH_RATE);
}

// The largest absolute sample of each frame of `file` as the sound
// library decodes it.
static std::vector<float> decodedLevels(const std::string &file)
{
    int error = SND_OK;
    SndDecoder *decoder =
        decoder_open(reinterpret_cast<const unsigned char *>(file.data()), file.size(), &error);
    std::vector<float> levels;
    float frame[2];
    while (decoder && decoder_read(decoder, frame, 1) == 1)
        levels.push_back(std::max(std::fabs(frame[0]), std::fabs(frame[1])));
    decoder_close(decoder);
    return levels;
}

// The largest of levels[from, to), clipped to the levels there are.
static float largestLevel(const std::vector<float> &levels, int64_t from, int64_t to)
{
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(levels.size()));
    return from < to ? *std::max_element(levels.begin() + from, levels.begin() + to) : 0.0f;
}

class MusicAnalysisTest : public KernelTest {
protected:
    MusicAnalysis analyse(const std::string &path, const float *beatParams = nullptr)
    {
        MusicAnalysis music;
        std::string error;
        EXPECT_TRUE(analyseMusic(path, beatParams, &music, &error)) << error;
        return music;
    }
    ScratchDirectory scratch;
};

// ---------------------------------------------------------------------------
// Length and waveform

struct LengthCase {
    const char *name;
    std::string file;
    int64_t frames;            // at the mixing rate
    int64_t tolerance;         // frames the resampler may add or drop
};

TEST_F(MusicAnalysisTest, TheDurationIsThatOfTheMusicAtTheMixingRate)
{
    const LengthCase cases[] = {
        {"track", generatedMusic(3.0f), 3 * SND_MIX_RATE, 0},
        {"half rate", toneFile(2.0f, 22050), 2 * SND_MIX_RATE, 2},
    };
    for (const LengthCase &length : cases) {
        SCOPED_TRACE(length.name);
        MusicAnalysis music = analyse(scratch.write("music.ogg", length.file));
        EXPECT_NEAR(music.frames, length.frames, length.tolerance);
        EXPECT_DOUBLE_EQ(music.duration, static_cast<double>(music.frames) / SND_MIX_RATE);
    }
}

// Each peak is the largest sample of its slice of the decoded music; a
// slice's edge may take in the rest of the stored block it falls in, and no
// more. The short track is stored sample by sample, so its peaks are exact;
// the long one is stored in blocks of several frames.
TEST_F(MusicAnalysisTest, EachPeakIsTheLargestSampleOfItsSlice)
{
    for (float seconds : {1.0f, 8.0f}) {
        SCOPED_TRACE(seconds);
        std::string file = generatedMusic(seconds);
        MusicAnalysis music = analyse(scratch.write("music.ogg", file));
        std::vector<float> levels = decodedLevels(file);
        ASSERT_EQ(static_cast<int64_t>(levels.size()), music.frames);
        if (seconds > 1.0f) {
            ASSERT_GT(music.peakBlockFrames, 1);   // else the blocks' edges go untested
        }
        int64_t blockEdge = music.peakBlockFrames - 1;
        for (int width : {1, 7, 640, 3000, 4096}) {
            SCOPED_TRACE(width);
            std::vector<float> peaks = waveformPeaks(music, width);
            ASSERT_EQ(peaks.size(), static_cast<size_t>(width));
            for (int slice = 0; slice < width; slice++) {
                int64_t start = music.frames * slice / width, end = music.frames * (slice + 1) / width;
                ASSERT_GE(peaks[slice], largestLevel(levels, start, end)) << "slice " << slice;
                ASSERT_LE(peaks[slice], largestLevel(levels, start - blockEdge, end + blockEdge))
                    << "slice " << slice;
            }
        }
    }
}

// Three seconds of the track, whose every half second starts with a kick,
// then two of silence.
TEST_F(MusicAnalysisTest, ThePeaksShowTheLoudAndTheQuietParts)
{
    MusicAnalysis music = analyse(scratch.write("music.ogg", generatedMusic(3.0f, 2.0f)));
    std::vector<float> halfSeconds = waveformPeaks(music, 10);
    for (int slice = 0; slice < 6; slice++)
        EXPECT_GT(halfSeconds[slice], 0.5f) << "slice " << slice;
    for (int slice = 7; slice < 10; slice++)
        EXPECT_LT(halfSeconds[slice], 0.01f) << "slice " << slice;
    EXPECT_TRUE(waveformPeaks(music, 0).empty());
}

// ---------------------------------------------------------------------------
// Beats

// Every kick is a beat on the first frame whose music holds it; the
// detector also hears the hits half way between the kicks, and a beat may
// last while its hit rings, so every beat comes within three frames after
// some half beat.
TEST_F(MusicAnalysisTest, TheBeatsFallOnTheGeneratedKicks)
{
    const float seconds = 8.0f;
    MusicAnalysis music = analyse(scratch.write("music.ogg", generatedMusic(seconds)));
    const std::vector<double> &beats = music.beatTimes;
    ASSERT_FALSE(beats.empty());
    EXPECT_TRUE(std::is_sorted(beats.begin(), beats.end()));
    const double tiny = 1e-9;
    for (double kick = 0.0; kick < seconds; kick += BEAT_SECONDS) {
        double firstFrame = (std::floor(kick / FRAME_STEP + tiny) + 1) * FRAME_STEP;
        EXPECT_NE(std::find_if(beats.begin(), beats.end(),
                               [&](double beat) { return std::fabs(beat - firstFrame) < tiny; }),
                  beats.end())
            << "kick at " << kick;
    }
    const double halfBeat = BEAT_SECONDS / 2;
    for (double beat : beats) {
        double sinceHit = beat - std::floor((beat - tiny) / halfBeat) * halfBeat;
        EXPECT_GT(sinceHit, tiny) << "beat at " << beat;
        EXPECT_LE(sinceHit, 3 * FRAME_STEP + tiny) << "beat at " << beat;
    }
}

// The sound section recording the same music, frame by frame as the main
// loop runs it: the sections run at the frame's time, then the time moves
// on by the recording's step and the sound library mixes that step. A frame
// is a beat where the section sets the beat to 1, which with a decay above
// 0 it does on beats only. The recording goes on for a second past the
// music, so that beats an analysis left out at the end would show.
class RecordedBeatTest : public MusicAnalysisTest {
protected:
    void SetUp() override
    {
        MusicAnalysisTest::SetUp();
        demoSystem.sound = 1;
        demoSystem.record = 1;
        demoSystem.record_fps = static_cast<float>(MUSIC_BEAT_FRAME_RATE);
        demoSystem.state = STATE_PLAYING;
        demoSystem.demo_start = 0.0f;
        demoSystem.demo_end = 60.0f;
        demoSystem.readyQueue = demoSystem.runQueue = nullptr;
    }
    void TearDown() override
    {
        demoSystem.record = 0;
        demoSystem.readyQueue = demoSystem.runQueue = nullptr;
        MusicAnalysisTest::TearDown();
    }
    std::vector<double> recordedBeatTimes(const std::string &path, const std::string &paramLine,
                                          double musicSeconds)
    {
        freeAllSections();
        demoSystem.currentTime = 0.0f;
        demoSystem.timeStep = 0.0f;
        demoSystem.beat = 0.0f;
        startSound();
        parse("[sound]\nstart 0\nend 60\nstring " + path + "\n" + paramLine);
        callOperation(demoSystem.sectionList, &SectionType::load);
        rebuildQueues();
        std::vector<double> beats;
        int64_t frames = static_cast<int64_t>((musicSeconds + 1.0) * MUSIC_BEAT_FRAME_RATE);
        for (int64_t frame = 0; frame < frames; frame++) {
            retireSections();
            activateSections();
            executeSections();
            if (demoSystem.beat == 1.0f)
                beats.push_back(frame / MUSIC_BEAT_FRAME_RATE);
            advanceTime();
            updateSound();
        }
        demoSystem.currentTime = demoSystem.demo_end;
        retireSections();
        stopSound();
        return beats;
    }
};

struct BeatParamsCase {
    const char *paramLine;     // the section's params, if any
    float params[3];
    bool defaults;             // analysed without params
};

// Analyses and recordings take turns on the sound library, which each must
// find closed and leave so.
TEST_F(RecordedBeatTest, TheBeatsAreThoseOfTheEngineInARecording)
{
    std::string path = scratch.write("music.ogg", generatedMusic(6.0f));
    const BeatParamsCase cases[] = {
        {"", {}, true},
        {"param 0 1.4 4\n", {0.0f, 1.4f, 4.0f}, false},
        {"param 0 2.5 2\n", {0.0f, 2.5f, 2.0f}, false},
        {"param 20 1.2 8\n", {20.0f, 1.2f, 8.0f}, false},
    };
    std::vector<std::vector<double>> beatsOfEachCase;
    for (const BeatParamsCase &beatCase : cases) {
        SCOPED_TRACE(beatCase.paramLine);
        MusicAnalysis music = analyse(path, beatCase.defaults ? nullptr : beatCase.params);
        EXPECT_EQ(music.beatTimes, recordedBeatTimes(path, beatCase.paramLine, music.duration));
        beatsOfEachCase.push_back(music.beatTimes);
        EXPECT_TRUE(errors().empty());
    }
    // The params matter: the section's defaults are 0, 1.4 and 4, a
    // stricter threshold finds fewer beats, and a history started high
    // holds beats back. The decay only shapes the value between beats, so
    // even with none, which the recording cannot show, the beats stay.
    EXPECT_EQ(beatsOfEachCase[0], beatsOfEachCase[1]);
    const float noDecay[3] = {0.0f, 1.4f, 0.0f};
    EXPECT_EQ(analyse(path, noDecay).beatTimes, beatsOfEachCase[0]);
    EXPECT_LT(beatsOfEachCase[2].size(), beatsOfEachCase[0].size());
    EXPECT_NE(beatsOfEachCase[3], beatsOfEachCase[0]);
}

// While something else in the process has the sound library started, an
// analysis refuses, and leaves the library running.
TEST_F(RecordedBeatTest, AnAnalysisLeavesAStartedSoundLibraryAlone)
{
    std::string file = generatedMusic(1.0f);
    std::string path = scratch.write("music.ogg", file);
    startSound();
    MusicAnalysis music;
    std::string error;
    EXPECT_FALSE(analyseMusic(path, nullptr, &music, &error));
    EXPECT_EQ(error, "music '" + path + "': the sound library is already started in this process");
    SndStream *stream = snd_stream_open(file.data(), file.size());
    EXPECT_GE(snd_stream_play(SND_FREE_CHANNEL, stream), 0);   // still started
    snd_stream_close(stream);
    stopSound();
    EXPECT_TRUE(analyseMusic(path, nullptr, &music, &error)) << error;
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusedFile {
    const char *name;          // a name ending in '/' is a directory
    bool exists;
    std::string contents;
    const char *reason;
};

TEST_F(MusicAnalysisTest, FilesThatAreNotMusicAreRefusedWithTheReason)
{
    const RefusedFile cases[] = {
        {"missing.ogg", false, "", "No such file or directory"},
        {"folder.ogg/", true, "", "Is a directory"},
        {"empty.ogg", true, "", "Unknown file format"},
        {"notes.txt", true, "not music at all", "Unknown file format"},
        {"broken.ogg", true, "OggS and then nothing that decodes", "Error loading file"},
        {"silent.ogg", true, oggFile({}, SYNTH_RATE), "no sound decodes from it"},
    };
    for (const RefusedFile &refused : cases) {
        SCOPED_TRACE(refused.name);
        std::string path = scratch.path() + "/" + refused.name;
        if (refused.exists)
            scratch.write(path.back() == '/' ? std::string(refused.name) + ".keep" : refused.name,
                          refused.contents);
        MusicAnalysis music;
        std::string error;
        EXPECT_FALSE(analyseMusic(path, nullptr, &music, &error));
        EXPECT_EQ(error, "music '" + path + "': " + refused.reason);
    }
}
