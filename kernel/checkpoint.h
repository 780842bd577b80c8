// Farm rendering: one long recording split into chunks that run apart, on
// several processes or machines, and still draw the frames one run draws.
//
// Frames are numbered from 0 at demo_start; the time of frame n is the sum
// of n record steps as the clock adds them, so a chunk that skips ahead
// adds the same steps without drawing. What the CPU carries from frame to
// frame (the clock, both random generators, the sound library, and what the
// sections hold: formulas, particle and ray systems, declared state) comes
// from a checkpoint, which a state pass writes while it plays the demo
// without drawing a pixel. What the pixels carry (motion-blur history,
// capture buffers, FBOs) a chunk rebuilds by drawing a pre-roll of frames
// it does not send; the farm's planner chooses how long.
//
//   glimra --checkpoints DIR F1,F2,... RUNDIR
//       writes DIR/checkpoint-<F>.bin just before drawing each frame F,
//       draws nothing, records nothing, and ends after the last one.
//   glimra --frame-fd N --chunk P F L [--checkpoint FILE] RUNDIR
//       draws frames P to L (from P - 1, so that every section has run once
//       before P as it had in the whole run), restores FILE (the state
//       pass's checkpoint of frame P; none when P is 0) before frame P, and
//       records frames F to L only.
//   glimra --frame-fd N --checkpoints DIR F1,F2,... --chunk P F L RUNDIR
//       both in one engine: the state pass writes the checkpoints and goes
//       on as the chunk, with the state it reached, from P - 1 on.
#pragma once

#include "core/state_bytes.h"

struct Section;

// Takes the farm switches off the front of the command line, as the frame
// descriptor switch is taken, so the run directory stays the first
// argument. Wrong switches are a fatal error.
void takeFarmSwitches(int &argc, char **&argv);

// Called before each frame of play is drawn: skips the clock to a chunk's
// first frame, writes or restores a checkpoint, and ends a farm run after
// its last frame. False when the frame must not be drawn.
bool farmBeforeFrame();

// Whether the frame being drawn goes to the recording.
bool farmRecordsFrame();

// Whether the section's exec runs this frame: the state pass runs only the
// sections that move state later frames read, as it draws nothing.
bool farmRunsSection(const Section *section);

// A checkpoint of the running demo, as bytes, and its restore; the restore
// reports what does not fit and returns false. Exposed for tests.
StateBytes saveCheckpoint(int frame);
bool restoreCheckpoint(const StateBytes &bytes, int frame, const char *name);
