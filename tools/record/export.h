// What glimra-record and glimra-farm share to export a demo as a video: the
// command-line options, leaving cleanly, child processes, the private run
// directory, the demo's music and how ffmpeg encodes pictures and music,
// the frames the engine sends, and the progress bar.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

using json = nlohmann::json;

enum { FRAME_DESCRIPTOR = 3, DEFAULT_CRF = 18 };

// The export options; NAN and 0 stand for "from the demo's settings".
struct ExportOptions {
    std::string runDirectory, output;
    double fps = 0, from = NAN, to = NAN;
    int width = 0, height = 0;
    int crf = DEFAULT_CRF;
    bool quiet = false;
};

// ---------------------------------------------------------------------------
// Leaving. Everything an export has made is noted here, so that an error or
// a signal undoes it: the processes are killed, the files removed.

struct ExportCleanup {
    const char *program = "glimra-record";     // names the messages
    std::string temporaryDirectory, partialOutput;
    std::vector<pid_t> children;                // killed with SIGKILL
    pid_t display = -1;                         // Xvfb, ended with SIGTERM
    std::string errorFile;                      // also gets the message of a failure
    void (*beforeLeaving)() = nullptr;          // the tool's own undoing
};

extern ExportCleanup exportCleanup;
extern volatile sig_atomic_t exportInterrupted;

// Prints "PROGRAM: message", undoes everything and exits 1 (130 after a
// signal).
[[noreturn]] void exportFail(const char *format, ...) __attribute__((format(printf, 1, 2)));
void exportCleanUp();
void catchExportSignals();
void stopIfInterrupted();
void forgetChild(pid_t pid);

// ---------------------------------------------------------------------------
// Files and processes

std::string readFile(const std::string &path);
std::string readReport(const std::string &path);   // without its last line feeds
bool writeFileAtomically(const std::string &path, const std::string &contents);
bool isDirectory(const std::string &path);
bool fileExists(const std::string &path);
std::string directoryOf(const std::string &path);
std::string baseNameOf(const std::string &path);
std::string absolutePath(const std::string &path);
std::string findInPath(const char *program);
std::string siblingProgram(const char *name);     // built beside this program
void removeTree(const std::string &path);         // links removed, never followed
std::string makeTemporaryDirectory(const char *prefix);
double secondsSince(std::chrono::steady_clock::time_point start);

// How a child starts: its working directory, its standard streams (-1:
// /dev/null) and one more descriptor handed over as FRAME_DESCRIPTOR.
struct ChildSetup {
    std::string directory;
    int input = -1, output = -1, errors = -1, frames = -1;
    std::vector<std::pair<const char *, std::string>> environment;
};

// The child is noted in exportCleanup.children until it is waited for.
pid_t startChild(const std::vector<std::string> &arguments, const ChildSetup &setup);
int openForChild(const std::string &path);
// The exit status of a child, -1 if it was killed.
int waitForChild(pid_t &pid);
// Whether the child has ended, with its status as waitForChild gives it.
bool childEnded(pid_t &pid, int *status);
// Runs a program to its end with its output and errors in files of `directory`.
int runToEnd(const std::vector<std::string> &arguments, const std::string &directory,
             const std::string &outputPath, const std::string &errorsPath);
bool readExactly(int fd, uint8_t *buffer, size_t size);
bool writeAll(int fd, const uint8_t *buffer, size_t size);

// ---------------------------------------------------------------------------
// Options, shared by both tools' command lines

double numberArgument(const char *option, const char *text);
// Takes argv[i] (and its value) when it is one of the export options.
bool takeExportOption(ExportOptions &options, int argc, char **argv, int &i, const char *usage);
// The settings the command line left open come from the demo.
void completeOptions(ExportOptions &options, const json &settings);
int frameCount(const ExportOptions &options);
// .mp4, .m4v, .mov and .mkv get H.264 and AAC.
bool isVideoContainer(const std::string &output);

// ---------------------------------------------------------------------------
// The demo

// The settings and sections as glimra-check reads them, checked in
// `directory`.
json readDemo(const std::string &runDirectory, const std::string &directory);

// One sound section's music as ffmpeg plays it: `seek` seconds into the
// file, starting `delay` seconds into the video, for `length` seconds.
struct Music {
    std::string path;
    double seek, delay, length;
};
std::vector<Music> demoMusic(const json &demo, const std::string &runDirectory, double from,
                             double to);

// Links to the author's files and one generated last script with the
// recording settings, as `directory`/run.
std::string privateRunDirectory(const std::string &runDirectory, const ExportOptions &options,
                                int frames, const std::string &directory);

// Starts Xvfb (noted in exportCleanup.display) and gives its display name.
std::string startDisplay(int width, int height);
// DISPLAY, or a display of our own when there is none.
std::string displayName(int width, int height);

// ---------------------------------------------------------------------------
// Encoding

std::string ffmpegSeconds(double seconds);
// Raw frames (blue, green, red, bottom row first) on standard input.
std::vector<std::string> rawVideoInput(const ExportOptions &options);
// Each piece of music as one more input.
std::vector<std::string> musicInputs(const std::vector<Music> &music);
// Rows come bottom first; H.264 in 4:2:0 wants even sides. Makes [v].
std::string videoFilter();
// The pieces of music, inputs `firstInput`... , mixed and cut to `length`
// seconds. Makes [a].
std::string musicFilter(const std::vector<Music> &music, size_t firstInput, double length);
std::vector<std::string> videoCodec(const ExportOptions &options);
std::vector<std::string> audioCodec();
// Files whose container puts its index in front for streaming.
std::vector<std::string> containerFlags(const std::string &output);

// The hidden file beside OUTPUT that the video is written to, created now
// (noted in exportCleanup.partialOutput).
std::string claimPartialOutput(const std::string &output);
// Renames the hidden file to OUTPUT.
void publishOutput(const std::string &output);

// ---------------------------------------------------------------------------
// Frames from the engine

// Reads one frame's header and pixels; false at the end of the stream.
// A frame of another size or type is an error.
bool readFrame(int fd, const ExportOptions &options, std::vector<uint8_t> &pixels);

// Runs the engine (`engine`, its frames on FRAME_DESCRIPTOR, working in
// `directory`) into the encoder (`encoder`, raw frames on its standard
// input), with their reports in engine.txt and ffmpeg.txt of `directory`. The
// encoder starts with the first frame: until then the engine may still
// fail while loading. The first `frames` frames are passed on (any more
// are read and dropped) and `sent` hears of each; returns once both have
// ended well, and fails naming the one that did not.
void pipeEngineToEncoder(const std::vector<std::string> &engine,
                         const std::vector<std::string> &encoder, const std::string &directory,
                         const std::string &display, const ExportOptions &options, int frames,
                         const std::function<void(int done)> &sent);

// ---------------------------------------------------------------------------
// Progress

struct Progress {
    bool quiet;
    int total;
    double from, fps;
    std::chrono::steady_clock::time_point start, shown;
};

// "[#####-----]  120/500 frames  demo 14.8 s  42.3 fps  0:09 left", at
// most five times a second and once at the end.
void showProgress(Progress &progress, int done);
