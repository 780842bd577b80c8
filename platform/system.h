// SDL, which the window, the events, the sound and the network stand on:
// started once for the whole engine, stopped last, and its clock.
#pragma once

#include <cstdint>

// Starts SDL with `flags` (SDL_INIT_* bits); a failure is reported as
// platformFailToStart does.
void platformStartSystem(uint32_t flags);

// Stops all of SDL; safe to call more than once.
void platformStopSystem();

// A part of the engine that stands on SDL did not start: says so on
// standard output and in an error box, and ends the program with 1.
[[noreturn]] void platformFailToStart(const char *reason);

// Milliseconds since SDL started.
uint32_t platformTicks();
