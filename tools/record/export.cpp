// The steps of exporting a demo to video that glimra-record and glimra-farm
// share (see export.h).
#include "tools/record/export.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/tga.h"

// Characters in the progress bar drawn by showProgress.
enum { PROGRESS_WIDTH = 24 };

// State that cleanup reads: children, display, partial output, temporary directory and error file.
ExportCleanup exportCleanup;
// Set only by the signal handler; sig_atomic_t makes the write from the handler well defined.
volatile sig_atomic_t exportInterrupted;

// ---------------------------------------------------------------------------
// Leaving

static int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // Errors are ignored and 0 is returned so the walk goes on through the rest of the tree.
    remove(path);
    return 0;
}

void removeTree(const std::string &path)
{
    // FTW_DEPTH visits a directory's contents before the directory, so each directory is empty
    // when removed; FTW_PHYS removes symbolic links themselves instead of following them into
    // their targets.
    nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

static void stopProcess(pid_t pid, int signal)
{
    // The process is killed and then reaped, retrying the wait when a signal interrupts it.
    kill(pid, signal);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void forgetChild(pid_t pid)
{
    std::vector<pid_t> &children = exportCleanup.children;
    // Removes every entry with this pid, so cleanup no longer kills or waits for it.
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
}

// Stops what still runs and removes every temporary file. The tool's own
// undoing comes first: it may need the temporary files.
void exportCleanUp()
{
    // beforeLeaving runs before anything is stopped or deleted.
    if (exportCleanup.beforeLeaving)
        exportCleanup.beforeLeaving();
    // Children get SIGKILL; the display is handled separately because startDisplay removed it from
    // the children list.
    for (pid_t child : exportCleanup.children)
        stopProcess(child, SIGKILL);
    if (exportCleanup.display > 0)
        stopProcess(exportCleanup.display, SIGTERM);
    // After publishOutput the partial path is empty, so a published output is never deleted here.
    if (!exportCleanup.partialOutput.empty())
        unlink(exportCleanup.partialOutput.c_str());
    if (!exportCleanup.temporaryDirectory.empty())
        removeTree(exportCleanup.temporaryDirectory);
    const char *program = exportCleanup.program;
    // Resetting everything except the program name makes a second call do nothing while later
    // messages still carry the name.
    exportCleanup = ExportCleanup();
    exportCleanup.program = program;
}

void exportFail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char message[8192];
    // Longer messages are cut to fit the 8192-byte buffer, terminator included.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", exportCleanup.program, message);
    if (!exportCleanup.errorFile.empty())
        writeFileAtomically(exportCleanup.errorFile, std::string(message) + "\n");
    exportCleanUp();
    // Exit status 130 tells the caller that a signal ended the export; any other failure gives 1.
    exit(exportInterrupted ? 130 : 1);
}

static void onSignal(int)
{
    // The handler only sets the flag; blocking calls then return with EINTR and their loops call
    // stopIfInterrupted.
    exportInterrupted = 1;
}

// Without SA_RESTART a blocking read, write or wait returns at once with
// EINTR, and the export stops there.
void catchExportSignals()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // sa_flags stays 0, which leaves out SA_RESTART.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A child that dies shows as an error code of a write, not a kill.
    signal(SIGPIPE, SIG_IGN);
}

void stopIfInterrupted()
{
    // exportFail cleans up and exits, so this returns only when no signal has arrived.
    if (exportInterrupted)
        exportFail("interrupted; nothing was written");
}

// ---------------------------------------------------------------------------
// Files and processes

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file gives an empty string instead of an error.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string readReport(const std::string &path)
{
    std::string text = readFile(path);
    // Only trailing newlines are removed, so a report fits into a message ending in its own
    // newline.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Readers on other machines of a shared directory see the whole file or none.
bool writeFileAtomically(const std::string &path, const std::string &contents)
{
    std::string partial = path + ".part";
    FILE *file = fopen(partial.c_str(), "w");
    if (!file)
        return false;
    bool written = fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    written = fclose(file) == 0 && written;
    // rename replaces the target in one step within a file system, so readers see the old file or
    // the new one.
    return written && rename(partial.c_str(), path.c_str()) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool fileExists(const std::string &path)
{
    // Existence only; permissions are not checked.
    return access(path.c_str(), F_OK) == 0;
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    // "a/b" gives "b"; a path without a slash comes back unchanged.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string absolutePath(const std::string &path)
{
    char *resolved = realpath(path.c_str(), nullptr);
    // When realpath fails, as for a missing path, the input comes back unchanged.
    if (!resolved)
        return path;
    std::string result = resolved;
    free(resolved);
    return result;
}

std::string findInPath(const char *program)
{
    const char *path = getenv("PATH");
    std::string directories = path ? path : "";
    size_t start = 0;
    // The <= keeps a trailing empty entry; an unset PATH is one empty entry and checks only
    // "./program".
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string candidate =
            (end > start ? directories.substr(start, end - start) : ".") + "/" + program;
        // Directories pass the X_OK check, so they are skipped explicitly.
        if (access(candidate.c_str(), X_OK) == 0 && !isDirectory(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string siblingProgram(const char *name)
{
    char self[4096];
    // One byte is held back because readlink does not add a terminator.
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        exportFail("cannot find my own directory");
    self[length] = '\0';
    std::string program = directoryOf(self) + "/" + name;
    // The program must sit in the same directory as the running executable.
    if (access(program.c_str(), X_OK) != 0)
        exportFail("%s not found beside %s (%s)", name, exportCleanup.program, program.c_str());
    return program;
}

std::string makeTemporaryDirectory(const char *prefix)
{
    const char *temporaryRoot = getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(temporaryRoot && *temporaryRoot ? temporaryRoot : "/tmp") +
                          "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp replaces the XXXXXX in the buffer with the unique name it created.
    if (!mkdtemp(name.data()))
        exportFail("cannot make a temporary directory in %s: %s", directoryOf(pattern).c_str(),
                   strerror(errno));
    return name.data();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static void becomeChild(const std::vector<std::string> &arguments, const ChildSetup &setup)
{
    // SIGPIPE is ignored in the parent, and an ignored signal stays ignored across exec, so the
    // child gets the default back.
    signal(SIGPIPE, SIG_DFL);
    // Any stream that the setup leaves unset is connected to /dev/null.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(setup.input >= 0 ? setup.input : null, STDIN_FILENO);
    dup2(setup.output >= 0 ? setup.output : null, STDOUT_FILENO);
    dup2(setup.errors >= 0 ? setup.errors : null, STDERR_FILENO);
    // dup2 gives the new descriptor no close-on-exec flag, so it survives execv while the original
    // closes.
    if (setup.frames >= 0)
        dup2(setup.frames, FRAME_DESCRIPTOR);
    // A failed chdir ends the child with 127, like a failed exec.
    if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0)
        _exit(127);
    for (const auto &variable : setup.environment)
        setenv(variable.first, variable.second.c_str(), 1);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so arguments[0] must already be a path.
    execv(argv[0], argv.data());
    // _exit is used so the child skips the parent's exit handlers and buffered output.
    _exit(127);
}

// Every descriptor these tools open is close-on-exec, so a child gets only
// what its setup names.
pid_t startChild(const std::vector<std::string> &arguments, const ChildSetup &setup)
{
    pid_t pid = fork();
    if (pid < 0)
        exportFail("cannot start %s: %s", arguments[0].c_str(), strerror(errno));
    // becomeChild never returns, so only the parent reaches the registration below.
    if (pid == 0)
        becomeChild(arguments, setup);
    // Every started process is recorded so cleanup can kill it unless it is reaped or forgotten
    // first.
    exportCleanup.children.push_back(pid);
    return pid;
}

int openForChild(const std::string &path)
{
    // The file is truncated and only the owner can read or write it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        exportFail("cannot write %s: %s", path.c_str(), strerror(errno));
    return fd;
}

static int exitStatus(int status)
{
    // A child ended by a signal gives -1, which callers treat as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int waitForChild(pid_t &pid)
{
    int status = 0;
    // An interrupted wait checks for a signal and waits again; any other error ends the loop.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            break;
        stopIfInterrupted();
    }
    forgetChild(pid);
    // Resetting the caller's pid to -1 keeps it from being waited on again.
    pid = -1;
    return exitStatus(status);
}

bool childEnded(pid_t &pid, int *status)
{
    int raw = 0;
    // With WNOHANG the call returns 0 while the child still runs, and this gives false.
    if (waitpid(pid, &raw, WNOHANG) != pid)
        return false;
    forgetChild(pid);
    pid = -1;
    *status = exitStatus(raw);
    return true;
}

int runToEnd(const std::vector<std::string> &arguments, const std::string &directory,
             const std::string &outputPath, const std::string &errorsPath)
{
    ChildSetup setup;
    setup.directory = directory;
    setup.output = openForChild(outputPath);
    setup.errors = openForChild(errorsPath);
    pid_t child = startChild(arguments, setup);
    // The parent closes its copies once the child holds them.
    close(setup.output);
    close(setup.errors);
    return waitForChild(child);
}

bool readExactly(int fd, uint8_t *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, buffer + done, size - done);
        // On EINTR the read is retried, unless the signal ends the export.
        if (got < 0 && errno == EINTR)
            stopIfInterrupted();
        else if (got <= 0)
            return false;
        else
            done += got;
    }
    return true;
}

bool writeAll(int fd, const uint8_t *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, buffer + done, size - done);
        // Same retry rule as readExactly; an error such as EPIPE from a dead reader gives false.
        if (put < 0 && errno == EINTR)
            stopIfInterrupted();
        else if (put <= 0)
            return false;
        else
            done += put;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Options

double numberArgument(const char *option, const char *text)
{
    char *end = nullptr;
    double value = strtod(text, &end);
    // The whole text must be a number, so "25fps", "" and "inf" are refused.
    if (end == text || *end != '\0' || !std::isfinite(value))
        exportFail("%s needs a number, not '%s'", option, text);
    return value;
}

bool takeExportOption(ExportOptions &options, int argc, char **argv, int &i, const char *usage)
{
    std::string argument = argv[i];
    auto value = [&]() -> const char * {
        if (i + 1 >= argc)
            exportFail("%s needs a value\n%s", argument.c_str(), usage);
        // The value is the next argument, and i moves past it so the caller's loop skips it.
        return argv[++i];
    };
    if (argument == "--quiet") {
        options.quiet = true;
    } else if (argument == "--fps") {
        options.fps = numberArgument("--fps", value());
        if (options.fps <= 0 || options.fps > 1000)
            exportFail("--fps must be above 0 and at most 1000");
    } else if (argument == "--from") {
        options.from = numberArgument("--from", value());
    } else if (argument == "--to") {
        options.to = numberArgument("--to", value());
    } else if (argument == "--crf") {
        // The value is truncated toward zero before the range check: 23.7 becomes 23.
        options.crf = static_cast<int>(numberArgument("--crf", value()));
        if (options.crf < 0 || options.crf > 51)
            exportFail("--crf must be 0 to 51");
    } else if (argument == "--size") {
        const char *text = value();
        char extra;
        // The trailing %c catches extra text: "1920x1080p" gives 3 conversions and is refused.
        if (sscanf(text, "%dx%d%c", &options.width, &options.height, &extra) != 2 ||
            options.width < 16 || options.height < 16 || options.width > 8192 ||
            options.height > 8192)
            exportFail("--size needs WIDTHxHEIGHT (16 to 8192 pixels each), not '%s'", text);
    } else {
        // Unknown options are left for the calling tool to handle.
        return false;
    }
    return true;
}

void completeOptions(ExportOptions &options, const json &settings)
{
    // Unset values are marked by fps of 0 or less, NaN from and to, and width 0; each falls back
    // to the demo's setting.
    if (options.fps <= 0)
        options.fps = settings.value("record_fps", 25.0);
    if (std::isnan(options.from))
        options.from = settings.value("demo_start", 0.0);
    if (std::isnan(options.to))
        options.to = settings.value("demo_end", 0.0);
    if (options.to <= 0)
        exportFail("the demo has no end (demo_end 0): say where to stop with --to");
    // The height is taken with the width, so the two always come from the same source.
    if (options.width == 0) {
        options.width = settings.value("gl_width", 640);
        options.height = settings.value("gl_height", 480);
    }
    if (options.fps <= 0 || options.width < 1 || options.height < 1)
        exportFail("the demo's record_fps or window size cannot be recorded");
}

int frameCount(const ExportOptions &options)
{
    // For example, from 2 s to 12 s at 25 fps gives 250 frames.
    int frames = static_cast<int>(std::lround((options.to - options.from) * options.fps));
    if (frames < 1)
        exportFail("nothing to record from %g s to %g s", options.from, options.to);
    return frames;
}

static bool endsWith(const std::string &text, const char *ending)
{
    size_t length = strlen(ending);
    // The comparison ignores case, so "Demo.MP4" matches ".mp4".
    return text.size() >= length && strcasecmp(text.c_str() + text.size() - length, ending) == 0;
}

bool isVideoContainer(const std::string &output)
{
    return endsWith(output, ".mp4") || endsWith(output, ".m4v") || endsWith(output, ".mov") ||
           endsWith(output, ".mkv");
}

// ---------------------------------------------------------------------------
// The demo

json readDemo(const std::string &runDirectory, const std::string &directory)
{
    std::string documentPath = directory + "/check.json";
    std::string errorsPath = directory + "/check.txt";
    // glimra-check writes its description of the demo to check.json and its errors to check.txt.
    int status = runToEnd({siblingProgram("glimra-check"), runDirectory}, directory, documentPath,
                          errorsPath);
    if (status != 0)
        exportFail("the demo's scripts have errors:\n%s", readReport(errorsPath).c_str());
    json demo = json::parse(readFile(documentPath), nullptr, false);
    if (demo.is_discarded() || !demo.contains("settings") || !demo.contains("sections"))
        exportFail("glimra-check gave no description of the demo");
    return demo;
}

// The music of every sound section that plays within [from, to], placed on
// the video's time line (0 at `from`).
std::vector<Music> demoMusic(const json &demo, const std::string &runDirectory, double from,
                             double to)
{
    std::vector<Music> music;
    // With sound switched off in the settings there is no music at all.
    if (demo["settings"].value("sound", 0) == 0)
        return music;
    for (const json &section : demo["sections"]) {
        // Only sound sections with exactly one string, the file name, are used.
        if (!section["type"].is_string() || section["type"] != "sound" ||
            section["strings"].size() != 1)
            continue;
        double start = section["start"], end = section["end"];
        // A section from 5 s to 65 s, with from 10 and to 40, plays from 10 s to 40 s.
        double playFrom = std::max(start, from), playTo = std::min(end, to);
        if (playTo <= playFrom)
            continue;
        // Names are relative to the run directory, as the engine opens them.
        std::string file = section["strings"][0].get<std::string>();
        // That example gives seek 5, delay 0 and length 30; a section from 20 s to 30 s with from
        // 10 gives seek 0, delay 10 and length 10.
        music.push_back({file[0] == '/' ? file : runDirectory + "/" + file, playFrom - start,
                         playFrom - from, playTo - playFrom});
    }
    return music;
}

static void linkEntries(const std::string &from, const std::string &to,
                        const std::vector<std::string> &skipped)
{
    DIR *directory = opendir(from.c_str());
    if (!directory)
        exportFail("cannot read %s: %s", from.c_str(), strerror(errno));
    while (dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." ||
            std::find(skipped.begin(), skipped.end(), name) != skipped.end())
            continue;
        // A failed link, for example to a name that already exists, ends the export.
        if (symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0)
            exportFail("cannot link %s: %s", name.c_str(), strerror(errno));
    }
    closedir(directory);
}

// A name that the engine reads after every script of the demo (scripts are
// read in name order ignoring case, and a later script's settings win).
static std::string lastScriptName(const std::string &dataDirectory)
{
    // Each failed try puts one more "~" in front, for at most 16 tries.
    std::string name = "~glimra-record.glm";
    for (int tries = 0; tries < 16; tries++, name = "~" + name) {
        bool last = true;
        DIR *directory = opendir(dataDirectory.c_str());
        while (dirent *entry = directory ? readdir(directory) : nullptr)
            last = last && strcasecmp(entry->d_name, name.c_str()) < 0;
        if (directory)
            closedir(directory);
        if (last)
            return name;
    }
    exportFail("cannot name a script that the engine reads after those in %s",
               dataDirectory.c_str());
}

// The last frame is drawn at from + (frames - 1) / fps; the end lies half a
// step after it, so that the sum of the steps cannot add or lose a frame.
std::string privateRunDirectory(const std::string &runDirectory, const ExportOptions &options,
                                int frames, const std::string &directory)
{
    std::string run = directory + "/run";
    std::string data = run + "/data";
    // Both directories must be new, because mkdir fails on an existing one.
    if (mkdir(run.c_str(), 0700) != 0 || mkdir(data.c_str(), 0700) != 0)
        exportFail("cannot make %s: %s", data.c_str(), strerror(errno));
    // data is left out because it gets its own directory with an extra script; camera.cam is left
    // out and not linked.
    linkEntries(runDirectory, run, {"data", "camera.cam"});
    linkEntries(runDirectory + "/data", data, {});
    // The generated script sits among links to the demo's own data files, so its settings override
    // theirs.
    std::string script = data + "/" + lastScriptName(runDirectory + "/data");
    FILE *file = fopen(script.c_str(), "w");
    if (!file)
        exportFail("cannot write %s: %s", script.c_str(), strerror(errno));
    // From 0 s with 250 frames at 25 fps, the last frame is at 9.96 s and demo_end is 9.98 s.
    fprintf(file,
            "; written by glimra-record\n"
            "record 1\nrecord_fps %.9g\ncompress_tga 0\ndemo_start %.9g\ndemo_end %.9g\n"
            "gl_width %d\ngl_height %d\ngl_fullscreen 0\ndebug 0\nloop 0\nslave 0\nbench 0\n"
            "fps 0\ntiming 0\nconfig_dialog 0\n",
            options.fps, options.from, options.from + (frames - 0.5) / options.fps,
            options.width, options.height);
    if (fclose(file) != 0)
        exportFail("cannot write %s", script.c_str());
    return run;
}

// Xvfb picks a free display and writes its number to the descriptor.
std::string startDisplay(int width, int height)
{
    int numbers[2];
    // Xvfb writes its display number into this pipe.
    if (pipe2(numbers, O_CLOEXEC) != 0)
        exportFail("cannot start Xvfb: %s", strerror(errno));
    std::string xvfb = findInPath("Xvfb");
    if (xvfb.empty())
        exportFail("no DISPLAY and no Xvfb to start one (install the Debian package xvfb)");
    char screen[32];
    // The screen is at least 1280 x 1024 and grows to fit a larger frame.
    snprintf(screen, sizeof(screen), "%dx%dx24", std::max(width, 1280), std::max(height, 1024));
    ChildSetup setup;
    // The write end goes to FRAME_DESCRIPTOR in the child, the number passed to -displayfd.
    setup.frames = numbers[1];
    exportCleanup.display = startChild({xvfb, "-displayfd", std::to_string(FRAME_DESCRIPTOR),
                                        "-screen", "0", screen, "-noreset", "-nolisten", "tcp"},
                                       setup);
    // Xvfb outlives the other children: it is ended last, and gently.
    forgetChild(exportCleanup.display);
    // With the parent's write end closed, the read sees end of input if Xvfb exits without
    // writing.
    close(numbers[1]);
    std::string number;
    pollfd waiting = {numbers[0], POLLIN, 0};
    char byte;
    // Each byte may wait up to 20 s; the number ends at a newline, end of input or a timeout.
    while (poll(&waiting, 1, 20000) > 0 && read(numbers[0], &byte, 1) == 1 && byte != '\n')
        number += byte;
    close(numbers[0]);
    stopIfInterrupted();
    if (number.empty())
        exportFail("Xvfb did not start");
    return ":" + number;
}

std::string displayName(int width, int height)
{
    const char *display = getenv("DISPLAY");
    // An existing non-empty DISPLAY is used as it is; only otherwise is Xvfb started.
    return display && *display ? display : startDisplay(width, height);
}

// ---------------------------------------------------------------------------
// Encoding

std::string ffmpegSeconds(double seconds)
{
    char text[32];
    // Six decimals: 2.5 becomes "2.500000".
    snprintf(text, sizeof(text), "%.6f", seconds);
    return text;
}

std::vector<std::string> rawVideoInput(const ExportOptions &options)
{
    // Each frame is width x height bgr24 pixels read from standard input at the export's frame
    // rate.
    return {"-f", "rawvideo", "-pix_fmt", "bgr24",
            "-s", std::to_string(options.width) + "x" + std::to_string(options.height),
            "-framerate", ffmpegSeconds(options.fps), "-i", "pipe:0"};
}

std::vector<std::string> musicInputs(const std::vector<Music> &music)
{
    std::vector<std::string> arguments;
    for (const Music &piece : music) {
        // -ss and -t come before each -i, so they apply to that piece's input alone.
        for (const std::string &argument :
             {std::string("-ss"), ffmpegSeconds(piece.seek), std::string("-t"),
              ffmpegSeconds(piece.length), std::string("-i"), piece.path})
            arguments.push_back(argument);
    }
    return arguments;
}

std::string videoFilter()
{
    // vflip turns the picture upside down, and pad rounds each side up to an even number, for
    // example 641x481 to 642x482, which yuv420p needs.
    return "[0:v]vflip,pad=ceil(iw/2)*2:ceil(ih/2)*2[v]";
}

std::string musicFilter(const std::vector<Music> &music, size_t firstInput, double length)
{
    std::string filter, mixed;
    for (size_t i = 0; i < music.size(); i++) {
        std::string input = std::to_string(firstInput + i);
        // The delay in seconds becomes milliseconds for adelay: 1.5 gives 1500.
        long delay = std::lround(music[i].delay * 1000.0);
        filter += (filter.empty() ? "[" : ";[") + input + ":a]aresample=48000,adelay=" +
                  std::to_string(delay) + ":all=1[a" + input + "]";
        mixed += "[a" + input + "]";
    }
    // With two pieces and firstInput 0, [a0] and [a1] are mixed into [am] without lowering their
    // volume.
    if (music.size() > 1)
        filter += ";" + mixed + "amix=inputs=" + std::to_string(music.size()) +
                  ":duration=longest:normalize=0[am]";
    // apad pads with silence and atrim cuts at length, so the audio lasts exactly as long as the
    // video.
    return filter + ";" + (music.size() > 1 ? std::string("[am]") : mixed) +
           "apad,atrim=end=" + ffmpegSeconds(length) + "[a]";
}

std::vector<std::string> videoCodec(const ExportOptions &options)
{
    // Outputs that are not one of the four video containers get no codec options, leaving the
    // choice to ffmpeg.
    if (!isVideoContainer(options.output))
        return {};
    return {"-c:v", "libx264", "-preset", "fast", "-pix_fmt", "yuv420p",
            "-crf", std::to_string(options.crf)};
}

std::vector<std::string> audioCodec()
{
    return {"-c:a", "aac", "-b:a", "192k"};
}

std::vector<std::string> containerFlags(const std::string &output)
{
    // mp4, m4v and mov get faststart; mkv and other outputs get nothing.
    if (!isVideoContainer(output) || endsWith(output, ".mkv"))
        return {};
    return {"-movflags", "+faststart"};
}

// Creating it is proof that OUTPUT's directory takes files, and nothing is
// at OUTPUT until the video is whole. It keeps OUTPUT's extension, from
// which ffmpeg picks the format.
std::string claimPartialOutput(const std::string &output)
{
    if (isDirectory(output))
        exportFail("cannot write %s: it is a directory", output.c_str());
    // An existing OUTPUT must be writable; a missing one is allowed.
    if (access(output.c_str(), F_OK) == 0 && access(output.c_str(), W_OK) != 0)
        exportFail("cannot write %s: %s", output.c_str(), strerror(errno));
    // Output "/v/demo.mp4" from glimra-record with pid 42 gives "/v/.glimra-record-42-demo.mp4".
    std::string partial = directoryOf(output) + "/." + exportCleanup.program + "-" +
                          std::to_string(getpid()) + "-" + baseNameOf(output);
    // O_EXCL makes the open fail if a file with that name already exists, instead of reusing it.
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        exportFail("cannot write %s: %s", output.c_str(), strerror(errno));
    close(fd);
    exportCleanup.partialOutput = partial;
    return partial;
}

void publishOutput(const std::string &output)
{
    if (rename(exportCleanup.partialOutput.c_str(), output.c_str()) != 0)
        exportFail("cannot write %s: %s", output.c_str(), strerror(errno));
    // Clearing the path keeps cleanup from deleting the published output.
    exportCleanup.partialOutput.clear();
}

// ---------------------------------------------------------------------------
// Frames

bool readFrame(int fd, const ExportOptions &options, std::vector<uint8_t> &pixels)
{
    uint8_t bytes[TGA_HEADER_SIZE];
    // False means the engine's output ended before a whole header.
    if (!readExactly(fd, bytes, sizeof(bytes)))
        return false;
    const TgaHeader header = tga_read_header(bytes);
    // Only uncompressed 24-bit frames of the export's size are accepted; anything else ends the
    // export.
    if (header.imageType != TGA_RAW_TRUE_COLOUR || header.bitsPerPixel != 24 ||
        header.width != options.width || header.height != options.height)
        exportFail("the engine sent a %d x %d frame of type %d, not %d x %d", header.width,
                   header.height, header.imageType, options.width, options.height);
    // The buffer holds 3 bytes per pixel and is reused between frames.
    pixels.resize(static_cast<size_t>(header.width) * header.height * 3);
    return readExactly(fd, pixels.data(), pixels.size());
}

static void engineFailed(const std::string &directory, const std::string &what)
{
    // The engine's errors, written by pipeEngineToEncoder to engine.txt, are added to the message.
    std::string errors = readReport(directory + "/engine.txt");
    exportFail("the engine %s%s%s", what.c_str(), errors.empty() ? "" : ":\n", errors.c_str());
}

static pid_t startEncoder(const std::vector<std::string> &encoder, const std::string &directory,
                          int *input)
{
    int encoderPipe[2];
    if (pipe2(encoderPipe, O_CLOEXEC) != 0)
        exportFail("cannot make a pipe: %s", strerror(errno));
    ChildSetup setup;
    // The encoder reads its frames from the pipe's read end on its standard input.
    setup.input = encoderPipe[0];
    setup.errors = openForChild(directory + "/ffmpeg.txt");
    pid_t pid = startChild(encoder, setup);
    close(encoderPipe[0]);
    close(setup.errors);
    *input = encoderPipe[1];
    return pid;
}

void pipeEngineToEncoder(const std::vector<std::string> &engine,
                         const std::vector<std::string> &encoder, const std::string &directory,
                         const std::string &display, const ExportOptions &options, int frames,
                         const std::function<void(int done)> &sent)
{
    int framePipe[2];
    if (pipe2(framePipe, O_CLOEXEC) != 0)
        exportFail("cannot make a pipe: %s", strerror(errno));
    ChildSetup engineSetup;
    engineSetup.directory = directory;
    engineSetup.errors = openForChild(directory + "/engine.txt");
    engineSetup.frames = framePipe[1];
    // The music is mixed from its files, so the engine plays it muted.
    engineSetup.environment = {{"DISPLAY", display}, {"SDL_AUDIODRIVER", "dummy"}};
    pid_t enginePid = startChild(engine, engineSetup);
    // With the parent's write end closed, the read loop ends when the engine exits.
    close(framePipe[1]);
    close(engineSetup.errors);

    std::vector<uint8_t> pixels;
    int encoderInput = -1;
    pid_t encoderPid = -1;
    int done = 0;
    while (readFrame(framePipe[0], options, pixels)) {
        // Frames beyond the count are read and dropped, so the engine is never blocked writing to
        // a full pipe.
        if (done == frames)
            continue;
        // The encoder starts on the first frame, so an engine that fails before drawing anything
        // leaves no ffmpeg behind.
        if (done == 0)
            encoderPid = startEncoder(encoder, directory, &encoderInput);
        if (!writeAll(encoderInput, pixels.data(), pixels.size()))
            exportFail("ffmpeg failed:\n%s", readReport(directory + "/ffmpeg.txt").c_str());
        sent(++done);
    }
    stopIfInterrupted();
    close(framePipe[0]);
    // The engine is waited for first, so its failure is reported before any encoder error.
    if (waitForChild(enginePid) != 0)
        engineFailed(directory, "failed");
    // frameCount requires at least one frame, so reaching this point means the encoder was
    // started.
    if (done < frames)
        engineFailed(directory, "stopped after " + std::to_string(done) + " of " +
                                    std::to_string(frames) + " frames");
    // Closing the input gives ffmpeg end of input, so it can finish the file and exit.
    close(encoderInput);
    if (waitForChild(encoderPid) != 0)
        exportFail("ffmpeg failed:\n%s", readReport(directory + "/ffmpeg.txt").c_str());
}

// ---------------------------------------------------------------------------
// Progress

void showProgress(Progress &progress, int done)
{
    // Updates come at most every 0.2 s except the final one, which is always shown unless quiet.
    if (progress.quiet || (done < progress.total && secondsSince(progress.shown) < 0.2))
        return;
    progress.shown = std::chrono::steady_clock::now();
    double elapsed = secondsSince(progress.start);
    double rate = elapsed > 0 ? done / elapsed : 0;
    // With 250 frames in total, 100 done after 4 s gives 25 fps and 6 s left.
    int left = rate > 0 ? static_cast<int>((progress.total - done) / rate + 0.5) : 0;
    // The bar fills in proportion to the frames done: 100 of 250 fills 9 of 24 characters.
    int filled = progress.total ? PROGRESS_WIDTH * done / progress.total : 0;
    std::string bar = std::string(filled, '#') + std::string(PROGRESS_WIDTH - filled, '-');
    fprintf(stderr, "\r[%s] %d/%d frames  demo %.1f s  %.1f fps  %d:%02d left ", bar.c_str(), done,
            progress.total, progress.from + done / progress.fps, rate, left / 60, left % 60);
    if (done == progress.total)
        fputc('\n', stderr);
}
