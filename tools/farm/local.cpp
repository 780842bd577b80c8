// The local executor: the chunks as child processes of glimra-farm (each
// "glimra-farm chunk"), at most --workers engines at a time, on one
// display, the one that writes the checkpoints first; then the join in
// this process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tools/farm/farm.h"

enum { POLL_MICROSECONDS = 50000 };

// The worker processes running now, -1 for none.
struct LocalWorkers {
    pid_t audio = -1;
    std::vector<pid_t> chunks;
};

static LocalWorkers workers;

// A worker stops its own engine and ffmpeg on SIGTERM; a SIGKILL would
// leave them running.
static void stopWorkers()
{
    for (pid_t pid : workers.chunks) {
        if (pid <= 0)
            continue;
        kill(pid, SIGTERM);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        forgetChild(pid);
    }
    workers = LocalWorkers();
}

void farm_show_progress(FarmProgress &progress)
{
    int done = 0;
    for (const json &chunk : progress.chunks)
        done += farm_chunk_frames(progress.work, chunk);
    showProgress(progress.bar, std::min(done, progress.bar.total));
}

static pid_t startWorker(const std::vector<std::string> &arguments, const std::string &errors,
                         const std::string &display)
{
    ChildSetup setup;
    setup.errors = openForChild(errors);
    setup.environment = {{"DISPLAY", display}};
    pid_t pid = startChild(arguments, setup);
    close(setup.errors);
    return pid;
}

// The chunk that writes the checkpoints needs none.
static bool chunkReady(const std::string &work, const json &manifest, const json &chunk)
{
    return chunk["checkpoint"].is_null() || chunk["index"] == farm_state_pass_chunk(manifest) ||
           fileExists(farm_checkpoint_path(work, chunk["checkpoint"]));
}

static int runningEngines()
{
    int running = 0;
    for (pid_t pid : workers.chunks)
        running += pid > 0;
    return running;
}

// A worker that ended: a chunk that did not finish goes back to the queue
// until its tries are spent.
static void collectEnded(const std::string &work, std::vector<int> &starts)
{
    int status;
    if (workers.audio > 0 && childEnded(workers.audio, &status) && status != 0)
        exportFail("ffmpeg cannot mix the music:\n%s", readReport(work + "/audio.txt").c_str());
    for (size_t k = 0; k < workers.chunks.size(); k++) {
        if (workers.chunks[k] <= 0 || !childEnded(workers.chunks[k], &status))
            continue;
        if (status == 0 && farm_chunk_done(work, static_cast<int>(k)))
            continue;
        stopIfInterrupted();
        if (starts[k] >= FARM_TRIES)
            exportFail("chunk %zu failed %d times; the last time:\n%s", k, FARM_TRIES,
                       readReport(farm_chunk_directory(work, static_cast<int>(k)) + "/error")
                           .c_str());
    }
}

void farm_render_local(const FarmOptions &options, const json &manifest)
{
    const std::string &work = options.work;
    exportCleanup.beforeLeaving = stopWorkers;
    std::string farm = siblingProgram("glimra-farm");
    std::string display = displayName(options.video.width, options.video.height);
    const json &chunks = manifest["chunks"];
    workers.chunks.assign(chunks.size(), -1);
    std::vector<int> starts(chunks.size(), 0);
    workers.audio = farm_start_audio(work, manifest);
    FarmProgress progress = {{options.video.quiet, manifest["frames"], options.video.from,
                              options.video.fps, std::chrono::steady_clock::now(), {}},
                             work, chunks};
    for (;;) {
        stopIfInterrupted();
        collectEnded(work, starts);
        bool allDone = true;
        for (int task = 0; task < static_cast<int>(chunks.size()); task++) {
            int index = farm_chunk_of_task(manifest, task);
            size_t k = static_cast<size_t>(index);
            if (farm_chunk_done(work, index))
                continue;
            allDone = false;
            if (workers.chunks[k] > 0 || runningEngines() >= options.workers ||
                !chunkReady(work, manifest, chunks[k]))
                continue;
            std::string directory = farm_chunk_directory(work, index);
            mkdir(directory.c_str(), 0755);
            farm_note_try(work, index);
            starts[k]++;
            workers.chunks[k] = startWorker({farm, "chunk", work, std::to_string(index)},
                                            directory + "/runner.txt", display);
        }
        farm_show_progress(progress);
        if (allDone && workers.audio <= 0)
            break;
        usleep(POLL_MICROSECONDS);
    }
    exportCleanup.beforeLeaving = nullptr;
    farm_run_join(work);
}
