// The engine's records and the settings scripts may set.
#include "core/settings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/script.h"

// Only the fields in settingsTable and setDefaultSettings are written by this file; the rest start
// zeroed as a global.
GlConfig glConfig;
// 128 << 5 caps a texture side at 4096 until a script changes it.
int32_t texture_detail = 5;
DemoSystem demoSystem;

#define INT_SETTING(name, variable) {name, SETTING_INT, &(variable)}
#define FLOAT_SETTING(name, variable) {name, SETTING_FLOAT, &(variable)}
#define STRING_SETTING(name, variable) {name, SETTING_STRING, &(variable)}
// Each render target adds three entries, so the twenty of them give 60. Added to the 30 single
// entries, that makes SETTING_COUNT, 90.
#define FBO_SETTINGS(n)                                            \
    INT_SETTING("fbo_" #n "_width", glConfig.fbo[n].width),        \
    INT_SETTING("fbo_" #n "_height", glConfig.fbo[n].height),      \
    STRING_SETTING("fbo_" #n "_format", glConfig.fbo[n].format)

// The first entry whose name matches wins; the order is part of the format.
const Setting settingsTable[SETTING_COUNT] = {
    STRING_SETTING("demo_name", demoSystem.demo_name),
    INT_SETTING("config_dialog", demoSystem.config_dialog),
    INT_SETTING("fps", demoSystem.fps),
    INT_SETTING("timing", demoSystem.timing),
    INT_SETTING("debug", demoSystem.debug),
    INT_SETTING("record", demoSystem.record),
    FLOAT_SETTING("record_fps", demoSystem.record_fps),
    INT_SETTING("compress_tga", demoSystem.compress_tga),
    INT_SETTING("loop", demoSystem.loop),
    INT_SETTING("sound", demoSystem.sound),
    FLOAT_SETTING("bpm", demoSystem.bpm),
    INT_SETTING("bench", demoSystem.bench),
    FLOAT_SETTING("demo_start", demoSystem.demo_start),
    FLOAT_SETTING("demo_end", demoSystem.demo_end),
    INT_SETTING("slave", demoSystem.slave),
    INT_SETTING("gl_fullscreen", glConfig.gl_fullscreen),
    INT_SETTING("gl_panoramic", glConfig.gl_panoramic),
    INT_SETTING("gl_info", glConfig.gl_info),
    INT_SETTING("gl_width", glConfig.gl_width),
    INT_SETTING("gl_height", glConfig.gl_height),
    INT_SETTING("gl_bpp", glConfig.gl_bpp),
    INT_SETTING("gl_zbuffer", glConfig.gl_zbuffer),
    INT_SETTING("gl_stencil", glConfig.gl_stencil),
    INT_SETTING("gl_accum", glConfig.gl_accum),
    INT_SETTING("gl_multisampling", glConfig.gl_multisampling),
    INT_SETTING("gl_rttWidth", glConfig.gl_rttWidth),
    INT_SETTING("gl_rttHeight", glConfig.gl_rttHeight),
    INT_SETTING("gl_lowquality", glConfig.gl_lowquality),
    FLOAT_SETTING("gl_gamma", glConfig.gl_gamma),
    INT_SETTING("texture_detail", texture_detail),
    FBO_SETTINGS(0), FBO_SETTINGS(1), FBO_SETTINGS(2), FBO_SETTINGS(3),
    FBO_SETTINGS(4), FBO_SETTINGS(5), FBO_SETTINGS(6), FBO_SETTINGS(7),
    FBO_SETTINGS(8), FBO_SETTINGS(9), FBO_SETTINGS(10), FBO_SETTINGS(11),
    FBO_SETTINGS(12), FBO_SETTINGS(13), FBO_SETTINGS(14), FBO_SETTINGS(15),
    FBO_SETTINGS(16), FBO_SETTINGS(17), FBO_SETTINGS(18), FBO_SETTINGS(19),
};

const Setting *findSetting(const char *name)
{
    for (const Setting &setting : settingsTable) {
        if (strcasecmp(setting.name, name) == 0)
            return &setting;
    }
    return nullptr;
}

std::vector<SavedSetting> saveSettings()
{
    std::vector<SavedSetting> saved;
    for (const Setting &setting : settingsTable) {
        SavedSetting value = {};
        if (setting.type == SETTING_INT) {
            // The target's type comes from the entry, so the table's kinds must match the
            // variables they point at.
            value.integer = *static_cast<int32_t *>(setting.target);
        } else if (setting.type == SETTING_FLOAT) {
            value.real = *static_cast<float *>(setting.target);
        } else {
            char **target = static_cast<char **>(setting.target);
            // The saved record takes the engine's own string and the live variable gets a copy.
            // The parser can then free or replace it while the original stays unchanged.
            value.text = *target;
            *target = value.text ? strdup(value.text) : nullptr;
        }
        // Entries are pushed in table order, which restoreSettings relies on when it indexes by i.
        saved.push_back(value);
    }
    return saved;
}

void restoreSettings(const std::vector<SavedSetting> &saved)
{
    // `saved` must come from saveSettings, one entry per setting in table order.
    for (int i = 0; i < SETTING_COUNT; i++) {
        const Setting &setting = settingsTable[i];
        if (setting.type == SETTING_INT) {
            *static_cast<int32_t *>(setting.target) = saved[i].integer;
        } else if (setting.type == SETTING_FLOAT) {
            *static_cast<float *>(setting.target) = saved[i].real;
        } else {
            char **target = static_cast<char **>(setting.target);
            // Frees whatever string the parse left behind and hands the saved original back to the
            // variable.
            free(*target);
            *target = saved[i].text;
        }
    }
}

void replaceString(char **target, const char *value)
{
    // The copy is made before the old string is freed, so `value` may point into `*target` itself.
    char *copy = value ? strdup(value) : nullptr;
    free(*target);
    *target = copy;
}

void assignSetting(const Setting *setting, const char *value)
{
    switch (setting->type) {
    case SETTING_INT:
        // Integers are read in base 10 only.
        scanInt(value, 10, static_cast<int32_t *>(setting->target));
        break;
    case SETTING_FLOAT:
        scanFloat(value, static_cast<float *>(setting->target));
        break;
    case SETTING_STRING:
        replaceString(static_cast<char **>(setting->target), value);
        break;
    }
}

void setDefaultSettings()
{
    demoSystem.record_fps = 25.0f;
    // replaceString frees any name set before, so the defaults can be applied more than once.
    replaceString(&demoSystem.demo_name, "Glimra Visuals Engine");
    demoSystem.bpm = 120.0f;
    demoSystem.config_dialog = 0;
    demoSystem.fps = 0;
    demoSystem.demo_start = 0.0f;
    demoSystem.timing = 0;
    demoSystem.debug = 0;
    demoSystem.demo_end = 20.0f;
    demoSystem.record = 0;
    demoSystem.loop = 0;
    demoSystem.sound = 1;
    demoSystem.bench = 0;
    demoSystem.slave = 0;
}
