// Reporting: formats, channels, the debug policy and box suppression.
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "core/log.h"
#include "core/section.h"
#include "tests/support/core_fixture.h"

using LogTest = CoreTest;

TEST_F(LogTest, TraceGetsExactlyOneLineEndOnTheDebuggerChannel)
{
    // The prefix is added to each message. A line end is added only when the message has none, so
    // the first message gets no second one and the empty message gets none. Outside slave mode
    // nothing reaches standard output.
    engineTrace("Scripts loaded\n");
    engineTrace("Morvane: Cleaning old camera files");
    engineTrace("%s", "");
    EXPECT_EQ(captured.debugger,
              "Engine Kernel Trace: Scripts loaded\n"
              "Engine Kernel Trace: Morvane: Cleaning old camera files\n"
              "Engine Kernel Trace: ");
    EXPECT_EQ(captured.out, "");
}

TEST_F(LogTest, SlaveModeAlsoTracesToStandardOutput)
{
    // In slave mode each trace is also copied to standard output as "Trace: " plus the message
    // plus a line end, so "Scripts loaded\n" ends in two line ends.
    demoSystem.slave = 1;
    engineTrace("Scripts loaded\n");
    engineTrace("done.%d", 1);
    EXPECT_EQ(captured.out, "Trace: Scripts loaded\n\nTrace: done.1\n");
}

TEST_F(LogTest, WarningGoesToStandardErrorOnlyInDebugRuns)
{
    // With debug off, a warning reaches only the debugger channel. With debug on it also goes to
    // standard error with the current time to two decimals: 3.456 gives "3.46".
    demoSystem.debug = 0;
    engineWarning("low %s", "memory");
    EXPECT_EQ(captured.err, "");
    EXPECT_EQ(captured.debugger, "Engine Warning: low memory\n");

    demoSystem.debug = 1;
    demoSystem.currentTime = 3.456f;
    engineWarning("again");
    EXPECT_EQ(captured.err, "Warning: second 3.46, message 'again'\n");
}

TEST_F(LogTest, DebugErrorGoesOnAndSuppressesARepeatedBox)
{
    // Every call counts and is recorded. Only a box that repeats the one just shown is dropped:
    // the repeat of "first 1" is dropped, but "first 1" after "second" shows again. Formatted and
    // literal texts compare after formatting.
    int before = engineErrorCount();
    engineError("first %d", 1);
    engineError("first %d", 1);
    engineError("second");
    engineError("first 1");
    EXPECT_EQ(engineErrorCount() - before, 4);
    EXPECT_EQ(errors(), (std::vector<std::string>{"first 1", "first 1", "second", "first 1"}));
    EXPECT_EQ(captured.boxes,
              "Engine Error: first 1\nEngine Error: second\nEngine Error: first 1\n");
    EXPECT_NE(captured.debugger.find("MORVANE ERROR: second\n"), std::string::npos);
}

TEST_F(LogTest, LongMessagesAreCutNotOverflowed)
{
    // An error keeps the first 1023 characters. A trace keeps 1027 and then its line end, and no
    // longer run of characters appears.
    std::string huge(5000, 'x');
    engineError("%s", huge.c_str());
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0], std::string(1023, 'x'));
    engineTrace("%s", huge.c_str());
    EXPECT_NE(captured.debugger.find(std::string(1027, 'x') + "\n"), std::string::npos);
    EXPECT_EQ(captured.debugger.find(std::string(1028, 'x')), std::string::npos);
}

TEST_F(LogTest, SectionAndScriptErrorsNameWhereTheyHappened)
{
    // sectionError leads with the current section's type name, layer and start and end times in %f
    // form. scriptError ends with the file and line.
    Section section = {};
    section.typeIndex = findSectionType("efxRepeat");
    section.layer = 2;
    section.startTime = 10.0f;
    section.endTime = 20.0f;
    strcpy(section.identifier, "rep");
    currentSection = &section;
    sectionError("missing %s", "params");
    scriptError("Invalid start", "data/intro.glm", 12);
    currentSection = nullptr;
    EXPECT_EQ(errors(), (std::vector<std::string>{
                            "efxRepeat (2, 10.000000 -> 20.000000): missing params",
                            "Invalid start (file 'data/intro.glm', line 12)"}));
}

// The program's clean-up (the engine shuts its window) runs before the
// message, and the exit code is 1.
TEST(LogDeathTest, ErrorWithoutDebugCleansUpAndExitsWithOne)
{
    // With debug off, engineError does not return. The registered cleanup writes first, then
    // "Error:" and "Engine Error:" follow on standard error, and the process exits with 1.
    demoSystem.debug = 0;
    setFatalErrorCleanup([] { fputs("cleaned up\n", stderr); });
    EXPECT_EXIT(engineError("broken %s", "demo"), ::testing::ExitedWithCode(1),
                "cleaned up\nError: broken demo\nEngine Error: broken demo\n");
    // The cleanup was registered in this process, so it is cleared for the tests that follow.
    setFatalErrorCleanup(nullptr);
}
