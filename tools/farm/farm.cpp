// glimra-farm: exports a demo as glimra-record does, cut into chunks that
// render in parallel, on this machine or on a Slurm cluster, and joined
// into the same video.
//
//   glimra-farm render RUNDIR OUTPUT [options]   renders OUTPUT
//   glimra-farm plan RUNDIR [options]            prints the manifest
//   glimra-farm status WORKDIR                   each chunk's state
//   glimra-farm chunk WORKDIR INDEX              (a worker) one chunk
//   glimra-farm task WORKDIR TASK                (a worker) a job array's task
//   glimra-farm join WORKDIR                     (a worker) the join
//
// A chunk's engine starts from a checkpoint of the CPU state, which the
// last chunk's engine writes as it plays towards its own frames without
// drawing (a cheap state pass), and draws a pre-roll of unseen frames first
// wherever pixels kept from earlier frames cross the cut (plan.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/farm/farm.h"
#include "tools/farm/plan.h"

// Shown with every argument error; the worker commands are left out of it.
static const char *const USAGE =
    "usage: glimra-farm render RUNDIR OUTPUT [--chunks N] [--executor local|slurm] [--workers K]\n"
    "                   [--partition P] [--work DIR] [--fps N] [--size WxH] [--from S] [--to S]\n"
    "                   [--crf Q] [--quiet]\n"
    "       glimra-farm plan RUNDIR [the same options]\n"
    "       glimra-farm status WORKDIR\n";

// ---------------------------------------------------------------------------
// Command line

static int wholeArgument(const char *option, const char *text, int lowest)
{
    // Fractions and values below lowest are refused: with lowest 1, "2.5" and "0" both fail.
    double value = numberArgument(option, text);
    if (value != static_cast<int>(value) || value < lowest)
        exportFail("%s needs a whole number of at least %d, not '%s'", option, lowest, text);
    return static_cast<int>(value);
}

static bool takeFarmOption(FarmOptions &options, int argc, char **argv, int &i)
{
    // Only these five options belong to the farm; any other argument returns false so that the
    // caller can treat it otherwise.
    std::string argument = argv[i];
    if (argument != "--chunks" && argument != "--executor" && argument != "--workers" &&
        argument != "--partition" && argument != "--work")
        return false;
    if (i + 1 >= argc)
        exportFail("%s needs a value\n%s", argument.c_str(), USAGE);
    // Advancing i consumes the value, so the caller's loop skips past it.
    const char *value = argv[++i];
    if (argument == "--chunks")
        options.chunks = wholeArgument("--chunks", value, 1);
    else if (argument == "--workers")
        options.workers = wholeArgument("--workers", value, 1);
    else if (argument == "--partition")
        options.partition = value;
    else if (argument == "--work")
        options.work = value;
    else if (strcmp(value, "local") == 0 || strcmp(value, "slurm") == 0)
        options.executor = value;
    else
        exportFail("--executor is local or slurm, not '%s'", value);
    return true;
}

// The options and `count` positional arguments after the command.
static FarmOptions parseArguments(int argc, char **argv, size_t count,
                                  std::vector<std::string> &positional)
{
    FarmOptions options;
    // Workers default to the number of online processors; sysconf gives −1 on failure, which the
    // max turns into 1.
    options.workers = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // Parsing starts at 2, past the program name and the command.
    for (int i = 2; i < argc; i++) {
        // Options shared with the video export are tried before the farm's own; each consumes its
        // own value.
        if (takeExportOption(options.video, argc, argv, i, USAGE) ||
            takeFarmOption(options, argc, argv, i))
            continue;
        if (strncmp(argv[i], "--", 2) == 0)
            exportFail("unknown option %s\n%s", argv[i], USAGE);
        positional.push_back(argv[i]);
    }
    // The count must match exactly: plan takes a run directory only, render also takes an output
    // file.
    if (positional.size() != count)
        exportFail("%s needs %s\n%s", argv[1],
                   count == 2 ? "a run directory and an output file" : "a run directory", USAGE);
    options.video.runDirectory = positional[0];
    if (count == 2)
        options.video.output = positional[1];
    return options;
}

static std::string checkedRunDirectory(const std::string &path)
{
    // The data subdirectory is checked on the absolute path; a directory without one is refused as
    // not a demo.
    if (!isDirectory(path))
        exportFail("no run directory %s", path.c_str());
    std::string runDirectory = absolutePath(path);
    if (!isDirectory(runDirectory + "/data"))
        exportFail("%s has no data directory: it is not a demo", path.c_str());
    return runDirectory;
}

// ---------------------------------------------------------------------------
// The manifest

static json chunkDocument(const FarmChunk &chunk)
{
    // preroll_from appears only when the pre-roll starts before the chunk's first frame;
    // checkpoint appears whenever the run starts after frame 0. For example, first 100 and
    // prerollFrom 90 give 90 for both; prerollFrom 100 gives null and 100; prerollFrom 0 gives
    // null for both.
    json preroll = chunk.prerollFrom < chunk.first ? json(chunk.prerollFrom) : json(nullptr);
    json checkpoint = chunk.prerollFrom > 0 ? json(chunk.prerollFrom) : json(nullptr);
    return {{"index", chunk.index},          {"first_frame", chunk.first},
            {"last_frame", chunk.last},      {"preroll_from", preroll},
            {"checkpoint", checkpoint},      {"why", chunk.why}};
}

// The plan and everything a worker needs to run its part of it.
static json manifestDocument(const FarmOptions &options, const json &demo,
                             const std::string &runDirectory, int frames)
{
    const ExportOptions &video = options.video;
    // Frame times run from video.from at video.fps; the pixel ranges found for them decide where
    // chunks may be cut cheaply and where they need a pre-roll.
    std::vector<float> times = farm_frame_times(video.from, video.fps, frames);
    std::vector<PixelRange> ranges = farm_pixel_ranges(demo, times);
    json chunks = json::array(), checkpoints = json::array(), pixelState = json::array();
    for (const FarmChunk &chunk : farm_plan_chunks(ranges, frames, options.chunks)) {
        chunks.push_back(chunkDocument(chunk));
        // Only runs that start after frame 0 need a checkpoint, so frame 0 never appears in this
        // list.
        if (chunk.prerollFrom > 0)
            checkpoints.push_back(chunk.prerollFrom);
    }
    for (const PixelRange &range : ranges)
        pixelState.push_back({{"first_frame", range.first}, {"last_frame", range.last},
                              {"why", range.why}});
    json music = json::array();
    for (const Music &piece : demoMusic(demo, runDirectory, video.from, video.to))
        music.push_back({{"path", piece.path}, {"seek", piece.seek}, {"delay", piece.delay},
                         {"length", piece.length}});
    json manifest = {{"frames", frames},          {"fps", video.fps},
                     {"from", video.from},        {"width", video.width},
                     {"height", video.height},    {"crf", video.crf},
                     {"chunks", chunks},          {"checkpoints", checkpoints},
                     {"pixel_state", pixelState}, {"music", music}};
    // Only render has an output; plan's manifest leaves both output fields out.
    if (!video.output.empty()) {
        manifest["output"] = video.output;
        manifest["partial_output"] = exportCleanup.partialOutput;
    }
    return manifest;
}

// Reads the demo in `directory` and plans it.
static json planDemo(FarmOptions &options, const std::string &directory)
{
    std::string runDirectory = checkedRunDirectory(options.video.runDirectory);
    json demo = readDemo(runDirectory, directory);
    // The options are completed from the demo's own settings before frameCount uses them.
    completeOptions(options.video, demo["settings"]);
    int frames = frameCount(options.video);
    json manifest = manifestDocument(options, demo, runDirectory, frames);
    // The private run directory is prepared only when rendering, inside the work directory.
    if (!options.video.output.empty())
        privateRunDirectory(runDirectory, options.video, frames, directory);
    return manifest;
}

// ---------------------------------------------------------------------------
// Commands

static void planCommand(int argc, char **argv)
{
    std::vector<std::string> positional;
    FarmOptions options = parseArguments(argc, argv, 1, positional);
    // Even plan needs a temporary directory to read the demo into.
    exportCleanup.temporaryDirectory = makeTemporaryDirectory("glimra-farm");
    json manifest = planDemo(options, exportCleanup.temporaryDirectory);
    printf("%s\n", manifest.dump(2).c_str());
}

// A work directory of the author's choosing must hold nothing yet;
// otherwise a temporary one, removed at the end.
static std::string prepareWork(const std::string &work)
{
    // An empty name selects a temporary directory, recorded in exportCleanup so that the cleanup
    // removes it.
    if (work.empty()) {
        exportCleanup.temporaryDirectory = makeTemporaryDirectory("glimra-farm");
        return exportCleanup.temporaryDirectory;
    }
    // An existing directory is accepted unless it holds a manifest, which marks an earlier render.
    if (mkdir(work.c_str(), 0755) != 0 && errno != EEXIST)
        exportFail("cannot make %s: %s", work.c_str(), strerror(errno));
    if (fileExists(work + "/manifest.json"))
        exportFail("%s holds an earlier render; give an empty work directory", work.c_str());
    return absolutePath(work);
}

static void renderCommand(int argc, char **argv)
{
    std::vector<std::string> positional;
    FarmOptions options = parseArguments(argc, argv, 2, positional);
    // The container and the ffmpeg tools are checked before anything is created on disk.
    if (!isVideoContainer(options.video.output))
        exportFail("glimra-farm writes .mp4, .m4v, .mov or .mkv files, not %s",
                   options.video.output.c_str());
    for (const char *program : {"ffmpeg", "ffprobe"}) {
        if (findInPath(program).empty())
            exportFail("%s not found (install the Debian package ffmpeg)", program);
    }
    // A wrong run directory fails here, before a work directory is made; planDemo checks it again.
    checkedRunDirectory(options.video.runDirectory);
    // Workers run elsewhere: they get OUTPUT's whole name.
    std::string output = options.video.output;
    // Example: run from /srv, out/demo.mp4 becomes /srv/out/demo.mp4.
    options.video.output = absolutePath(directoryOf(output)) + "/" + baseNameOf(output);
    std::string work = prepareWork(options.work);
    options.work = work;
    // The partial output is claimed before planning, because the manifest records
    // exportCleanup.partialOutput.
    claimPartialOutput(options.video.output);
    json manifest = planDemo(options, work);
    // The manifest is complete on disk before any executor starts; workers and the status command
    // read it from there.
    if (!writeFileAtomically(work + "/manifest.json", manifest.dump(2) + "\n"))
        exportFail("cannot write %s/manifest.json", work.c_str());
    // The timing covers the rendering, not the planning.
    auto start = std::chrono::steady_clock::now();
    if (options.executor == "slurm")
        farm_render_slurm(options, manifest);
    else
        farm_render_local(options, manifest);
    exportCleanUp();
    if (!options.video.quiet)
        fprintf(stderr, "%s: %d frames in %zu chunks, %.2f s of demo in %.1f s\n",
                options.video.output.c_str(), manifest["frames"].get<int>(),
                manifest["chunks"].size(), manifest["frames"].get<int>() / options.video.fps,
                secondsSince(start));
}

// done wins over an error file, so a chunk that failed and then succeeded on a later try shows as
// done; a progress or engine.txt file means the chunk has started.
static const char *chunkState(const std::string &work, int index)
{
    std::string directory = farm_chunk_directory(work, index);
    if (fileExists(directory + "/done"))
        return "done";
    if (fileExists(directory + "/error"))
        return "failed";
    return fileExists(directory + "/progress") || fileExists(directory + "/engine.txt")
               ? "running" : "waiting";
}

static int checkpointsWritten(const std::string &work, const json &manifest)
{
    int written = 0;
    // Each checkpoint file found on disk adds 1 to the count.
    for (const json &frame : manifest["checkpoints"])
        written += fileExists(farm_checkpoint_path(work, frame));
    return written;
}

static void statusCommand(int argc, char **argv)
{
    if (argc != 3)
        exportFail("status needs a work directory\n%s", USAGE);
    std::string work = argv[2];
    json manifest = farm_read_manifest(work);
    // The checkpoint line appears only when some chunk needs a checkpoint.
    if (!manifest["checkpoints"].empty())
        printf("checkpoints  %d/%zu written (by chunk %d)\n", checkpointsWritten(work, manifest),
               manifest["checkpoints"].size(), farm_state_pass_chunk(manifest));
    for (const json &chunk : manifest["chunks"]) {
        int index = chunk["index"], first = chunk["first_frame"], last = chunk["last_frame"];
        std::string directory = farm_chunk_directory(work, index);
        // A missing tries file reads as 0.
        printf("chunk %d  frames %d-%d  %s  %d/%d frames  %d tries\n", index, first, last,
               chunkState(work, index), farm_chunk_frames(work, chunk), last - first + 1,
               farm_read_number(directory + "/tries", 0));
        // A chunk's error report is shown only while the chunk is not done.
        if (fileExists(directory + "/error") && !farm_chunk_done(work, index))
            printf("  %s\n", readReport(directory + "/error").c_str());
    }
}

static int chunkIndex(const char *text)
{
    char *end = nullptr;
    // Empty text, trailing characters and negative values are refused, so "3x" and "-1" both fail.
    long index = strtol(text, &end, 10);
    if (end == text || *end != '\0' || index < 0)
        exportFail("a chunk index is a whole number, not '%s'", text);
    return static_cast<int>(index);
}

// The workers' commands, each on a work directory made by render.
static void workerCommand(int argc, char **argv)
{
    std::string command = argv[1];
    // join takes only the work directory; chunk and task also take an index.
    if (argc != (command == "join" ? 3 : 4))
        exportFail("%s: wrong arguments", command.c_str());
    std::string work = argv[2];
    if (command == "chunk")
        farm_run_chunk(work, chunkIndex(argv[3]));
    else if (command == "task")
        farm_run_chunk(work, farm_chunk_of_task(farm_read_manifest(work), chunkIndex(argv[3])));
    else
        farm_run_join(work);
    exportCleanUp();
}

int main(int argc, char **argv)
{
    exportCleanup.program = "glimra-farm";
    // Signals are caught before any command makes a directory or a file.
    catchExportSignals();
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "render")
        renderCommand(argc, argv);
    else if (command == "plan")
        planCommand(argc, argv);
    else if (command == "status")
        statusCommand(argc, argv);
    else if (command == "chunk" || command == "task" || command == "join")
        workerCommand(argc, argv);
    else
        exportFail("unknown command '%s'\n%s", command.c_str(), USAGE);
    exportCleanUp();
    return 0;
}
