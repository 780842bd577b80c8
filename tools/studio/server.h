// The studio's HTTP and WebSocket side, on civetweb. civetweb runs its
// handlers on threads of its own; they only hand work to the studio thread
// through one queue and wait for its answer, so the studio's state has one
// owner. The studio thread writes to WebSocket connections itself.
#pragma once

#include <future>
#include <string>

struct mg_connection;
struct mg_context;

enum { MAX_SOCKET_MESSAGE = 64 * 1024 };    // bytes; longer messages are refused

struct HttpAnswer {
    int status;
    std::string contentType;
    std::string body;
};

enum JobKind { JOB_HTTP, JOB_SOCKET_JOIN, JOB_SOCKET_MESSAGE, JOB_SOCKET_LEAVE };

// One piece of work for the studio thread.
struct StudioJob {
    JobKind kind;
    std::string path, query;           // JOB_HTTP
    std::string text;                  // JOB_SOCKET_MESSAGE
    mg_connection *connection;         // the socket of the JOB_SOCKET_* kinds
    std::promise<HttpAnswer> answer;   // set once the job is done
};

// Starts serving on 127.0.0.1:port: the page from `pageDirectory`, /api/
// and /ws. Null with the reason when the port cannot be had.
mg_context *startServer(int port, const std::string &pageDirectory, std::string *error);
void stopServer(mg_context *server);

// The next job, waiting at most `milliseconds`; null when none came.
StudioJob *nextJob(int milliseconds);

// Marks a job done, waking the handler that waits for it, and frees it.
void finishJob(StudioJob *job, HttpAnswer answer);

// Sends a text message to one page; false when the connection failed.
bool sendToSocket(mg_connection *connection, const std::string &text);

// Whether an Origin header names the studio itself: exactly
// http://127.0.0.1:PORT or http://localhost:PORT.
bool isStudioOrigin(const char *origin, int port);
