// Test support for the core library: captures everything the engine
// reports, keeps errors non-fatal, and gives each test an empty section
// list and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/section.h"

// What went to each channel since the fixture started.
struct CapturedOutput {
    std::string out, err, debugger, boxes;
};

extern CapturedOutput captured;

// A scratch directory, removed with everything in it when the object goes.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string &path() const { return root; }
    // Writes `contents` to `relativePath`, creating its directories.
    std::string write(const std::string &relativePath, const std::string &contents) const;
private:
    std::string root;
};

// Runs a command and returns its exit code; its standard output and error go
// to the given strings.
int runCommand(const std::string &command, std::string *out, std::string *err);

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The "Error: ..." lines written to standard error, without the prefix.
    std::vector<std::string> errors() const;
    // Parses `text` as if read from the file `sourceName`.
    void parse(const std::string &text, const char *sourceName = "data/test.glm");
};
