// Reporting functions. Every message is formatted with bounds: longer
// results are cut to the buffer, never written past it.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/section.h"
#include "platform/platform.h"

// MESSAGE_SIZE bounds every formatted message in this file, and vsnprintf cuts longer text to fit.
// A sectionError message is formatted twice: first into its own buffer, then again with the
// section prefix, so the prefix can push the tail of the text past the limit.
enum { MESSAGE_SIZE = 1024, TRACE_SIZE = 1028 };

// lastBoxText and boxShown exist only for showErrorBox's repeat check; errorCount and lastError
// exist only for engineErrorCount and engineLastError.
static std::string lastBoxText;
static bool boxShown;
static int errorCount;
static std::string lastError;

// Use this only inside a variadic function whose last named parameter is `format`. `buffer` must
// be an array rather than a pointer, because sizeof gives the bound.
#define FORMAT_INTO(buffer, format)                                  \
    do {                                                             \
        va_list args;                                                \
        va_start(args, format);                                      \
        vsnprintf(buffer, sizeof(buffer), format, args);             \
        va_end(args);                                                \
    } while (0)

static void (*beforeFatalExit)();

void setFatalErrorCleanup(void (*cleanup)())
{
    beforeFatalExit = cleanup;
}

// Steps run in this order: count the error, run the cleanup (unless debug), then write to stderr,
// the box and the debugger. Only without debug does the process exit; in debug mode control
// returns to the caller, which must cope with failure itself.
static void reportError(const char *message)
{
    errorCount++;
    lastError = message;
    // Release sound, video and network first: a full-screen window must be
    // gone before the user reads the box.
    if (!demoSystem.debug && beforeFatalExit)
        beforeFatalExit();

    std::string line = std::string("Error: ") + message + "\n";
    platformWrite(CHANNEL_STDERR, line.c_str());
    showErrorBox("Engine Error", message);
    platformWrite(CHANNEL_DEBUGGER, "MORVANE ERROR: ");
    platformWrite(CHANNEL_DEBUGGER, message);
    platformWrite(CHANNEL_DEBUGGER, "\n");

    if (!demoSystem.debug)
        exit(1);
}

void engineError(const char *format, ...)
{
    char message[MESSAGE_SIZE];
    FORMAT_INTO(message, format);
    reportError(message);
}

void engineWarning(const char *format, ...)
{
    char message[MESSAGE_SIZE];
    FORMAT_INTO(message, format);
    // Warnings reach stderr only in debug mode, but the debugger channel always gets them.
    if (demoSystem.debug) {
        char line[MESSAGE_SIZE + 64];
        snprintf(line, sizeof(line), "Warning: second %.2f, message '%s'\n",
                 demoSystem.currentTime, message);
        platformWrite(CHANNEL_STDERR, line);
    }
    platformWrite(CHANNEL_DEBUGGER, "Engine Warning: ");
    platformWrite(CHANNEL_DEBUGGER, message);
    platformWrite(CHANNEL_DEBUGGER, "\n");
}

void engineTrace(const char *format, ...)
{
    char message[TRACE_SIZE];
    FORMAT_INTO(message, format);
    // Traces are echoed on standard output only when the engine runs as a slave.
    if (demoSystem.slave) {
        std::string line = std::string("Trace: ") + message + "\n";
        platformWrite(CHANNEL_STDOUT, line.c_str());
    }
    platformWrite(CHANNEL_DEBUGGER, "Engine Kernel Trace: ");
    platformWrite(CHANNEL_DEBUGGER, message);
    size_t length = strlen(message);
    // A newline is added only when the message lacks one, so an empty message adds none.
    if (length > 0 && message[length - 1] != '\n')
        platformWrite(CHANNEL_DEBUGGER, "\n");
}

void engineOutput(const char *format, ...)
{
    char message[MESSAGE_SIZE];
    FORMAT_INTO(message, format);
    platformWrite(CHANNEL_STDOUT, message);
}

void sectionError(const char *format, ...)
{
    char message[MESSAGE_SIZE];
    FORMAT_INTO(message, format);
    const Section *section = currentSection;
    // With no current section there is nothing to prefix, so the plain text is reported.
    if (!section) {
        engineError("%s", message);
        return;
    }
    engineError("%s (%d, %f -> %f): %s", sectionTypeName(section), section->layer,
                section->startTime, section->endTime, message);
}

void scriptError(const char *message, const char *file, int line)
{
    engineError("%s (file '%s', line %d)", message, file, line);
}

void showErrorBox(const char *caption, const char *text)
{
    // Only an immediate repeat is suppressed. For A, A, B, A the boxes shown are A, B, A.
    if (boxShown && lastBoxText == text)
        return;
    platformMessageBox(caption, text);
    lastBoxText = text;
    boxShown = true;
}

int engineErrorCount()
{
    return errorCount;
}

const char *engineLastError()
{
    // The pointer may stop being valid at the next error, because lastError is reassigned then.
    return lastError.c_str();
}
