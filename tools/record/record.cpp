// glimra-record RUNDIR OUTPUT [--fps N] [--size WxH] [--from S] [--to S]
//               [--crf Q] [--quiet]
//
// Plays a demo in record mode and writes it as a video file with its music.
// The engine runs on a private copy of the run directory (symbolic links to
// the author's files plus one generated script with the recording settings)
// and sends its frames down a pipe (glimra --frame-fd); this program passes
// them on to ffmpeg, which also reads the music of the demo's sound sections
// at their offsets. Nothing is written to disk but the video: the frames
// stream through, and the video is written under a hidden name beside
// OUTPUT and renamed when it is complete. Everything temporary is removed on
// success, on error and on Ctrl-C.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/record/export.h"

static const char *const USAGE =
    "usage: glimra-record RUNDIR OUTPUT [--fps N] [--size WxH] [--from S] [--to S] [--crf Q] "
    "[--quiet]\n";

static ExportOptions parseArguments(int argc, char **argv)
{
    ExportOptions options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        if (takeExportOption(options, argc, argv, i, USAGE))
            continue;
        if (strncmp(argv[i], "--", 2) == 0)
            exportFail("unknown option %s\n%s", argv[i], USAGE);
        positional.push_back(argv[i]);
    }
    if (positional.size() != 2)
        exportFail("needs a run directory and an output file\n%s", USAGE);
    options.runDirectory = positional[0];
    options.output = positional[1];
    return options;
}

// Pictures on standard input and the music from its files, encoded together.
static std::vector<std::string> encoderArguments(const std::string &ffmpeg,
                                                 const ExportOptions &options,
                                                 const std::vector<Music> &music, int frames)
{
    double length = frames / options.fps;
    std::vector<std::string> arguments = {ffmpeg, "-hide_banner", "-loglevel", "error",
                                          "-nostats", "-y"};
    auto append = [&arguments](const std::vector<std::string> &more) {
        arguments.insert(arguments.end(), more.begin(), more.end());
    };
    append(rawVideoInput(options));
    append(musicInputs(music));
    std::string filter = videoFilter();
    if (!music.empty())
        filter += ";" + musicFilter(music, 1, length);
    append({"-filter_complex", filter, "-map", "[v]"});
    if (!music.empty())
        append({"-map", "[a]"});
    append(videoCodec(options));
    if (isVideoContainer(options.output))
        append(audioCodec());
    append(containerFlags(options.output));
    append({"-t", ffmpegSeconds(length), exportCleanup.partialOutput});
    return arguments;
}

int main(int argc, char **argv)
{
    catchExportSignals();
    ExportOptions options = parseArguments(argc, argv);
    std::string ffmpeg = findInPath("ffmpeg");
    if (ffmpeg.empty())
        exportFail("ffmpeg not found (install the Debian package ffmpeg)");
    if (!isDirectory(options.runDirectory))
        exportFail("no run directory %s", options.runDirectory.c_str());
    std::string runDirectory = absolutePath(options.runDirectory);
    if (!isDirectory(runDirectory + "/data"))
        exportFail("%s has no data directory: it is not a demo", options.runDirectory.c_str());
    std::string engine = siblingProgram("glimra");

    std::string temporary = makeTemporaryDirectory("glimra-record");
    exportCleanup.temporaryDirectory = temporary;
    claimPartialOutput(options.output);

    json demo = readDemo(runDirectory, temporary);
    completeOptions(options, demo["settings"]);
    int frames = frameCount(options);
    std::vector<Music> music = demoMusic(demo, runDirectory, options.from, options.to);
    std::string run = privateRunDirectory(runDirectory, options, frames, temporary);
    std::string display = displayName(options.width, options.height);

    Progress progress = {options.quiet, frames, options.from, options.fps,
                         std::chrono::steady_clock::now(), {}};
    pipeEngineToEncoder({engine, "--frame-fd", std::to_string(FRAME_DESCRIPTOR), run},
                        encoderArguments(ffmpeg, options, music, frames), temporary, display,
                        options, frames, [&progress](int done) {
                            if (done == 1)
                                progress.start = std::chrono::steady_clock::now();
                            showProgress(progress, done);
                        });
    publishOutput(options.output);
    double seconds = secondsSince(progress.start);
    exportCleanUp();
    if (!options.quiet)
        fprintf(stderr, "%s: %d frames, %.2f s of demo in %.1f s\n", options.output.c_str(),
                frames, frames / options.fps, seconds);
    return 0;
}
