// The editor protocol's client: connect, send everything, read until the
// engine closes the connection.
#include "tools/remote/editor_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// A connected socket, or -1 with the reason.
static int connectTo(const std::string &host, const std::string &port, std::string *error)
{
    // Zeroing the hints leaves every other field unset; AF_UNSPEC lets the lookup return IPv4 and
    // IPv6 addresses alike.
    addrinfo hints = {}, *addresses;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (status != 0) {
        *error = host + ": " + gai_strerror(status);
        return -1;
    }
    int connection = -1;
    // Tries the addresses in the lookup's order and stops at the first that connects.
    for (addrinfo *address = addresses; address && connection < 0; address = address->ai_next) {
        connection = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                            address->ai_protocol);
        // A socket that will not connect is closed and the next address tried; a failed socket()
        // leaves -1 and moves on too.
        if (connection >= 0 && connect(connection, address->ai_addr, address->ai_addrlen) != 0) {
            close(connection);
            connection = -1;
        }
    }
    freeaddrinfo(addresses);
    if (connection < 0)
        *error = "can't connect to " + host + " port " + port + ": " + strerror(errno);
    return connection;
}

static bool sendAll(int connection, const std::string &message)
{
    size_t sent = 0;
    while (sent < message.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; send may take only
        // part of the message, so the loop moves on by what it took.
        ssize_t count = send(connection, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        // Zero bytes sent counts as failure, so the loop cannot spin.
        if (count <= 0)
            return false;
        sent += count;
    }
    return true;
}

// Everything the engine sends until it closes the connection; false when
// that does not happen within the timeout.
static bool receiveReply(int connection, int timeoutMilliseconds, std::string *reply)
{
    char buffer[4096];
    for (;;) {
        pollfd waiting = {connection, POLLIN, 0};
        // The timeout holds for each wait, not the whole reply; a timeout returns false even when
        // part of a reply has arrived.
        int ready = poll(&waiting, 1, timeoutMilliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t count = recv(connection, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        // A read error after some data still counts as a reply.
        if (count < 0)
            return !reply->empty();
        if (count == 0)
            return true;
        reply->append(buffer, count);
    }
}

bool editorExchange(const std::string &host, const std::string &port, const std::string &message,
                    int timeoutMilliseconds, std::string *reply, std::string *error)
{
    // Cleared so that a failure never leaves an earlier reply behind.
    reply->clear();
    int connection = connectTo(host, port, error);
    if (connection < 0)
        return false;
    bool replied = sendAll(connection, message) &&
                   receiveReply(connection, timeoutMilliseconds, reply) && !reply->empty();
    close(connection);
    if (!replied)
        *error = "no reply";
    return replied;
}

int editorReplyStatus(const std::string &reply)
{
    // For "1::OK::25::..." the first "::" is at 1, so "OK::" is compared from 3 and the result is
    // 1.
    size_t first = reply.find("::");
    if (first == std::string::npos)
        return -1;
    if (reply.compare(first + 2, 4, "OK::") == 0)
        return 1;
    if (reply.compare(first + 2, 5, "NOK::") == 0)
        return 0;
    return -1;
}
