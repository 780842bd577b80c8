// civetweb glue: the handlers, the queue to the studio thread, and the
// Origin check of WebSocket upgrades.
#include "tools/studio/server.h"

#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

static struct {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<StudioJob *> jobs;
    int port;
} queue;

static std::future<HttpAnswer> post(StudioJob *job)
{
    std::future<HttpAnswer> done = job->answer.get_future();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.jobs.push_back(job);
    }
    queue.arrived.notify_one();
    return done;
}

StudioJob *nextJob(int milliseconds)
{
    std::unique_lock<std::mutex> guard(queue.lock);
    queue.arrived.wait_for(guard, std::chrono::milliseconds(milliseconds),
                           [] { return !queue.jobs.empty(); });
    if (queue.jobs.empty())
        return nullptr;
    StudioJob *job = queue.jobs.front();
    queue.jobs.pop_front();
    return job;
}

void finishJob(StudioJob *job, HttpAnswer answer)
{
    job->answer.set_value(std::move(answer));
    delete job;
}

bool sendToSocket(mg_connection *connection, const std::string &text)
{
    mg_lock_connection(connection);
    int sent = mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    mg_unlock_connection(connection);
    return sent > 0;
}

bool isStudioOrigin(const char *origin, int port)
{
    if (!origin)
        return false;
    std::string ours = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + ours || origin == "http://localhost" + ours;
}

// ---------------------------------------------------------------------------
// Handlers (civetweb's threads)

static int answerApi(mg_connection *connection, void *)
{
    const mg_request_info *request = mg_get_request_info(connection);
    if (strcmp(request->request_method, "GET") != 0) {
        mg_send_http_error(connection, 405, "%s", "Only GET is served here");
        return 405;
    }
    StudioJob *job = new StudioJob{JOB_HTTP, request->local_uri, request->query_string
                                                                      ? request->query_string
                                                                      : "",
                                   "", connection, {}};
    HttpAnswer answer = post(job).get();
    if (answer.status != 200) {
        mg_send_http_error(connection, answer.status, "%s", answer.body.c_str());
        return answer.status;
    }
    mg_send_http_ok(connection, answer.contentType.c_str(), answer.body.size());
    mg_write(connection, answer.body.data(), answer.body.size());
    return 200;
}

// A page of another site must not drive the studio through the author's
// browser: only the studio's own origin may open the socket. The check
// runs before civetweb handles the request, while a plain HTTP answer can
// still be sent.
static int refuseForeignSocket(mg_connection *connection)
{
    const mg_request_info *request = mg_get_request_info(connection);
    if (strcmp(request->local_uri, "/ws") != 0 ||
        isStudioOrigin(mg_get_header(connection, "Origin"), queue.port))
        return 0;
    // Written out whole: civetweb's error page leaves out the status line
    // for a request that asks for an upgrade.
    const char *refusal = "Forbidden: the studio's socket serves only its own page\n";
    mg_printf(connection,
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
              "Connection: close\r\n\r\n%s",
              strlen(refusal), refusal);
    return 403;
}

static int acceptSocket(const mg_connection *connection, void *)
{
    return isStudioOrigin(mg_get_header(connection, "Origin"), queue.port) ? 0 : 1;
}

static void socketReady(mg_connection *connection, void *)
{
    post(new StudioJob{JOB_SOCKET_JOIN, "", "", "", connection, {}}).wait();
}

static int socketData(mg_connection *connection, int bits, char *data, size_t length, void *)
{
    int opcode = bits & 0xf;
    if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE)
        return 0;
    if (opcode != MG_WEBSOCKET_OPCODE_TEXT)
        return 1;
    std::string text = length > MAX_SOCKET_MESSAGE ? std::string() : std::string(data, length);
    // An oversized message reaches the studio empty, which it refuses.
    post(new StudioJob{JOB_SOCKET_MESSAGE, "", "", text, connection, {}});
    return 1;
}

// Waits until the studio has forgotten the connection: civetweb frees it
// when this returns.
static void socketClosed(const mg_connection *connection, void *)
{
    post(new StudioJob{JOB_SOCKET_LEAVE, "", "", "", const_cast<mg_connection *>(connection), {}})
        .wait();
}

mg_context *startServer(int port, const std::string &pageDirectory, std::string *error)
{
    mg_init_library(0);
    queue.port = port;
    std::string listening = "127.0.0.1:" + std::to_string(port);
    const char *options[] = {"listening_ports", listening.c_str(), "document_root",
                             pageDirectory.c_str(), "num_threads", "8",
                             "enable_directory_listing", "no", nullptr};
    mg_callbacks callbacks = {};
    callbacks.begin_request = refuseForeignSocket;
    mg_context *server = mg_start(&callbacks, nullptr, options);
    if (!server) {
        *error = "cannot serve on " + listening + " (is the port taken?)";
        return nullptr;
    }
    mg_set_request_handler(server, "/api/", answerApi, nullptr);
    mg_set_websocket_handler(server, "/ws", acceptSocket, socketReady, socketData, socketClosed,
                             nullptr);
    return server;
}

void stopServer(mg_context *server)
{
    if (server)
        mg_stop(server);
    mg_exit_library();
}
