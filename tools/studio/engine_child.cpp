// Starting, watching and stopping the studio's engine and its display.
#include "tools/studio/engine_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <strings.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/editor.h"
#include "tools/remote/editor_client.h"

// DISPLAY_DESCRIPTOR is both the number given to Xvfb's -displayfd and the descriptor startChild
// puts `extra` on.
enum { REPLY_TIMEOUT_MS = 5000, XVFB_TIMEOUT_MS = 20000, DISPLAY_DESCRIPTOR = 3 };

// The script name the engine reads; the private data folder holds no other.
static const char *const scriptName = "studio.glm";

static std::string programDirectory()
{
    char path[PATH_MAX];
    // readlink does not end the path with a NUL, so one byte is kept for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return ".";
    path[length] = '\0';
    std::string program = path;
    // "/opt/glimra/glimra-studio" gives "/opt/glimra"; a path without '/' is returned whole.
    return program.substr(0, program.rfind('/'));
}

// A child with standard input and output on /dev/null, standard error on
// `errors` (or /dev/null), and `extra` as descriptor 3.
static pid_t startChild(const std::vector<std::string> &arguments, const std::string &directory,
                        int errors, int extra)
{
    pid_t pid = fork();
    // The parent gets the child's pid, or -1 when fork fails; only the child goes on.
    if (pid != 0)
        return pid;
    // The studio ignores SIGPIPE and an ignored signal stays ignored across exec, so the child
    // gets the default back.
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errors >= 0 ? errors : null, STDERR_FILENO);
    // Descriptors from pipe2 and the log are close-on-exec; only the dup2 copies survive exec.
    if (extra >= 0)
        dup2(extra, DISPLAY_DESCRIPTOR);
    if (!directory.empty() && chdir(directory.c_str()) != 0)
        _exit(127);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    // execvp searches PATH, which is how "Xvfb" is found; the engine's program is an absolute
    // path.
    execvp(argv[0], argv.data());
    _exit(127);
}

static void stopChild(pid_t *pid)
{
    // A pid of 0 or -1 would make kill signal a whole process group, so nothing is sent for a
    // child that never started or was already reaped.
    if (*pid <= 0)
        return;
    kill(*pid, SIGTERM);
    // Blocks until the child has ended and is reaped, retrying when a signal interrupts.
    while (waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *pid = -1;
}

// Xvfb picks a free display and writes its number to descriptor 3.
// -noreset keeps the server up when the engine drops its first connection
// while it starts; without it the next connection is refused now and then.
static bool startXvfb(EngineChild *child, std::string *error)
{
    int numbers[2];
    if (pipe2(numbers, O_CLOEXEC) != 0) {
        *error = std::string("cannot start Xvfb: ") + strerror(errno);
        return false;
    }
    child->xvfb = startChild({"Xvfb", "-displayfd", std::to_string(DISPLAY_DESCRIPTOR), "-screen",
                              "0", "1280x1024x24", "-noreset", "-nolisten", "tcp"},
                             "", -1, numbers[1]);
    // With the parent's write end closed, the read sees end of file once Xvfb exits or closes its
    // end.
    close(numbers[1]);
    std::string number;
    pollfd waiting = {numbers[0], POLLIN, 0};
    char byte;
    // Each poll waits up to XVFB_TIMEOUT_MS per byte; Xvfb writing "99\n" gives "99" and the
    // display ":99".
    while (poll(&waiting, 1, XVFB_TIMEOUT_MS) > 0 && read(numbers[0], &byte, 1) == 1 && byte != '\n')
        number += byte;
    close(numbers[0]);
    // Empty on a timeout, an Xvfb that exited, or a fork that failed.
    if (number.empty()) {
        *error = "Xvfb did not start (install the Debian package xvfb, or set DISPLAY)";
        stopChild(&child->xvfb);
        return false;
    }
    child->display = ":" + number;
    return true;
}

// Links every entry of `from` into `to`, except those named in `skipped`
// and, when `skipScripts`, the scripts.
static bool linkEntries(const std::string &from, const std::string &to,
                        const std::vector<std::string> &skipped, bool skipScripts,
                        std::string *error)
{
    DIR *directory = opendir(from.c_str());
    if (!directory) {
        *error = "cannot read " + from + ": " + strerror(errno);
        return false;
    }
    bool linked = true;
    while (dirent *entry = readdir(directory)) {
        std::string name = entry->d_name;
        // Case does not matter, so "Intro.GLM" is a script; a name of just ".glm" is not.
        bool script = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".glm") == 0;
        if (name == "." || name == ".." || (skipScripts && script))
            continue;
        bool skip = false;
        for (const std::string &other : skipped)
            skip = skip || other == name;
        // Stops at the first failed link, leaving the links made so far; the links point into
        // `from`, which prepareEngine makes absolute.
        if (!skip && symlink((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0) {
            *error = "cannot link " + name + ": " + strerror(errno);
            linked = false;
            break;
        }
    }
    closedir(directory);
    return linked;
}

static std::string absolute(const std::string &path)
{
    char resolved[PATH_MAX];
    // Falls back to the path as given, for instance when it does not exist; opendir then reports
    // it.
    return realpath(path.c_str(), resolved) ? resolved : path;
}

bool prepareEngine(EngineChild *child, const std::string &runDirectory, std::string *error)
{
    child->engineProgram = programDirectory() + "/glimra";
    child->runDirectory = absolute(runDirectory);
    const char *temporary = getenv("TMPDIR");
    // mkdtemp replaces the XXXXXX in place, so the string becomes the directory's name.
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") +
                          "/glimra-studio-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        *error = "cannot make a private directory: " + std::string(strerror(errno));
        return false;
    }
    child->workDirectory = pattern;
    std::string run = child->workDirectory + "/run";
    // run/data is a real folder, so the author's scripts can be left out and the generated one
    // written there without touching theirs.
    if (mkdir(run.c_str(), 0700) != 0 || mkdir((run + "/data").c_str(), 0700) != 0) {
        *error = "cannot make " + run + ": " + strerror(errno);
        // The work directory is already recorded, so stopEngine still removes what was made.
        return false;
    }
    if (!linkEntries(child->runDirectory, run, {"data", "camera.cam"}, false, error) ||
        !linkEntries(child->runDirectory + "/data", run + "/data", {}, true, error))
        return false;
    const char *display = getenv("DISPLAY");
    // A display the studio already has is used as it is, and xvfb stays -1.
    if (display && *display) {
        child->display = display;
        return true;
    }
    return startXvfb(child, error);
}

static bool writeFile(const std::string &path, const std::string &text)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

bool startEngine(EngineChild *child, const std::string &script, std::string *error)
{
    std::string run = child->workDirectory + "/run";
    // Since no script is linked into run/data, this always writes a new file of the private copy.
    if (!writeFile(run + "/data/" + scriptName, script)) {
        *error = "cannot write the engine's script: " + std::string(strerror(errno));
        return false;
    }
    std::string log = child->workDirectory + "/engine.log";
    // Appending keeps the log of earlier runs; when it cannot be opened the engine's errors go to
    // /dev/null.
    int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Sets the studio's own environment, which the forked engine inherits.
    setenv("DISPLAY", child->display.c_str(), 1);
    child->engine = startChild({child->engineProgram, run}, run, errors, -1);
    if (errors >= 0)
        close(errors);
    // Only a failed fork shows here; a failed exec shows later as an engine that has ended.
    if (child->engine < 0) {
        *error = "cannot start " + child->engineProgram + ": " + strerror(errno);
        return false;
    }
    return true;
}

bool engineRunning(EngineChild *child)
{
    if (child->engine <= 0)
        return false;
    // 0 means it still runs; a pid or -1 means it is reaped or no child of ours, and it is
    // forgotten either way.
    if (waitpid(child->engine, nullptr, WNOHANG) == 0)
        return true;
    child->engine = -1;
    return false;
}

bool engineExchange(const std::string &message, std::string *reply, std::string *error)
{
    // Each message opens its own connection to the engine on loopback.
    return editorExchange("127.0.0.1", std::to_string(EDITOR_PORT), message, REPLY_TIMEOUT_MS,
                          reply, error);
}

static int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    // remove deletes files, links and emptied folders; FTW_DEPTH visits contents before their
    // folder, and FTW_PHYS removes the links themselves instead of following them into the
    // author's files.
    return remove(path);
}

void stopEngine(EngineChild *child)
{
    // The engine is stopped before the display it draws on.
    stopChild(&child->engine);
    stopChild(&child->xvfb);
    if (!child->workDirectory.empty())
        nftw(child->workDirectory.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    // Cleared so that a second call walks nothing.
    child->workDirectory.clear();
}
