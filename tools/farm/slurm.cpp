// The Slurm executor: the chunks as one job array, whose first task writes
// the checkpoints the others wait for, and the join as one job after the
// array. Progress comes from the files in the shared work
// directory and the job states from squeue.
//
// A task that fails is not run again by Slurm, and a join waiting for the
// whole array can then never start: a failed chunk is submitted again on
// its own (up to its tries), and the join is submitted anew once every
// chunk is done.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tools/farm/farm.h"

enum { POLL_MICROSECONDS = 500000 };

struct SlurmRender {
    std::string work, partition;
    std::string array, join;              // job ids, empty before submission
    std::vector<std::string> chunkTasks;  // each chunk's current task ("12_3")
    std::vector<std::string> submitted;   // every job, cancelled on the way out
    bool resubmitted = false;
};

static SlurmRender slurm;

static void cancelJobs()
{
    if (slurm.submitted.empty())
        return;
    std::vector<std::string> arguments = {findInPath("scancel")};
    arguments.insert(arguments.end(), slurm.submitted.begin(), slurm.submitted.end());
    runToEnd(arguments, slurm.work, "/dev/null", "/dev/null");
    slurm.submitted.clear();
}

static std::string shellQuoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A job script running one glimra-farm worker command. The node's engine
// gets a display of its own: the submitter's would not be there.
static std::string writeJobScript(const std::string &name, const std::string &command)
{
    std::string path = slurm.work + "/" + name + ".sh";
    std::string script = "#!/bin/sh\n# One part of a glimra-farm render, run by Slurm.\n"
                         "unset DISPLAY\nexec " +
                         shellQuoted(siblingProgram("glimra-farm")) + " " + command + "\n";
    if (!writeFileAtomically(path, script) || chmod(path.c_str(), 0755) != 0)
        exportFail("cannot write %s", path.c_str());
    return path;
}

// sbatch --parsable prints "ID" or "ID;CLUSTER".
static std::string submit(const std::vector<std::string> &options, const std::string &script)
{
    std::string sbatch = findInPath("sbatch");
    if (sbatch.empty())
        exportFail("sbatch not found: the Slurm executor needs the Slurm client commands");
    std::vector<std::string> arguments = {sbatch, "--parsable", "--job-name=glimra-farm",
                                          "--chdir=" + slurm.work};
    if (!slurm.partition.empty())
        arguments.push_back("--partition=" + slurm.partition);
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(script);
    std::string output = slurm.work + "/logs/sbatch.txt", errors = slurm.work + "/logs/sbatch-errors.txt";
    if (runToEnd(arguments, slurm.work, output, errors) != 0)
        exportFail("sbatch failed:\n%s", readReport(errors).c_str());
    std::string id = readReport(output);
    id = id.substr(0, id.find(';'));
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        exportFail("sbatch gave no job id: %s", readReport(output).c_str());
    slurm.submitted.push_back(id);
    return id;
}

static void submitChunks(const json &manifest)
{
    const int count = static_cast<int>(manifest["chunks"].size());
    slurm.array = submit({"--array=0-" + std::to_string(count - 1),
                          "--output=" + slurm.work + "/logs/task-%a-%j.log"},
                         slurm.work + "/task.sh");
    for (int k = 0; k < count; k++) {
        slurm.chunkTasks.push_back(slurm.array + "_" +
                                   std::to_string(farm_task_of_chunk(manifest, k)));
        farm_note_try(slurm.work, k);
    }
}

static void resubmitChunk(const json &manifest, int index)
{
    const std::string task = std::to_string(farm_task_of_chunk(manifest, index));
    std::string id = submit({"--array=" + task, "--output=" + slurm.work + "/logs/task-%a-%j.log"},
                            slurm.work + "/task.sh");
    slurm.chunkTasks[index] = id + "_" + task;
    farm_note_try(slurm.work, index);
    slurm.resubmitted = true;
}

// The state of each of our jobs that the controller still knows, by id
// ("12", "12_3").
static std::map<std::string, std::string> jobStates()
{
    std::string output = slurm.work + "/logs/squeue.txt", errors = slurm.work + "/logs/squeue-errors.txt";
    const passwd *user = getpwuid(getuid());
    std::vector<std::string> arguments = {findInPath("squeue"), "-h", "-r", "-t", "all", "-o",
                                          "%i %T"};
    if (user)
        arguments.insert(arguments.end(), {"-u", user->pw_name});
    if (runToEnd(arguments, slurm.work, output, errors) != 0)
        exportFail("squeue failed:\n%s", readReport(errors).c_str());
    std::map<std::string, std::string> states;
    char id[64], state[64];
    if (FILE *file = fopen(output.c_str(), "r")) {
        while (fscanf(file, "%63s %63s", id, state) == 2)
            states[id] = state;
        fclose(file);
    }
    return states;
}

// A job the controller has forgotten has ended too.
static bool ended(const std::map<std::string, std::string> &states, const std::string &id,
                  std::string *state)
{
    auto found = states.find(id);
    *state = found == states.end() ? "ENDED" : found->second;
    return *state != "PENDING" && *state != "RUNNING" && *state != "CONFIGURING" &&
           *state != "COMPLETING" && *state != "SUSPENDED" && *state != "REQUEUED" &&
           *state != "RESIZING";
}

static std::string failureText(const std::string &errorFile, const std::string &state)
{
    std::string text = readReport(errorFile);
    return text.empty() ? "its Slurm job ended " + state : text;
}

// A chunk whose task ended without its done marker runs again, on its own.
// Returns whether every chunk is done.
static bool checkChunks(const json &manifest, const std::map<std::string, std::string> &states)
{
    bool allDone = true;
    for (size_t k = 0; k < slurm.chunkTasks.size(); k++) {
        int index = static_cast<int>(k);
        std::string state;
        if (farm_chunk_done(slurm.work, index))
            continue;
        allDone = false;
        if (!ended(states, slurm.chunkTasks[k], &state) || farm_chunk_done(slurm.work, index))
            continue;
        std::string directory = farm_chunk_directory(slurm.work, index);
        if (farm_read_number(directory + "/tries", 0) >= FARM_TRIES)
            exportFail("chunk %d failed %d times; the last time:\n%s", index, FARM_TRIES,
                       failureText(directory + "/error", state).c_str());
        if (!slurm.join.empty()) {
            runToEnd({findInPath("scancel"), slurm.join}, slurm.work, "/dev/null", "/dev/null");
            slurm.join.clear();
        }
        resubmitChunk(manifest, index);
    }
    return allDone;
}

// Waits for the join once it is submitted; true when OUTPUT is written.
static bool checkJoin(const std::map<std::string, std::string> &states, bool allDone)
{
    if (slurm.join.empty()) {
        // After a resubmission the array's afterok can never be met.
        if (slurm.resubmitted && !allDone)
            return false;
        std::vector<std::string> options = {"--output=" + slurm.work + "/logs/join-%j.log"};
        if (!slurm.resubmitted)
            options.push_back("--dependency=afterok:" + slurm.array);
        slurm.join = submit(options, slurm.work + "/join.sh");
        return false;
    }
    std::string state;
    if (!ended(states, slurm.join, &state))
        return false;
    // The join renames the hidden file to OUTPUT when it is whole.
    if (!fileExists(exportCleanup.partialOutput))
        return true;
    exportFail("the join failed:\n%s", failureText(slurm.work + "/join-error", state).c_str());
}

void farm_render_slurm(const FarmOptions &options, const json &manifest)
{
    slurm.work = options.work;
    slurm.partition = options.partition;
    exportCleanup.beforeLeaving = cancelJobs;
    mkdir((slurm.work + "/logs").c_str(), 0755);
    std::string work = shellQuoted(slurm.work);
    writeJobScript("task", "task " + work + " \"$SLURM_ARRAY_TASK_ID\"");
    writeJobScript("join", "join " + work);

    pid_t audio = farm_start_audio(slurm.work, manifest);
    submitChunks(manifest);
    FarmProgress progress = {{options.video.quiet, manifest["frames"], options.video.from,
                              options.video.fps, std::chrono::steady_clock::now(), {}},
                             slurm.work, manifest["chunks"]};
    for (;;) {
        stopIfInterrupted();
        int status;
        if (audio > 0 && childEnded(audio, &status) && status != 0)
            exportFail("ffmpeg cannot mix the music:\n%s",
                       readReport(slurm.work + "/audio.txt").c_str());
        std::map<std::string, std::string> states = jobStates();
        bool allDone = checkChunks(manifest, states);
        farm_show_progress(progress);
        if (audio <= 0 && checkJoin(states, allDone))
            break;
        usleep(POLL_MICROSECONDS);
    }
    exportCleanup.partialOutput.clear();
    exportCleanup.beforeLeaving = nullptr;
    slurm.submitted.clear();
}
