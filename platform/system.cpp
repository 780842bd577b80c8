// SDL start-up and shut-down, and its clock.
#include "platform/system.h"

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

void platformFailToStart(const char *reason)
{
    char line[1024];
    // snprintf cuts an SDL error that would not fit in the 1024 bytes, so the line always ends
    // within the buffer.
    snprintf(line, sizeof(line), "Failed to initialize SDL error=%s\n", reason);
    platformWrite(CHANNEL_STDOUT, line);
    platformMessageBox("ERROR", "Failed to initialize SDL");
    exit(1);
}

void platformStartSystem(uint32_t flags)
{
    // SDL_Init returns a negative value on failure, and SDL_GetError then holds the reason.
    if (SDL_Init(flags) < 0)
        platformFailToStart(SDL_GetError());
}

void platformStopSystem()
{
    SDL_Quit();
}

uint32_t platformTicks()
{
    // The 32-bit millisecond count wraps after about 49 days.
    return SDL_GetTicks();
}
