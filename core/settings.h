// The engine's records that scripts set (demoSystem, the video settings in
// glConfig, texture_detail) and the settings table that maps script keys to
// their fields. Plain data: nothing here opens a window or touches GL.
#pragma once

#include <cstdint>
#include <vector>

struct Section;
struct Camera;

enum { FBO_DEFINITION_COUNT = 20 };

// A render target the scripts configure with fbo_N_width, fbo_N_height and
// fbo_N_format; the GL values are looked up from the format name.
struct FboDefinition {
    int32_t width;
    int32_t height;
    char *format;              // owned; null when not set
    int32_t internalFormat;
    int32_t pixelFormat;
    int32_t pixelType;
};

// Video settings (written by gl_defaults and script lines, read only once
// the window is open, except gl_bpp, gl_multisampling and gl_lowquality,
// which gl_init corrects) and the values gl_init derives from them.
struct GlConfig {
    int32_t gl_fullscreen;
    int32_t gl_panoramic;
    int32_t gl_info;
    int32_t gl_width;
    int32_t gl_height;
    int32_t gl_bpp;
    int32_t gl_zbuffer;
    int32_t gl_stencil;
    int32_t gl_accum;
    int32_t gl_multisampling;
    int32_t gl_rttWidth;
    int32_t gl_rttHeight;
    int32_t gl_lowquality;
    float gl_gamma;
    FboDefinition fbo[FBO_DEFINITION_COUNT];

    float aspectRatio;         // width / height of the picture
    int32_t vpX, vpY;          // drawing rectangle, window pixels from lower left
    int32_t vpWidth, vpHeight;
    int32_t letterboxHeight;   // low quality: height of the stretched picture
    float rttScaleU, rttScaleV; // the part of a capture texture one frame fills
};

extern GlConfig glConfig;

// Largest texture side kept after loading: 128 << texture_detail (0 to 5;
// other values are taken as the nearest of the two).
extern int32_t texture_detail;

enum { KEY_COUNT = 323, SETTING_COUNT = 90 };

// The one record of engine state. Settings are written by the defaults and
// by script lines (fps and timing also by keys, demo_start and demo_end also
// by editor commands); the time values, queues, keys and mouse belong to the
// timeline; beat belongs to the sound section.
struct DemoSystem {
    char *runDirectory;
    char *demo_name;
    int32_t config_dialog;
    int32_t fps;
    int32_t timing;
    int32_t debug;
    int32_t record;
    float record_fps;
    int32_t compress_tga;
    int32_t loop;
    int32_t sound;
    float bpm;
    int32_t bench;
    int32_t state;
    float demo_start;
    float demo_end;            // seconds; 0 = the demo has no end
    Section *sectionList;      // newest first
    Section *readyQueue;
    Section *runQueue;
    int32_t loadTypeCount;
    int32_t loadSectionCount;
    int32_t loadDoneCount;
    float currentTime;         // demo seconds
    float lastTicks;           // wall-clock seconds
    float nowTicks;
    float timeStep;
    float frameTime;
    int32_t frameCount;
    int32_t fpsFrames;
    float fpsTime;
    float fpsValue;
    int32_t keys[KEY_COUNT];
    uint8_t quit;
    Camera *currentCamera;
    float beat;
    int32_t mouseX, mouseY;
    int32_t mouseDeltaX, mouseDeltaY;
    uint8_t mouseButtons;
    int32_t slave;
};

extern DemoSystem demoSystem;

enum SettingType : uint8_t { SETTING_INT = 0, SETTING_FLOAT = 1, SETTING_STRING = 2 };

// A key scripts may set; `target` is an int32_t, float or char * variable.
struct Setting {
    const char *name;
    SettingType type;
    void *target;
};

extern const Setting settingsTable[SETTING_COUNT];

// The first setting whose name equals `name` ignoring case, or null.
const Setting *findSetting(const char *name);

// Stores a script value into a setting: "%d" for integers, "%f" for floats,
// a copy for strings. A number that does not convert changes nothing.
void assignSetting(const Setting *setting, const char *value);

// Every setting's value, taken before a script is parsed for a look only
// (live reload, the studio) and put back after it. The strings the engine
// holds are kept as they are; the parser works on copies.
struct SavedSetting {
    int32_t integer;
    float real;
    char *text;
};
std::vector<SavedSetting> saveSettings();
void restoreSettings(const std::vector<SavedSetting> &saved);

// Replaces an owned string, freeing the old one.
void replaceString(char **target, const char *value);

// Gives the engine's own settings (those of demoSystem) their values
// before any script is read; gl_defaults does the window's.
void setDefaultSettings();
