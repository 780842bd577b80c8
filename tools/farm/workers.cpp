// The steps glimra-farm's workers run: one chunk (engine into its own
// ffmpeg; the last one's engine also writes the checkpoints), the music, and the
// join of the chunks and the music into OUTPUT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/farm/farm.h"

// Delay between checks in waitForCheckpoint: 100000 microseconds is a tenth of a second, and each
// check also looks for an interruption.
enum { CHECKPOINT_POLL_MICROSECONDS = 100000 };

// ---------------------------------------------------------------------------
// The work directory

json farm_read_manifest(const std::string &work)
{
    // A missing file reads as an empty string, and parsing without exceptions turns that, or any
    // malformed text, into a discarded value instead of a throw.
    json manifest = json::parse(readFile(work + "/manifest.json"), nullptr, false);
    // A manifest without a chunks array is refused here, so the code after this can index and
    // count chunks without checking again.
    if (manifest.is_discarded() || !manifest["chunks"].is_array())
        exportFail("%s holds no glimra-farm manifest", work.c_str());
    return manifest;
}

std::string farm_chunk_directory(const std::string &work, int index)
{
    // For example, work "/w" and index 3 give "/w/chunk-3"; every file a chunk writes lives under
    // this directory.
    return work + "/chunk-" + std::to_string(index);
}

// The music keeps the container of the video it goes into.
std::string farm_audio_path(const json &manifest, const std::string &work)
{
    std::string output = manifest["output"];
    // The extension is everything from the last dot of the output name, so output "/v/demo.mkv"
    // gives "/w/audio.mkv".
    return work + "/audio" + output.substr(output.rfind('.'));
}

int farm_read_number(const std::string &path, int otherwise)
{
    std::string text = readFile(path);
    char *end = nullptr;
    // strtol skips leading blanks and stops at the newline that writeFileAtomically callers
    // append, so "120\n" reads as 120.
    long number = strtol(text.c_str(), &end, 10);
    // When no digit was read, as for a missing or empty file, the caller's fallback comes back
    // instead of 0.
    return end == text.c_str() ? otherwise : static_cast<int>(number);
}

bool farm_chunk_done(const std::string &work, int index)
{
    // The done marker is written only after the chunk's video was counted and found whole, so its
    // presence means the chunk is finished.
    return fileExists(farm_chunk_directory(work, index) + "/done");
}

int farm_chunk_frames(const std::string &work, const json &chunk)
{
    std::string directory = farm_chunk_directory(work, chunk["index"]);
    // A finished chunk reports the frame count stored in its done file; -1 marks its absence.
    int done = farm_read_number(directory + "/done", -1);
    // An unfinished chunk falls back to its last progress count, and to 0 if it has not written
    // one yet.
    return done >= 0 ? done : farm_read_number(directory + "/progress", 0);
}

int farm_state_pass_chunk(const json &manifest)
{
    // Only a manifest that lists checkpoints has a state pass, and then it is always the last
    // chunk: four chunks with checkpoints give 3, none give -1.
    return manifest["checkpoints"].empty() ? -1 : static_cast<int>(manifest["chunks"].size()) - 1;
}

int farm_chunk_of_task(const json &manifest, int task)
{
    // The state pass chunk runs as task 0 so it can start writing checkpoints before the chunks
    // that wait for them.
    const int producer = farm_state_pass_chunk(manifest);
    if (producer < 0)
        return task;
    // With four chunks and checkpoints, task 0 is chunk 3, task 1 is chunk 0 and task 3 is chunk
    // 2.
    return task == 0 ? producer : task - 1;
}

int farm_task_of_chunk(const json &manifest, int index)
{
    const int producer = farm_state_pass_chunk(manifest);
    if (producer < 0)
        return index;
    // The inverse of farm_chunk_of_task: chunk 3 is task 0, chunk 0 is task 1 and chunk 2 is task
    // 3.
    return index == producer ? 0 : index + 1;
}

void farm_note_try(const std::string &work, int index)
{
    std::string path = farm_chunk_directory(work, index) + "/tries";
    // The count starts at 0 when no tries file exists yet, so the first try writes 1.
    writeFileAtomically(path, std::to_string(farm_read_number(path, 0) + 1) + "\n");
}

static void makeDirectory(const std::string &path)
{
    // An existing directory is accepted, so a chunk that runs again reuses its directory.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        exportFail("cannot make %s: %s", path.c_str(), strerror(errno));
}

// The export settings of the manifest, as the shared encoding steps take them.
static ExportOptions manifestOptions(const json &manifest)
{
    ExportOptions options;
    options.fps = manifest["fps"];
    options.from = manifest["from"];
    options.width = manifest["width"];
    options.height = manifest["height"];
    options.crf = manifest["crf"];
    options.output = manifest["output"];
    // The end is derived from the frame count: from 10 s, 250 frames at 25 fps gives to = 20 s.
    options.to = options.from + manifest["frames"].get<int>() / options.fps;
    return options;
}

static std::string ffmpegProgram()
{
    // findInPath returns a full path, which startChild needs because execv does not search PATH.
    std::string ffmpeg = findInPath("ffmpeg");
    if (ffmpeg.empty())
        exportFail("ffmpeg not found (install the Debian package ffmpeg)");
    return ffmpeg;
}

// ---------------------------------------------------------------------------
// One chunk

std::string farm_checkpoint_path(const std::string &work, int frame)
{
    // For example, frame 500 gives work/checkpoints/checkpoint-500.bin, the same path the state
    // pass's engine is told to write into.
    return work + "/checkpoints/checkpoint-" + std::to_string(frame) + ".bin";
}

// The last chunk's engine may still be on its way to the checkpoint.
static void waitForCheckpoint(const std::string &work, int frame)
{
    std::string path = farm_checkpoint_path(work, frame);
    // Only the file's existence is checked, at CHECKPOINT_POLL_MICROSECONDS intervals, with no
    // limit on how long the loop waits.
    while (!fileExists(path)) {
        usleep(CHECKPOINT_POLL_MICROSECONDS);
        // A signal ends the wait here through exportFail, which also removes what the chunk
        // started.
        stopIfInterrupted();
    }
}

static std::string checkpointList(const json &manifest)
{
    std::string frames;
    for (const json &frame : manifest["checkpoints"])
        frames += (frames.empty() ? "" : ",") + std::to_string(frame.get<int>());
    return frames;
}

// A chunk of the whole range from frame 0 is what glimra-record runs. The
// state pass's chunk plays from the start without drawing, writing the
// checkpoints, and draws from its own pre-roll on; the others restore
// their checkpoint.
static std::vector<std::string> engineArguments(const std::string &work, const json &manifest,
                                                const json &chunk)
{
    // The engine writes its frames to FRAME_DESCRIPTOR, the number onto which the child setup
    // duplicates the frame pipe.
    std::vector<std::string> arguments = {siblingProgram("glimra"), "--frame-fd",
                                          std::to_string(FRAME_DESCRIPTOR)};
    const bool statePass = chunk["index"] == farm_state_pass_chunk(manifest);
    if (statePass)
        arguments.insert(arguments.end(),
                         {"--checkpoints", work + "/checkpoints", checkpointList(manifest)});
    // Without a pre-roll the engine starts drawing at the chunk's first frame.
    int from = chunk["preroll_from"].is_null() ? chunk["first_frame"].get<int>()
                                               : chunk["preroll_from"].get<int>();
    int first = chunk["first_frame"], last = chunk["last_frame"];
    // The --chunk option is left out only for a chunk covering every frame from 0 with no earlier
    // start: with 1000 frames, a chunk 0 to 999 gets none.
    if (from != 0 || first != 0 || last != manifest["frames"].get<int>() - 1)
        arguments.insert(arguments.end(), {"--chunk", std::to_string(from), std::to_string(first),
                                           std::to_string(last)});
    // The state pass never restores a checkpoint, even if its chunk names one, because it plays
    // from the start to write them.
    if (!statePass && !chunk["checkpoint"].is_null())
        arguments.insert(arguments.end(),
                         {"--checkpoint", farm_checkpoint_path(work, chunk["checkpoint"])});
    // The run directory comes last as the engine's positional argument.
    arguments.push_back(work + "/run");
    return arguments;
}

// The chunk's pictures alone, into the chunk's directory.
static std::vector<std::string> chunkEncoderArguments(const ExportOptions &options,
                                                      const std::string &directory)
{
    std::vector<std::string> arguments = {ffmpegProgram(), "-hide_banner", "-loglevel", "error",
                                          "-nostats", "-y"};
    // The pieces go in order: raw frames from standard input, the flip and pad filter, the codec,
    // and the chunk's video.mp4, with no audio.
    for (const std::vector<std::string> &more :
         {rawVideoInput(options), {"-filter_complex", videoFilter(), "-map", "[v]"},
          videoCodec(options), {directory + "/video.mp4"}})
        arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

static int countVideoFrames(const std::string &path, const std::string &directory)
{
    std::string probe = findInPath("ffprobe");
    if (probe.empty())
        exportFail("ffprobe not found (install the Debian package ffmpeg)");
    std::string counted = directory + "/count.txt", errors = directory + "/ffprobe.txt";
    // Every frame of the video is one packet: counting packets reads the
    // file without decoding it.
    int status = runToEnd({probe, "-v", "error", "-count_packets", "-select_streams", "v:0",
                           "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path},
                          directory, counted, errors);
    if (status != 0)
        exportFail("ffprobe cannot read %s:\n%s", path.c_str(), readReport(errors).c_str());
    // An unreadable count gives -1, which never equals a chunk's frame count, so the caller then
    // fails.
    return farm_read_number(counted, -1);
}

// Engine frames F..L into a fresh ffmpeg, then a count of what it wrote.
void farm_run_chunk(const std::string &work, int index)
{
    // Each run reads the manifest afresh from the work directory.
    json manifest = farm_read_manifest(work);
    if (index < 0 || index >= static_cast<int>(manifest["chunks"].size()))
        exportFail("%s has no chunk %d", work.c_str(), index);
    const json &chunk = manifest["chunks"][index];
    std::string directory = farm_chunk_directory(work, index);
    makeDirectory(directory);
    // Markers and video left by an earlier try are removed first, so done, error and progress
    // describe only this try; unlink failures for missing files are ignored.
    for (const char *stale : {"/done", "/error", "/progress", "/video.mp4"})
        unlink((directory + stale).c_str());
    // From here on, exportFail also writes its message to the chunk's error file.
    exportCleanup.errorFile = directory + "/error";
    // The checkpoint directory must exist before the state pass's engine starts, and a chunk that
    // restores a checkpoint must wait for it before its engine starts.
    if (index == farm_state_pass_chunk(manifest))
        makeDirectory(work + "/checkpoints");
    else if (!chunk["checkpoint"].is_null())
        waitForCheckpoint(work, chunk["checkpoint"]);

    ExportOptions options = manifestOptions(manifest);
    // Uses the existing DISPLAY, or starts an Xvfb display when none is set.
    std::string display = displayName(options.width, options.height);
    // Both ends are inclusive: first frame 250 and last frame 499 give 250 frames.
    const int frames = chunk["last_frame"].get<int>() - chunk["first_frame"].get<int>() + 1;
    auto shown = std::chrono::steady_clock::now();
    pipeEngineToEncoder(engineArguments(work, manifest, chunk),
                        chunkEncoderArguments(options, directory), directory, display, options,
                        frames, [&](int done) {
                            // Progress is written at most every 0.2 s, and always on the last
                            // frame, so the final count reaches the file.
                            if (done == frames || secondsSince(shown) >= 0.2) {
                                writeFileAtomically(directory + "/progress",
                                                    std::to_string(done) + "\n");
                                shown = std::chrono::steady_clock::now();
                            }
                        });
    // The encoder's output is checked against the expected count before the chunk is marked done,
    // so the join only sees whole chunks.
    int written = countVideoFrames(directory + "/video.mp4", directory);
    if (written != frames)
        exportFail("the chunk's video has %d frames, not %d", written, frames);
    writeFileAtomically(directory + "/done", std::to_string(frames) + "\n");
}

// ---------------------------------------------------------------------------
// The music and the join

static std::vector<Music> manifestMusic(const json &manifest)
{
    std::vector<Music> music;
    for (const json &piece : manifest["music"])
        music.push_back({piece["path"], piece["seek"], piece["delay"], piece["length"]});
    return music;
}

// The filter graph and encoder of glimra-record, without the pictures.
pid_t farm_start_audio(const std::string &work, const json &manifest)
{
    std::vector<Music> music = manifestMusic(manifest);
    // With no music nothing is started and -1 stands for no process.
    if (music.empty())
        return -1;
    // The audio length matches the video: 250 frames at 25 fps give 10 s.
    double length = manifest["frames"].get<int>() / manifest["fps"].get<double>();
    std::vector<std::string> arguments = {ffmpegProgram(), "-hide_banner", "-loglevel", "error",
                                          "-nostats", "-y"};
    for (const std::vector<std::string> &more :
         {musicInputs(music), {"-filter_complex", musicFilter(music, 0, length), "-map", "[a]"},
          audioCodec(), {"-t", ffmpegSeconds(length), farm_audio_path(manifest, work)}})
        arguments.insert(arguments.end(), more.begin(), more.end());
    ChildSetup setup;
    // ffmpeg's error output goes to audio.txt in the work directory.
    setup.errors = openForChild(work + "/audio.txt");
    // The encoder is left running and is not waited for here; startChild has registered it, so
    // cleanup kills it if the tool fails.
    pid_t encoder = startChild(arguments, setup);
    // The parent's copy of the error file is closed because only the child writes to it.
    close(setup.errors);
    return encoder;
}

// The chunks in order, copied, and the music, copied, into the hidden file
// that becomes OUTPUT.
void farm_run_join(const std::string &work)
{
    json manifest = farm_read_manifest(work);
    exportCleanup.errorFile = work + "/join-error";
    // Recording the hidden output path lets cleanup delete it on failure; publishOutput renames it
    // to OUTPUT on success.
    exportCleanup.partialOutput = manifest["partial_output"];
    std::string list;
    for (const json &chunk : manifest["chunks"]) {
        // Every chunk must be done before anything is joined; the first unfinished one ends the
        // join.
        if (!farm_chunk_done(work, chunk["index"]))
            exportFail("chunk %d is not done", chunk["index"].get<int>());
        // Chunks are listed in manifest order with paths relative to the work directory, where the
        // list lives and where ffmpeg runs.
        list += "file 'chunk-" + std::to_string(chunk["index"].get<int>()) + "/video.mp4'\n";
    }
    if (!writeFileAtomically(work + "/concat.txt", list))
        exportFail("cannot write %s/concat.txt", work.c_str());
    std::string output = manifest["output"];
    // The concat input reads the listed videos one after another; -safe 0 lets it accept the
    // list's file names.
    std::vector<std::string> arguments = {ffmpegProgram(), "-hide_banner", "-loglevel", "error",
                                          "-nostats", "-y", "-f", "concat", "-safe", "0",
                                          "-i", work + "/concat.txt"};
    // The music was encoded beforehand by farm_start_audio, to the path farm_audio_path gives.
    bool music = !manifest["music"].empty();
    if (music)
        arguments.insert(arguments.end(), {"-i", farm_audio_path(manifest, work)});
    // Input 0 gives the video and, when there is music, input 1 gives the audio.
    arguments.insert(arguments.end(), {"-map", "0:v"});
    if (music)
        arguments.insert(arguments.end(), {"-map", "1:a"});
    std::vector<std::string> flags = containerFlags(output);
    // Streams are copied without re-encoding, which is why chunks must share one codec and one set
    // of settings.
    arguments.insert(arguments.end(), {"-c", "copy"});
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    arguments.push_back(exportCleanup.partialOutput);
    std::string errors = work + "/join.txt";
    // ffmpeg's standard output is discarded and its errors go to join.txt for the failure message.
    if (runToEnd(arguments, work, "/dev/null", errors) != 0)
        exportFail("ffmpeg cannot join the chunks:\n%s", readReport(errors).c_str());
    // The finished file appears at OUTPUT only through this rename.
    publishOutput(output);
}
