// Test support for everything that reports through the core library.
#include "tests/support/core_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/script.h"
#include "core/section.h"
#include "core/settings.h"
#include "platform/platform.h"

// Shared by every test; SetUp replaces it with an empty value so that each test sees only its own
// output.
CapturedOutput captured;

// Installed as the platform tap in SetUp. Each piece of text is appended unchanged to the string
// of its channel, so the channels stay apart and no newline is added.
static void captureWrite(PlatformChannel channel, const char *text)
{
    switch (channel) {
    case CHANNEL_STDOUT: captured.out += text; break;
    case CHANNEL_STDERR: captured.err += text; break;
    case CHANNEL_DEBUGGER: captured.debugger += text; break;
    case CHANNEL_BOX: captured.boxes += text; break;
    }
}

ScratchDirectory::ScratchDirectory()
{
    // mkdtemp fills in the X's in place, so the pattern must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/glimra-test-XXXXXX";
    root = mkdtemp(pattern);
}

ScratchDirectory::~ScratchDirectory()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the directory cannot be
    // removed.
    std::filesystem::remove_all(root, ignored);
}

std::string ScratchDirectory::write(const std::string &relativePath,
                                    const std::string &contents) const
{
    std::filesystem::path path = std::filesystem::path(root) / relativePath;
    // Creating the parent directories lets a relative path such as "a/b/music.ogg" be written in
    // one call.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
}

static std::string readAll(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file in binary; a file that could not be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

int runCommand(const std::string &command, std::string *out, std::string *err)
{
    ScratchDirectory outputs;
    std::string outPath = outputs.path() + "/out", errPath = outputs.path() + "/err";
    // The shell redirects both streams into files in a scratch directory, which is removed when
    // this function returns.
    int status = system((command + " >" + outPath + " 2>" + errPath).c_str());
    if (out)
        *out = readAll(outPath);
    if (err)
        *err = readAll(errPath);
    // A command that did not exit normally, for example one killed by a signal, returns -1 instead
    // of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void CoreTest::SetUp()
{
    captured = CapturedOutput();
    // The tap is installed before the sections are freed, so anything reported while freeing is
    // captured too.
    platformSetTap(captureWrite);
    freeAllSections();
    demoSystem.debug = 1;
    demoSystem.slave = 0;
    demoSystem.currentTime = 0.0f;
}

void CoreTest::TearDown()
{
    freeAllSections();
    // The sections are freed while the tap is still in place; removing the tap afterwards hands
    // output back to the platform.
    platformSetTap(nullptr);
}

// Only lines of the error stream that begin with "Error: " are kept, and that prefix is removed.
// For example, "Error: a\nnote\nError: b" gives {"a", "b"}. A last line without a newline still
// counts, and a trailing newline adds no empty entry.
std::vector<std::string> CoreTest::errors() const
{
    std::vector<std::string> lines;
    const std::string prefix = "Error: ";
    size_t start = 0;
    while (start < captured.err.size()) {
        size_t end = captured.err.find('\n', start);
        if (end == std::string::npos)
            end = captured.err.size();
        std::string line = captured.err.substr(start, end - start);
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
        start = end + 1;
    }
    return lines;
}

void CoreTest::parse(const std::string &text, const char *sourceName)
{
    parseScript(text.c_str(), sourceName);
}
