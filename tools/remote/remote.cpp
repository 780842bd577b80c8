// glimra-remote: the command-line editor client. Joins its fields with "::"
// behind a tag, sends them as one message to an engine in slave mode and
// prints the reply exactly as received.
//
//   glimra-remote [--host H] [--port P] [--tag T] FIELD...
//
// Exit code: 0 for an "OK" reply, 1 for "NOK", 2 when the engine cannot be
// reached or no reply comes within the timeout.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/remote/editor_client.h"

enum { EXIT_OK = 0, EXIT_NOK = 1, EXIT_NO_REPLY = 2, TIMEOUT_MILLISECONDS = 10000 };

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "28000";
    std::string message = "1";    // the tag, then the fields
};

static int usage()
{
    fprintf(stderr, "usage: glimra-remote [--host H] [--port P] [--tag T] FIELD...\n");
    return EXIT_NO_REPLY;
}

// False when the command line is not understood.
static bool readOptions(int argc, char **argv, Options *options)
{
    std::string tag = "1", fields;
    int arg = 1;
    for (; arg + 1 < argc && strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        if (strcmp(argv[arg], "--host") == 0)
            options->host = argv[arg + 1];
        else if (strcmp(argv[arg], "--port") == 0)
            options->port = argv[arg + 1];
        else if (strcmp(argv[arg], "--tag") == 0)
            tag = argv[arg + 1];
        else
            return false;
    }
    if (arg >= argc)
        return false;
    options->message = tag;
    for (; arg < argc; arg++)
        options->message += std::string("::") + argv[arg];
    return true;
}

int main(int argc, char **argv)
{
    Options options;
    if (!readOptions(argc, argv, &options))
        return usage();
    std::string reply, error;
    bool replied = editorExchange(options.host, options.port, options.message,
                                  TIMEOUT_MILLISECONDS, &reply, &error);
    fwrite(reply.data(), 1, reply.size(), stdout);
    if (!replied) {
        fprintf(stderr, "glimra-remote: %s\n", error.c_str());
        return EXIT_NO_REPLY;
    }
    switch (editorReplyStatus(reply)) {
    case 1: return EXIT_OK;
    case 0: return EXIT_NOK;
    default: return EXIT_NO_REPLY;
    }
}
