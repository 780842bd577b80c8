// What the parts of glimra-farm share: the work directory's layout, the
// manifest, and the steps that workers run (a chunk, the music, the join)
// on this machine or as Slurm jobs.
//
// The work directory:
//   manifest.json          the plan and the export settings
//   run/                   the private run directory every engine plays
//   checkpoints/           checkpoint-F.bin, written by the last chunk's
//                          engine as it plays towards its own frames
//   chunk-K/               video.mp4, engine.txt, ffmpeg.txt, tries (starts
//                          so far), progress (frames sent), done (frame
//                          count), error
//   audio.EXT, audio.txt   the mixed music, and ffmpeg's report
//   logs/                  what Slurm's jobs print
#pragma once

#include <string>

#include "tools/record/export.h"

enum { FARM_TRIES = 3 };

struct FarmOptions {
    ExportOptions video;
    int chunks = 4, workers = 0;
    std::string executor = "local", partition, work;
};

json farm_read_manifest(const std::string &work);
std::string farm_chunk_directory(const std::string &work, int index);
std::string farm_checkpoint_path(const std::string &work, int frame);
std::string farm_audio_path(const json &manifest, const std::string &work);
int farm_read_number(const std::string &path, int otherwise);
// Frames chunk `index` has sent so far: its count once it is done.
int farm_chunk_frames(const std::string &work, const json &chunk);
bool farm_chunk_done(const std::string &work, int index);
// The chunk whose engine runs the state pass on its way and writes every
// checkpoint: the last, when some chunk starts from one; -1 otherwise. It
// saves starting one more engine, and it is started first (task 0 of a
// job array), so that it never waits behind chunks that wait for it.
int farm_state_pass_chunk(const json &manifest);
// The chunk a job array's task runs: the state pass's chunk first, then
// the others in order.
int farm_chunk_of_task(const json &manifest, int task);
int farm_task_of_chunk(const json &manifest, int index);
// The chunk's starts so far, noted by whoever starts it.
void farm_note_try(const std::string &work, int index);

// The workers' steps; each exits through exportFail on an error, with the
// message in its directory's "error" file.
void farm_run_chunk(const std::string &work, int index);
void farm_run_join(const std::string &work);
// The ffmpeg that mixes and encodes the music, started in the background;
// -1 when the demo has none.
pid_t farm_start_audio(const std::string &work, const json &manifest);

// The executors: they return once OUTPUT is written.
void farm_render_local(const FarmOptions &options, const json &manifest);
void farm_render_slurm(const FarmOptions &options, const json &manifest);

// Frames done of all and the progress bar.
struct FarmProgress {
    Progress bar;
    std::string work;
    json chunks;
};
void farm_show_progress(FarmProgress &progress);
