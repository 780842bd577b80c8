// The studio's work on its one thread: the API, the pages' messages (edits,
// transport, undo, redo, save), and the engine's heartbeat.
#include "tools/studio/studio.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/script.h"
#include "core/section.h"
#include "tools/remote/editor_client.h"
#include "tools/studio/palette.h"
#include "tools/studio/server.h"

using json = nlohmann::json;

// Upper bound for the width query of /api/waveform; answerHttp answers 400 to any width outside 1
// to 16384.
enum { MAX_WAVEFORM_WIDTH = 16384 };

// Settings the studio's engine runs with, after the author's.
static const char *const engineSettings = "slave 1\ndebug 1\n";

// ---------------------------------------------------------------------------
// The engine

static const char *statusName(EngineStatus status)
{
    // Any status other than connected or restarting reads "disconnected"; these names reach pages
    // in engine and tick messages and start the reasons given when the engine is not connected.
    switch (status) {
    case ENGINE_CONNECTED: return "connected";
    case ENGINE_RESTARTING: return "restarting";
    default: return "disconnected";
    }
}

static bool hasEngineKey(const Studio &studio, int key)
{
    // engineKeys holds the model keys whose sections the engine has been given: all of them after
    // startEngineFromModel, then grown and shrunk by syncSection only once the engine accepts. The
    // search is linear.
    return std::find(studio.engineKeys.begin(), studio.engineKeys.end(), key) !=
           studio.engineKeys.end();
}

// The field `index` (from 0) of an editor reply.
static std::string replyField(const std::string &reply, int index)
{
    // Fields are split on "::". Field 5 takes the whole rest of the reply, so a reason that itself
    // holds "::" stays whole: for "a::b::c::d::e::bad::x", index 3 gives "d" and index 5 gives
    // "bad::x". With fewer separators than the index, the result is "".
    size_t start = 0;
    for (int i = 0; i < index; i++) {
        size_t next = reply.find("::", start);
        if (next == std::string::npos)
            return "";
        start = next + 2;
    }
    if (index == 5)
        return reply.substr(start);
    return reply.substr(start, reply.find("::", start) - start);
}

// Sends one message; false with the engine's reason (or why it did not
// answer). The protocol separates fields with ':', so no text may hold one.
static bool tellEngine(Studio *studio, const std::string &message, std::string *reason)
{
    // Refuses before any exchange unless the engine is connected. Every attempted exchange,
    // answered or not, is recorded in studio->exchanges, which answerPage clears for each page
    // message and sends back with its reply.
    if (studio->status != ENGINE_CONNECTED) {
        *reason = std::string("The engine is ") + statusName(studio->status);
        return false;
    }
    std::string reply, error;
    // The engine's reply status 1 means success; any other status carries the engine's reason in
    // field 5.
    bool answered = engineExchange("studio::" + message, &reply, &error);
    studio->exchanges.push_back({{"sent", message}, {"reply", reply}});
    if (!answered) {
        *reason = "The engine did not answer: " + error;
        return false;
    }
    if (editorReplyStatus(reply) == 1)
        return true;
    *reason = replyField(reply, 5);
    return false;
}

// Makes the engine's copy of section `key` what the model holds.
static bool syncSection(Studio *studio, int key, std::string *reason)
{
    // Four cases: in the model and known to the engine gives an update by engine id; in the model
    // but unknown gives new; gone from the model but known gives delete; neither needs no message.
    const ModelSection *section = findModelSection(studio->model, key);
    bool known = hasEngineKey(*studio, key);
    std::string message;
    if (section) {
        std::string text = engineSectionText(studio->model, *section);
        // Any colon in the engine text refuses the sync, since the protocol splits its fields on
        // colons.
        if (text.find(':') != std::string::npos) {
            *reason = "A section text can't hold ':' (the editor protocol separates fields with it)";
            return false;
        }
        message = known ? "section::update::" + engineSectionId(key) + "::" + text
                        : "section::new::" + text;
    } else if (known) {
        message = "section::delete::" + engineSectionId(key);
    } else {
        return true;
    }
    if (!tellEngine(studio, message, reason))
        return false;
    // engineKeys changes only after the engine accepted, so a refused message leaves the list
    // matching what the engine holds. The erase below cannot miss, since the delete case needs the
    // key to be known.
    if (section && !known)
        studio->engineKeys.push_back(key);
    if (!section)
        studio->engineKeys.erase(std::find(studio->engineKeys.begin(), studio->engineKeys.end(), key));
    return true;
}

static bool startEngineFromModel(Studio *studio, std::string *error)
{
    // The engine is started from the whole model, so every current section key counts as known;
    // engineSettings come after the author's settings lines.
    studio->engineKeys.clear();
    for (const ModelSection &section : studio->model.sections)
        studio->engineKeys.push_back(section.key);
    return startEngine(&studio->engine, engineScript(studio->model, engineSettings), error);
}

// ---------------------------------------------------------------------------
// Documents

static json sectionDocument(const ScriptModel &model, const ModelSection &section)
{
    // One section for pages: a missing id is sent as null, the file as its path, and the text
    // verbatim as the script holds it.
    return {{"key", section.key},
            {"id", section.id.empty() ? json(nullptr) : json(section.id)},
            {"type", section.type},
            {"layer", section.layer},
            {"start", section.start},
            {"end", section.end},
            {"enabled", section.enabled},
            {"file", model.files[section.file].path},
            {"text", modelSectionText(model, section)}};
}

// The demo's music as its first sound section names it: the file and the
// beat detector's params, read by the engine's parser.
struct SoundSection {
    std::string file;                  // empty when the demo has no music
    float start;                       // demo seconds at which it plays
    std::vector<float> beatParams;     // none: the detector's defaults
};

static SoundSection soundSectionOf(const ScriptModel &model)
{
    // Sound sections are read in model order until one names a file. The start comes from the
    // sound section last read, and the beat params only when that section has exactly three. Every
    // parsed section is freed here.
    SoundSection sound = {"", 0, {}};
    for (const ModelSection &section : model.sections) {
        if (section.type != "sound" || !sound.file.empty())
            continue;
        sound.start = section.start;
        for (Section *parsed : parseScriptApart(modelSectionText(model, section).c_str(), "")) {
            if (parsed->stringNum > 0)
                sound.file = parsed->strings[0];
            if (parsed->paramNum == 3)
                sound.beatParams.assign(parsed->param, parsed->param + 3);
            freeSection(parsed);
        }
    }
    return sound;
}

// The music is decoded once per file and params, when a page first asks.
static const MusicAnalysis *analysedMusic(Studio *studio)
{
    // The cache is keyed by file and params, so changing either in the scripts resets
    // musicAnalysed and the next request decodes again.
    SoundSection sound = soundSectionOf(studio->model);
    if (sound.file != studio->musicFile || sound.beatParams != studio->musicParams) {
        studio->musicFile = sound.file;
        studio->musicParams = sound.beatParams;
        studio->musicAnalysed = false;
    }
    if (sound.file.empty())
        return nullptr;
    if (!studio->musicAnalysed) {
        std::string error;
        // A relative music path is taken from the run directory.
        std::string path = sound.file[0] == '/' ? sound.file
                                                : studio->model.runDirectory + "/" + sound.file;
        const float *params = sound.beatParams.empty() ? nullptr : sound.beatParams.data();
        // On failure the error only goes to stderr and musicAnalysed stays false, so each later
        // request tries the decode again.
        if (!analyseMusic(path, params, &studio->music, &error)) {
            fprintf(stderr, "glimra-studio: %s\n", error.c_str());
            return nullptr;
        }
        studio->musicAnalysed = true;
    }
    return &studio->music;
}

static json demoDocument(Studio *studio)
{
    const ScriptModel &model = studio->model;
    json sections = json::array();
    for (const ModelSection &section : model.sections)
        sections.push_back(sectionDocument(model, section));
    // Building the demo document may decode the music, the first time a page asks for it.
    const MusicAnalysis *music = analysedMusic(studio);
    json musicDocument = music ? json{{"file", studio->musicFile}, {"duration", music->duration}}
                               : json(nullptr);
    return {{"demo_start", model.demoStart}, {"demo_end", model.demoEnd},
            {"sections", sections}, {"music", musicDocument}};
}

static void sendToAll(Studio *studio, const json &message)
{
    // Serialized once for all pages; a failed send to one page is ignored.
    std::string text = message.dump();
    for (mg_connection *page : studio->pages)
        sendToSocket(page, text);
}

// Whether a file differs from what is on disk: an undo back to the saved
// text leaves nothing to save.
static bool hasUnsavedEdits(const ScriptModel &model)
{
    // Relies on each file's changed flag, which restoreFile and saving keep up to date.
    for (const ScriptFile &file : model.files) {
        if (file.changed)
            return true;
    }
    return false;
}

static json demoMessage(Studio *studio)
{
    // canUndo and canRedo let pages enable those controls; dirty is true only while a file differs
    // from disk.
    return {{"type", "demo"},
            {"demo", demoDocument(studio)},
            {"dirty", hasUnsavedEdits(studio->model)},
            {"canUndo", !studio->undo.empty()}, {"canRedo", !studio->redo.empty()}};
}

static json engineMessage(const Studio &studio)
{
    return {{"type", "engine"}, {"status", statusName(studio.status)},
            {"restarts", studio.restarts}};
}

// ---------------------------------------------------------------------------
// Edits

// Files the edit touches, as they are now.
static std::vector<FileSnapshot> snapshots(const ScriptModel &model, const std::set<int> &files)
{
    // The std::set gives each file once, in ascending index order.
    std::vector<FileSnapshot> taken;
    for (int file : files)
        taken.push_back(snapshotFile(model, file));
    return taken;
}

static void restoreAll(Studio *studio, const std::vector<FileSnapshot> &files)
{
    for (const FileSnapshot &snapshot : files)
        restoreFile(&studio->model, snapshot);
}

// Brings the engine in line with the model for every key; the first
// refusal is kept as the reason.
static bool syncAll(Studio *studio, const std::vector<int> &keys, std::string *reason)
{
    // Every key is tried even after a refusal, so the others still reach the engine; only the
    // first reason is reported.
    bool synced = true;
    for (int key : keys) {
        std::string why;
        if (!syncSection(studio, key, &why) && synced) {
            synced = false;
            *reason = why;
        }
    }
    return synced;
}

// One change of the model as a page asked for it, before the engine hears
// of it; false with the reason when the model refuses.
using ModelChange = bool (*)(Studio *studio, const json &request, std::vector<int> *keys,
                             std::string *reason);

// The file of a key, or -1.
static int fileOfKey(const ScriptModel &model, int key)
{
    const ModelSection *section = findModelSection(model, key);
    return section ? section->file : -1;
}

// Carries out a change as one undoable step: model first, then the engine;
// when the engine refuses, the model and the engine go back as they were.
static bool applyEdit(Studio *studio, const json &request, ModelChange change,
                      const std::set<int> &files, std::string *reason)
{
    // Refused outright unless connected, since the engine could not be brought in line with the
    // model.
    if (studio->status != ENGINE_CONNECTED) {
        *reason = std::string("The engine is ") + statusName(studio->status);
        return false;
    }
    StudioEdit edit;
    // Taken before the change: a change can partly apply before failing, for instance a retime
    // whose second item names an unknown key after the first item was already set.
    edit.before = snapshots(studio->model, files);
    bool changed;
    try {
        changed = change(studio, request, &edit.keys, reason);
    } catch (const json::exception &error) {
        changed = false;
        *reason = std::string("Malformed message: ") + error.what();
    }
    if (!changed) {
        restoreAll(studio, edit.before);
        return false;
    }
    // On an engine refusal the model goes back, and the same keys are synced again so the engine
    // drops what it did accept; that second sync's reason is discarded.
    if (!syncAll(studio, edit.keys, reason)) {
        restoreAll(studio, edit.before);
        std::string ignored;
        syncAll(studio, edit.keys, &ignored);
        return false;
    }
    edit.after = snapshots(studio->model, files);
    // A new step makes the redo stack meaningless, so it is cleared.
    studio->undo.push_back(edit);
    studio->redo.clear();
    return true;
}

// Sets key lines of one section as one change, so that a move may pass
// through a window the engine would refuse halfway.
static bool setValues(Studio *studio, int key, const std::vector<SectionValue> &values,
                      std::vector<int> *keys, std::string *reason)
{
    if (!setSectionValues(&studio->model, key, values, reason))
        return false;
    // Keys are kept once each, so a retime naming the same key twice syncs it once.
    if (std::find(keys->begin(), keys->end(), key) == keys->end())
        keys->push_back(key);
    return true;
}

// The items of a retime: [{"key", "start", "end"}], or one item at the
// top level.
static json retimeItems(const json &request)
{
    // Also used by filesOfRequest for single-key ops: a request without items is its own single
    // item, and its "key" names the file.
    return request.contains("items") ? request["items"] : json::array({request});
}

static bool changeTimes(Studio *studio, const json &request, std::vector<int> *keys,
                        std::string *reason)
{
    for (const json &item : retimeItems(request)) {
        std::vector<SectionValue> values;
        // Only the bounds the item gives are set; scriptNumber writes them short, e.g. 2.50 as
        // "2.5".
        for (const char *keyword : {"start", "end"}) {
            if (item.contains(keyword))
                values.push_back({keyword, scriptNumber(item[keyword].get<double>())});
        }
        if (!setValues(studio, item.at("key").get<int>(), values, keys, reason))
            return false;
    }
    return true;
}

static bool changeLayer(Studio *studio, const json &request, std::vector<int> *keys,
                        std::string *reason)
{
    return setValues(studio, request.at("key").get<int>(),
                     {{"layer", std::to_string(request.at("layer").get<int>())}}, keys, reason);
}

static bool changeEnabled(Studio *studio, const json &request, std::vector<int> *keys,
                          std::string *reason)
{
    int key = request.at("key").get<int>();
    const ModelSection *section = findModelSection(studio->model, key);
    if (!section) {
        *reason = "No section " + std::to_string(key);
        return false;
    }
    // Flips the model's current value: an enabled section gets "0", a disabled one "1".
    return setValues(studio, key, {{"enabled", section->enabled ? "0" : "1"}}, keys, reason);
}

static bool changeDelete(Studio *studio, const json &request, std::vector<int> *keys,
                         std::string *reason)
{
    int key = request.at("key").get<int>();
    // The key is listed before deleting so syncSection, finding the section gone, sends the engine
    // a delete.
    keys->push_back(key);
    return deleteModelSection(&studio->model, key, reason);
}

static bool changeText(Studio *studio, const json &request, std::vector<int> *keys,
                       std::string *reason)
{
    int key = request.at("key").get<int>();
    keys->push_back(key);
    return replaceModelSectionText(&studio->model, key, request.at("text").get<std::string>(),
                                   reason);
}

static bool changeNew(Studio *studio, const json &request, std::vector<int> *keys,
                      std::string *reason)
{
    int key;
    // The key exists only after the add; syncSection then finds it unknown and sends the engine a
    // new section.
    if (!addModelSection(&studio->model, -1, request.at("text").get<std::string>(), &key, reason))
        return false;
    keys->push_back(key);
    return true;
}

// The files a page's edit touches.
static std::set<int> filesOfRequest(const Studio &studio, const json &request, bool isNew)
{
    // The same choice addModelSection makes for -1, so the snapshot covers the file the new
    // section lands in.
    if (isNew)
        return {fileForNewSections(studio.model)};
    std::set<int> files;
    for (const json &item : retimeItems(request)) {
        // Unknown keys add no file; the change itself then refuses them.
        int file = item.contains("key") ? fileOfKey(studio.model, item["key"].get<int>()) : -1;
        if (file >= 0)
            files.insert(file);
    }
    return files;
}

struct EditOperation {
    const char *op;
    ModelChange change;
};

// perform matches the op against this table in order; ops not listed here go to history, save or
// transport.
static const EditOperation editOperations[] = {
    {"retime", changeTimes}, {"layer", changeLayer},  {"toggle", changeEnabled},
    {"delete", changeDelete}, {"replace", changeText}, {"new", changeNew},
};

// Undo and redo put the files back as they were before or after the step
// and bring the engine in line; the step moves to the other stack.
static bool stepHistory(Studio *studio, bool backwards, std::string *reason)
{
    // Undo restores the files as before the step and redo as after it; restoreFile works out
    // afresh whether each file still differs from disk.
    std::vector<StudioEdit> &from = backwards ? studio->undo : studio->redo;
    std::vector<StudioEdit> &to = backwards ? studio->redo : studio->undo;
    if (from.empty()) {
        *reason = backwards ? "Nothing to undo" : "Nothing to redo";
        return false;
    }
    if (studio->status != ENGINE_CONNECTED) {
        *reason = std::string("The engine is ") + statusName(studio->status);
        return false;
    }
    // The step moves to the other stack even when the engine refuses the sync, with the refusal
    // returned as the reason.
    StudioEdit edit = from.back();
    restoreAll(studio, backwards ? edit.before : edit.after);
    bool synced = syncAll(studio, edit.keys, reason);
    from.pop_back();
    to.push_back(edit);
    return synced;
}

// ---------------------------------------------------------------------------
// Transport

static bool transport(Studio *studio, const std::string &op, const json &request,
                      std::string *reason)
{
    // play, pause and restart pass straight through as engine commands.
    if (op == "play" || op == "pause" || op == "restart")
        return tellEngine(studio, "command::" + op, reason);
    if (op == "seek")
        return tellEngine(studio, "command::currentTime::" + scriptNumber(request.at("time")),
                          reason);
    // The loop range: the played range of the running demo.
    double start = request.at("start"), end = request.at("end");
    // The range is sent as start then end; the model's played range changes only when both are
    // accepted.
    if (!tellEngine(studio, "command::startTime::" + scriptNumber(start), reason) ||
        !tellEngine(studio, "command::endTime::" + scriptNumber(end), reason))
        return false;
    studio->model.demoStart = static_cast<float>(start);
    studio->model.demoEnd = static_cast<float>(end);
    return true;
}

// ---------------------------------------------------------------------------
// Page messages

// Carries out one request; the model and engine change only when it
// succeeds. `changed` tells whether pages must see a new demo.
static bool perform(Studio *studio, const json &request, bool *changed, std::string *reason)
{
    // A request without op throws here; answerPage turns that into a malformed-message reply.
    const std::string op = request.at("op").get<std::string>();
    for (const EditOperation &edit : editOperations) {
        if (op == edit.op) {
            *changed = applyEdit(studio, request, edit.change,
                                 filesOfRequest(*studio, request, op == "new"), reason);
            return *changed;
        }
    }
    // Pages get a fresh demo after undo or redo even when it failed, e.g. with nothing to undo.
    if (op == "undo" || op == "redo") {
        *changed = true;
        return stepHistory(studio, op == "undo", reason);
    }
    // A save changes the demo message only through its dirty flag, so pages hear of it only when
    // it succeeded.
    if (op == "save") {
        *changed = saveScriptModel(&studio->model, reason);
        return *changed;
    }
    // Of the transport ops only range changes the demo document, through demo_start and demo_end.
    if (op == "play" || op == "pause" || op == "restart" || op == "seek" || op == "range") {
        *changed = op == "range";
        return transport(studio, op, request, reason);
    }
    *reason = "Unknown op '" + op + "'";
    return false;
}

static void answerPage(Studio *studio, mg_connection *page, const std::string &text)
{
    // Exchanges are cleared so the reply carries only the engine traffic of this one message.
    json reply = {{"type", "reply"}};
    studio->exchanges = json::array();
    bool changed = false;
    std::string reason;
    try {
        json request = json::parse(text);
        // An optional request field is echoed back so the page can match the reply to what it
        // sent.
        if (request.contains("request"))
            reply["request"] = request["request"];
        reply["ok"] = perform(studio, request, &changed, &reason);
    } catch (const json::exception &error) {
        reply["ok"] = false;
        // Empty text also stands for an oversized message, which the server hands over empty.
        reason = text.empty() ? "Message empty or longer than " +
                                    std::to_string(MAX_SOCKET_MESSAGE) + " bytes"
                              : std::string("Malformed message: ") + error.what();
    }
    if (!reply["ok"].get<bool>())
        reply["error"] = reason;
    reply["engine"] = studio->exchanges;
    // The asking page gets its reply first, then every page, itself included, gets the new demo.
    sendToSocket(page, reply.dump());
    if (changed)
        sendToAll(studio, demoMessage(studio));
}

// ---------------------------------------------------------------------------
// HTTP

static std::string queryValue(const std::string &query, const std::string &name)
{
    // Returns the raw value of the first pair starting with "name=", without percent-decoding: for
    // "start=1.5&layer=2" and "layer" it gives "2". An absent name gives "".
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        std::string pair = query.substr(start, end == std::string::npos ? std::string::npos
                                                                        : end - start);
        if (pair.compare(0, name.size() + 1, name + "=") == 0)
            return pair.substr(name.size() + 1);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

static HttpAnswer jsonAnswer(const json &document)
{
    return {200, "application/json", document.dump()};
}

static HttpAnswer answerHttp(Studio *studio, const StudioJob &job)
{
    if (job.path == "/api/demo")
        return jsonAnswer(demoDocument(studio));
    if (job.path == "/api/palette") {
        json palette;
        std::string error;
        // A palette the model cannot give becomes a 400 with its error as the body.
        if (!paletteDocument(studio->model, queryValue(job.query, "start"),
                             queryValue(job.query, "layer"), &palette, &error))
            return {400, "text/plain", error};
        return jsonAnswer(palette);
    }
    if (job.path == "/api/waveform" || job.path == "/api/beats") {
        const MusicAnalysis *music = analysedMusic(studio);
        if (!music)
            return {404, "text/plain", "The demo has no music"};
        if (job.path == "/api/beats") {
            // On the demo's clock: the music starts with its section.
            float start = soundSectionOf(studio->model).start;
            json beats = json::array();
            for (double beat : music->beatTimes)
                beats.push_back(start + beat);
            return jsonAnswer({{"beats", beats}});
        }
        // A missing or non-numeric width reads as 0 and is refused with the 400 below.
        int width = atoi(queryValue(job.query, "width").c_str());
        if (width < 1 || width > MAX_WAVEFORM_WIDTH)
            return {400, "text/plain", "width must be 1 to " + std::to_string(MAX_WAVEFORM_WIDTH)};
        return jsonAnswer({{"duration", music->duration}, {"peaks", waveformPeaks(*music, width)}});
    }
    return {404, "text/plain", "No such resource"};
}

void handleJob(Studio *studio, StudioJob *job)
{
    // Every job is finished with an answer so its waiting handler wakes; only JOB_HTTP's answer is
    // used, the socket kinds get this default.
    HttpAnswer answer = {200, "", ""};
    switch (job->kind) {
    case JOB_HTTP:
        answer = answerHttp(studio, *job);
        break;
    case JOB_SOCKET_JOIN:
        // A joining page is listed first, then gets the current demo and engine status.
        studio->pages.push_back(job->connection);
        sendToSocket(job->connection, demoMessage(studio).dump());
        sendToSocket(job->connection, engineMessage(*studio).dump());
        break;
    case JOB_SOCKET_MESSAGE:
        answerPage(studio, job->connection, job->text);
        break;
    case JOB_SOCKET_LEAVE:
        // Removes every entry of this connection, so nothing is sent to it after civetweb frees
        // it.
        studio->pages.erase(std::remove(studio->pages.begin(), studio->pages.end(), job->connection),
                            studio->pages.end());
        break;
    }
    finishJob(job, answer);
}

// ---------------------------------------------------------------------------
// The heartbeat

static void setStatus(Studio *studio, EngineStatus status)
{
    // Pages hear only of real changes of status.
    if (studio->status == status)
        return;
    studio->status = status;
    sendToAll(studio, engineMessage(*studio));
}

void tickStudio(Studio *studio)
{
    // Each tick without a running engine counts a restart and starts it anew from the current
    // model, so unsaved edits reach it too; after a failed start the next tick tries again.
    if (!engineRunning(&studio->engine)) {
        setStatus(studio, ENGINE_RESTARTING);
        std::string error;
        studio->restarts++;
        if (!startEngineFromModel(studio, &error)) {
            fprintf(stderr, "glimra-studio: %s\n", error.c_str());
            setStatus(studio, ENGINE_DISCONNECTED);
        }
        return;
    }
    std::string reply, error;
    // A ping that fails or answers with a status other than 1 counts as no answer; field 3 of the
    // reply is the state and field 4 the time.
    bool answered = engineExchange("tick::command::ping", &reply, &error) &&
                    editorReplyStatus(reply) == 1;
    // The engine answers with state 0 while it loads.
    int state = answered ? atoi(replyField(reply, 3).c_str()) : 0;
    if (!answered || state == 0) {
        // A connected engine that stops answering becomes disconnected; a restarting engine stays
        // restarting until it answers with a state other than 0.
        setStatus(studio, studio->status == ENGINE_CONNECTED ? ENGINE_DISCONNECTED : studio->status);
        return;
    }
    setStatus(studio, ENGINE_CONNECTED);
    // Time and state are kept and broadcast only while the engine answers.
    studio->time = atof(replyField(reply, 4).c_str());
    studio->state = state;
    sendToAll(studio, {{"type", "tick"}, {"time", studio->time}, {"state", studio->state},
                       {"status", statusName(studio->status)}});
}

bool openStudio(Studio *studio, const std::string &runDirectory, std::string *error)
{
    // The model must load before the engine can be prepared and started from it.
    if (!loadScriptModel(runDirectory, &studio->model, error) ||
        !prepareEngine(&studio->engine, runDirectory, error))
        return false;
    // Restarting until the first ping the engine answers with a state other than 0; tickStudio
    // then marks it connected.
    studio->status = ENGINE_RESTARTING;
    return startEngineFromModel(studio, error);
}

void closeStudio(Studio *studio)
{
    // Only the engine is stopped here; the model and any unsaved edits are left as they are.
    stopEngine(&studio->engine);
}
