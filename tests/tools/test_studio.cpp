// glimra-studio end to end: the studio runs on a copy of the showcase under
// the test display, in a private network, and two small WebSocket clients
// drive it: the engine's replies, the broadcast to the other page, undo and
// redo in the engine, a foreign Origin refused, and the saved files.
#include <civetweb.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/net/net_fixture.h"
#include "tests/support/kernel_fixture.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the built studio as a child process on a scratch copy of an example, then drives it the way
// the editor's pages would, over WebSocket and raw HTTP. Page gathers every text message from
// civetweb's client thread into a queue under a mutex, and await takes them off in arrival order.
// StudioTest's SetUp copies the example, keeps the script's text, forks the studio and waits for
// its address line. TearDown stops it with SIGTERM and expects a clean exit. Each test sends
// numbered requests, matches replies by that number and compares the script on disk with the kept
// text.
static const std::string studioProgram = GLIMRA_BINARY_DIR "/glimra-studio";
// Every test uses the same fixed port, so the tests must run one after another; WAIT_SECONDS
// bounds each wait for a message and for the studio's first line.
enum { STUDIO_PORT = 8420, WAIT_SECONDS = 60 };

static std::string readFile(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so comparisons against it fail rather
    // than throw.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// An example with its scripts copied (the studio may write them) and
// everything else linked.
static void copyExample(const fs::path &run, const std::string &name)
{
    // Only the top level of the example's data directory is walked; a subdirectory becomes one
    // symlink to the source tree, and only top-level .glm files are private copies the studio can
    // overwrite.
    const fs::path example = fs::path(GLIMRA_SOURCE_DIR) / "examples" / name;
    fs::create_directories(run / "data");
    for (const fs::directory_entry &entry : fs::directory_iterator(example / "data")) {
        fs::path target = run / "data" / entry.path().filename();
        if (entry.path().extension() == ".glm")
            fs::copy_file(entry.path(), target);
        else
            fs::create_symlink(entry.path(), target);
    }
}

// A page: a WebSocket client that keeps every message the studio sends.
class Page {
public:
    // The origin string becomes the handshake's Origin header; the studio uses it to decide
    // whether to accept the page. The callback gets `this`, so a Page must not move while
    // connected.
    bool open(const std::string &origin)
    {
        char error[256] = "";
        // The 0 turns TLS off; on failure civetweb writes its reason into `error`, which this code
        // does not report.
        connection = mg_connect_websocket_client("127.0.0.1", STUDIO_PORT, 0, error, sizeof(error),
                                                 "/ws", origin.c_str(), received, nullptr, this);
        return connection != nullptr;
    }
    ~Page()
    {
        if (connection)
            mg_close_connection(connection);
    }
    // The write's result is not checked, so a lost connection shows up only as a later await
    // returning null.
    void send(const json &message)
    {
        std::string text = message.dump();
        mg_websocket_client_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    }
    // The first message (from the next unread one on) that `matches`;
    // null JSON after the wait.
    template <typename Match>
    json await(Match matches)
    {
        // Messages that do not match are discarded, so a later await never sees them; callers
        // therefore wait for things in the order the studio sends them.
        std::unique_lock<std::mutex> guard(lock);
        // The deadline is set once, so an await gives up after WAIT_SECONDS in total, however many
        // unrelated messages arrive in the meantime.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
        for (;;) {
            while (!messages.empty()) {
                json message = messages.front();
                messages.pop_front();
                if (matches(message))
                    return message;
            }
            // A wake-up with nothing new just loops back; wait_until releases the lock, so the
            // callback thread can push while this thread waits.
            if (arrived.wait_until(guard, deadline) == std::cv_status::timeout)
                return json();
        }
    }
    json reply(int request)
    {
        return await([request](const json &m) {
            // value() falls back to -1 when a message has no request field, so pushed broadcasts
            // never match a reply to a positive request number.
            return m["type"] == "reply" && m.value("request", -1) == request;
        });
    }

private:
    // Runs on civetweb's client thread. The low four bits of `bits` are the frame opcode, so only
    // text frames are kept.
    static int received(mg_connection *, int bits, char *data, size_t length, void *user)
    {
        Page *page = static_cast<Page *>(user);
        if ((bits & 0xf) == MG_WEBSOCKET_OPCODE_TEXT) {
            std::lock_guard<std::mutex> guard(page->lock);
            // With exceptions off, text that is not JSON becomes a discarded value rather than
            // throwing on the client thread.
            page->messages.push_back(json::parse(std::string(data, length), nullptr, false));
            page->arrived.notify_all();
        }
        // Returning non-zero tells civetweb to keep the connection open.
        return 1;
    }
    mg_connection *connection = nullptr;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<json> messages;
};

// A raw HTTP exchange: the whole answer, status line first.
static std::string http(const std::string &request)
{
    return exchange(STUDIO_PORT, request);
}

static std::string bodyOf(const std::string &answer)
{
    // For example, "HTTP/1.0 200 OK\r\n\r\n{}" yields "{}"; an answer with no blank line yields an
    // empty body, which then parses as a discarded value.
    size_t start = answer.find("\r\n\r\n");
    return start == std::string::npos ? "" : answer.substr(start + 4);
}

class StudioTest : public ::testing::Test {
protected:
    // The studio edits a copy of `example`; `script` is the file whose text
    // `original` keeps.
    explicit StudioTest(const std::string &example = "showcase",
                        const std::string &script = "showcase.glm")
        : example(example), script(script)
    {
    }
    // The private network and civetweb's library are set up once for the whole suite, because
    // every test shares the same port.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(enterPrivateNetwork());
        mg_init_library(0);
    }
    static void TearDownTestSuite() { mg_exit_library(); }

    void SetUp() override
    {
        // `scratch` is a member, so each test gets a fresh directory, and the studio's writes
        // never outlive the test.
        run = fs::path(scratch.path()) / "run";
        copyExample(run, example);
        original = readFile(run / "data" / script);
        startStudio();
    }
    void TearDown() override
    {
        // `studio` is still -1 when the fork never happened, so no signal goes to an unrelated
        // process group.
        if (studio > 0) {
            kill(studio, SIGTERM);
            int status = 0;
            waitpid(studio, &status, 0);
            // SIGTERM must lead to a normal exit with status 0; dying from the signal itself fails
            // this check.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the studio's exit";
        }
    }
    // Starts the studio and waits for its line with the address.
    void startStudio()
    {
        int output[2];
        // The pipe carries the child's stdout, which is where the studio prints its address once
        // it is listening.
        ASSERT_EQ(pipe(output), 0);
        studio = fork();
        if (studio == 0) {
            dup2(output[1], STDOUT_FILENO);
            // TMPDIR points into the scratch directory, so the studio's temporary files go away
            // with the test; the dummy audio driver lets it play music without a sound device.
            setenv("TMPDIR", scratch.path().c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(studioProgram.c_str(), studioProgram.c_str(), run.c_str(), "--port",
                  std::to_string(STUDIO_PORT).c_str(), nullptr);
            // If exec fails, _exit leaves the child without running the test runner's exit
            // handlers; the parent then sees EOF and fails on the missing address.
            _exit(127);
        }
        // The parent closes its write end, so read returns 0 as soon as the child exits without
        // printing, instead of blocking.
        close(output[1]);
        std::string line;
        char byte;
        pollfd waiting = {output[0], POLLIN, 0};
        // Reads one byte at a time, so nothing past the first line is consumed. It stops at a
        // newline, a poll timeout of WAIT_SECONDS, or EOF.
        while (line.find('\n') == std::string::npos &&
               poll(&waiting, 1, WAIT_SECONDS * 1000) > 0 && read(output[0], &byte, 1) == 1)
            line += byte;
        close(output[0]);
        ASSERT_NE(line.find("http://127.0.0.1:" + std::to_string(STUDIO_PORT) + "/"),
                  std::string::npos)
            << line;
    }
    // A page whose engine answers, with the demo it was sent.
    json openPage(Page *page)
    {
        // The page claims the studio's own address as its origin, the only kind the refusal test
        // shows being accepted.
        EXPECT_TRUE(page->open("http://127.0.0.1:" + std::to_string(STUDIO_PORT)));
        // The demo snapshot comes before the engine's connected tick, so these two awaits must
        // stay in this order.
        json demo = page->await([](const json &m) { return m["type"] == "demo"; });
        json connected = page->await([](const json &m) {
            return m["type"] == "tick" && m["status"] == "connected";
        });
        EXPECT_FALSE(connected.is_null()) << "the engine never answered";
        return demo["demo"];
    }
    // The returned pointer points into `demo` and is valid only while that json lives and is not
    // modified.
    static const json *sectionWithId(const json &demo, const std::string &id)
    {
        for (const json &section : demo["sections"])
            if (section["id"] == id)
                return &section;
        return nullptr;
    }

    const std::string example, script;
    ScratchDirectory scratch;
    fs::path run;
    std::string original;
    pid_t studio = -1;
};

TEST_F(StudioTest, EditsReachTheEngineEveryPageUndoRedoAndSave)
{
    Page first, second;
    json demo = openPage(&first);
    openPage(&second);
    const json *logo = sectionWithId(demo, "logo");
    ASSERT_NE(logo, nullptr);
    // The studio's key names the section in requests; the engine knows it as "s" followed by the
    // key, e.g. key 7 is "s7".
    int key = (*logo)["key"];
    std::string engineId = "s" + std::to_string(key);

    // A move: the engine is told, and the other page sees it.
    first.send({{"op", "retime"}, {"request", 1}, {"key", key}, {"start", 1.5}, {"end", 11.5}});
    json reply = first.reply(1);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_FALSE(reply["engine"].empty());
    // rfind with position 0 only matches at the start, so this checks that the text sent to the
    // engine begins with the update command for this section.
    EXPECT_EQ(reply["engine"][0]["sent"].get<std::string>().rfind("section::update::" + engineId, 0), 0u);
    EXPECT_NE(reply["engine"][0]["reply"].get<std::string>().find("::OK::"), std::string::npos);
    // The second page never sent anything. A broadcast demo in which logo starts at 1.5 proves the
    // edit reached pages other than the sender.
    json seen = second.await([&](const json &m) {
        const json *moved = m["type"] == "demo" ? sectionWithId(m["demo"], "logo") : nullptr;
        return moved && (*moved)["start"] == 1.5;
    });
    EXPECT_FALSE(seen.is_null()) << "the second page never saw the move";

    // A text the engine cannot load: its reason reaches the page, nothing changes.
    first.send({{"op", "replace"}, {"request", 2}, {"key", key},
                {"text", "[image]\nid logo\nstart 0\nend 10\nstring data/images/missing.tga\n"
                         "spline data/splines/logo_path.spl 10\n"}});
    // The engine refuses the missing image; the reply carries its reason, and the refused text
    // must not become an undo step.
    reply = first.reply(2);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply.value("error", "").find("missing.tga"), std::string::npos) << reply.dump();

    // Undo puts the old start back in the engine; redo moves it again.
    first.send({{"op", "undo"}, {"request", 3}});
    reply = first.reply(3);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    std::string sent = reply["engine"][0]["sent"];
    EXPECT_NE(sent.find("\nstart 0\n"), std::string::npos) << sent;
    // Back at the text on disk: nothing is left to save.
    EXPECT_EQ(first.await([](const json &m) { return m["type"] == "demo"; })["dirty"], false);
    first.send({{"op", "redo"}, {"request", 4}});
    reply = first.reply(4);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_NE(reply["engine"][0]["sent"].get<std::string>().find("\nstart 1.5\n"), std::string::npos);
    EXPECT_EQ(first.await([](const json &m) { return m["type"] == "demo"; })["dirty"], true);

    // Nothing is written until a save; then only the moved lines differ.
    EXPECT_EQ(readFile(run / "data/showcase.glm"), original);
    first.send({{"op", "save"}, {"request", 5}});
    ASSERT_EQ(first.reply(5)["ok"], true);
    std::string saved = readFile(run / "data/showcase.glm");
    std::string expected = original;
    // Searching from the logo header makes the replacements hit that section's lines, not an
    // earlier section's. The 8 and 7 are the lengths of "start 0\n" and "end 10\n".
    size_t header = expected.find("[image]\nid logo\n");
    ASSERT_NE(header, std::string::npos);
    expected.replace(expected.find("start 0\n", header), 8, "start 1.5\n");
    expected.replace(expected.find("end 10\n", header), 7, "end 11.5\n");
    EXPECT_EQ(saved, expected);
}

// The studio's children named `name`, found through /proc.
static std::vector<pid_t> childrenNamed(pid_t parent, const std::string &name)
{
    std::vector<pid_t> children;
    for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
        const std::string process = entry.path().filename();
        if (process.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = readFile(entry.path() / "stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::string command = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        int parentId = 0;
        char state;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parentId) == 2 &&
            parentId == parent && command == name)
            children.push_back(std::stoi(process));
    }
    return children;
}

TEST_F(StudioTest, AnEngineThatDiesIsStartedAgainWithTheEditsAndPagesAreTold)
{
    Page page;
    json demo = openPage(&page);
    int key = (*sectionWithId(demo, "logo"))["key"];
    // The layer edit exists only in the studio's memory, so it can reach a restarted engine only
    // if the studio replays it.
    page.send({{"op", "layer"}, {"request", 1}, {"key", key}, {"layer", 21}});
    ASSERT_EQ(page.reply(1)["ok"], true);

    // Exactly one engine child must exist, so the kill below hits the engine the page is talking
    // to.
    std::vector<pid_t> engines = childrenNamed(studio, "glimra");
    ASSERT_EQ(engines.size(), 1u);
    kill(engines[0], SIGKILL);
    // The page must first be told the engine is restarting, then that it is connected again, with
    // a restart count of 1.
    EXPECT_FALSE(page.await([](const json &m) {
                         return m["type"] == "engine" && m["status"] == "restarting";
                     }).is_null());
    json back = page.await([](const json &m) {
        return m["type"] == "engine" && m["status"] == "connected";
    });
    ASSERT_FALSE(back.is_null());
    EXPECT_EQ(back["restarts"], 1);
    // The new engine has the edited section under the studio's id.
    page.send({{"op", "toggle"}, {"request", 2}, {"key", key}});
    json reply = page.reply(2);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_NE(reply["engine"][0]["sent"].get<std::string>().find("layer 21"), std::string::npos);
}

TEST_F(StudioTest, TheApiDescribesTheDemoAndItsMusic)
{
    // HTTP/1.0 makes the server close after answering, so exchange can read the whole answer. The
    // showcase has 19 sections and ends at 30 seconds.
    json demo = json::parse(bodyOf(http("GET /api/demo HTTP/1.0\r\n\r\n")), nullptr, false);
    ASSERT_TRUE(demo.is_object());
    EXPECT_EQ(demo["demo_end"], 30);
    EXPECT_EQ(demo["sections"].size(), 19u);
    EXPECT_EQ(demo["music"]["file"], "data/music/pulse.ogg");
    // The peak count follows the requested width: width=64 gives 64 peaks.
    json peaks = json::parse(bodyOf(http("GET /api/waveform?width=64 HTTP/1.0\r\n\r\n")), nullptr, false);
    EXPECT_EQ(peaks["peaks"].size(), 64u);
    json beats = json::parse(bodyOf(http("GET /api/beats HTTP/1.0\r\n\r\n")), nullptr, false);
    EXPECT_FALSE(beats["beats"].empty());
}

TEST_F(StudioTest, ForeignOriginsAndMalformedMessagesAreRefused)
{
    // The handshake is complete except for the Origin value, which each case appends before the
    // blank line.
    const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\nOrigin: ";
    const std::string port = std::to_string(STUDIO_PORT);
    // The refused origins are one that begins with the studio's own address but names a different
    // host, an unrelated host, and the literal "null" that browsers send for opaque origins.
    const std::string foreign[] = {"http://127.0.0.1:" + port + ".evil.example",
                                   "http://evil.example", "null"};
    for (const std::string &origin : foreign) {
        std::string answer = http(upgrade + origin + "\r\n\r\n");
        EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 403"), 0) << origin << ": " << answer;
    }
    Page page;
    openPage(&page);
    // A key given as a string and an unknown op must both get a failed reply, not a closed
    // connection, and the script on disk stays unchanged.
    page.send({{"op", "retime"}, {"request", 1}, {"key", "one"}});
    EXPECT_EQ(page.reply(1)["ok"], false);
    page.send({{"op", "nosuch"}, {"request", 2}});
    EXPECT_EQ(page.reply(2)["ok"], false);
    EXPECT_EQ(readFile(run / "data/showcase.glm"), original);
}

// The studio on the tour, whose data has a file of every kind the palette
// names and whose settings make FBOs and an accumulation buffer. New
// sections go to its last script.
class TourStudioTest : public StudioTest {
protected:
    TourStudioTest() : StudioTest("tour", "7_repeat.glm") {}
};

TEST_F(TourStudioTest, EveryPaletteTextLoadsInTheEngine)
{
    // start and layer set where the palette's texts place a new section. A non-numeric start gets
    // a 400, checked at the end.
    std::string answer = http("GET /api/palette?start=3&layer=60 HTTP/1.0\r\n\r\n");
    json palette = json::parse(bodyOf(answer), nullptr, false);
    ASSERT_EQ(palette["types"].size(), 51u) << answer;
    Page page;
    openPage(&page);
    int request = 0;
    for (const json &entry : palette["types"]) {
        SCOPED_TRACE(entry["type"].get<std::string>());
        ASSERT_TRUE(entry["text"].is_string()) << entry.dump();
        // Each new section is undone at once, so the sections do not pile up. Requests alternate:
        // odd numbers add a section, even numbers undo it.
        page.send({{"op", "new"}, {"request", ++request}, {"text", entry["text"]}});
        json reply = page.reply(request);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        page.send({{"op", "undo"}, {"request", ++request}});
        reply = page.reply(request);
        ASSERT_EQ(reply["ok"], true) << reply.dump();
    }
    // New sections and their undos happen only in memory, so the tour's last script is unchanged
    // without a save.
    EXPECT_EQ(readFile(run / "data" / script), original);

    std::string refused = http("GET /api/palette?start=soon HTTP/1.0\r\n\r\n");
    EXPECT_EQ(refused.compare(0, 12, "HTTP/1.0 400"), 0) << refused;
}
