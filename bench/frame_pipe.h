// Starting a program whose frames come down a pipe, for the benchmarks that
// read an engine's frame descriptor.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

enum { FRAME_DESCRIPTOR = 3 };

// Starts `arguments` in `directory`, its output and errors discarded, with
// the write end of `frames` as FRAME_DESCRIPTOR, which the caller then no
// longer holds; returns its pid.
inline pid_t startOnFramePipe(const std::vector<std::string> &arguments,
                              const std::string &directory, int frames[2])
{
    pid_t child = fork();
    if (child == 0) {
        // The read end may hold the descriptor's number: it goes first.
        close(frames[0]);
        if (frames[1] != FRAME_DESCRIPTOR) {
            dup2(frames[1], FRAME_DESCRIPTOR);
            close(frames[1]);
        }
        if (chdir(directory.c_str()) != 0 || !freopen("/dev/null", "w", stdout) ||
            !freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char *> argv;
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(frames[1]);
    return child;
}
