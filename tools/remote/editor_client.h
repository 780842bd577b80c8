// The client side of the editor protocol: one message on a connection of
// its own, and the reply the engine sends before it closes the connection.
// Shared by glimra-remote and glimra-studio.
#pragma once

#include <string>

// Sends `message` to host:port and collects the reply until the engine
// closes the connection. False with the reason when the engine cannot be
// reached or no complete reply comes within `timeoutMilliseconds`.
bool editorExchange(const std::string &host, const std::string &port, const std::string &message,
                    int timeoutMilliseconds, std::string *reply, std::string *error);

// The status field of a reply "tag::status::fps::state::time::details":
// 1 for "OK", 0 for "NOK", -1 for anything that is no reply.
int editorReplyStatus(const std::string &reply);
