// glimra-farm against glimra-record on the bundled particles example (all
// twenty seconds at its own 640 x 480): the CPU time of each render with
// everything it started, and its wall time, in one run. The farm cuts the
// range into four chunks on two workers.
//
//   bench_farm [RUNDIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

static const std::string BINARIES = GLIMRA_BINARY_DIR;

struct Cost {
    double cpu, wall;
};

static double seconds(const timeval &t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

// Runs a shell command; its CPU time counts every process it waited for.
static Cost measure(const std::string &command)
{
    rusage before, after;
    getrusage(RUSAGE_CHILDREN, &before);
    auto start = std::chrono::steady_clock::now();
    int status = system(command.c_str());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_CHILDREN, &after);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_farm: failed: %s\n", command.c_str());
        exit(1);
    }
    return {seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                seconds(before.ru_stime),
            wall};
}

int main(int argc, char **argv)
{
    std::string run = argc > 1 ? argv[1] : GLIMRA_SOURCE_DIR "/examples/particles";
    char directory[] = "/tmp/bench-farm-XXXXXX";
    if (!mkdtemp(directory))
        return 1;
    std::string out = directory;
    std::string range = " --quiet";
    Cost record = measure(BINARIES + "/glimra-record " + run + " " + out + "/record.mp4" + range);
    Cost farm = measure(BINARIES + "/glimra-farm render " + run + " " + out + "/farm.mp4" + range +
                        " --chunks 4 --workers 2");
    system(("rm -rf " + out).c_str());
    printf("%-28s %10s %10s\n", "render", "CPU s", "wall s");
    printf("%-28s %10.2f %10.2f\n", "glimra-record", record.cpu, record.wall);
    printf("%-28s %10.2f %10.2f\n", "glimra-farm 4 chunks, 2 workers", farm.cpu, farm.wall);
    printf("ratio: farm_cpu_over_record %.3f\n", farm.cpu / record.cpu);
    printf("ratio: farm_wall_speedup_2_workers %.3f\n", record.wall / farm.wall);
    return 0;
}
