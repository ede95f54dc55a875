#pragma once

#include "HttpWire.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace cleat {

// One finished piece of an event stream, shared by every stream that gets it.
using Frame = std::shared_ptr<const std::string>;

struct HttpServerLimits {
    HttpLimits request;
    std::chrono::milliseconds headDeadline{10000}; // from accept (or the last answer) to a whole head
    std::chrono::milliseconds bodyDeadline{30000}; // from the head to the whole body
    std::chrono::milliseconds writeDeadline{30000}; // to write one answer
    size_t maxConnections = 512;
    size_t maxPerClient = 384;
    size_t maxStreams = 256;
    size_t maxStreamBacklog = 32u << 20; // bytes a stream may fall behind before it is dropped
    int workers = 4;
    int backlog = 1024;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    void setContent(std::string b, std::string type)
    {
        body = std::move(b);
        contentType = std::move(type);
    }

    // Makes this answer an open event stream that starts with `first`; frames
    // published to the server from now on follow it.
    void openStream(Frame first);
    bool isStream() const { return stream_ != nullptr; }

private:
    friend class HttpServer;
    std::shared_ptr<struct StreamQueue> stream_;
    class HttpServer* server_ = nullptr;
};

// A small HTTP/1.1 server built for a local service that every process of
// the user can reach. One thread owns every socket (epoll): connections that
// trickle or idle cost a descriptor, not a thread; heads and bodies have total
// deadlines; connections are capped per client and in total, and at a cap the
// oldest connection still sending its head gives way. Handlers run on a few
// workers only once a request is complete, so no client can hold one.
// Event streams are written by the same thread.
class HttpServer {
public:
    using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

    explicit HttpServer(HttpServerLimits limits = {});
    ~HttpServer();

    // Every complete request goes to the handler on a worker thread.
    void setHandler(Handler h);
    // Sent on a stream that has been silent for `after`.
    void setStreamKeepAlive(std::string text, std::chrono::milliseconds after);

    // Binds host:port (0: any free port); false with a reason on failure.
    bool bind(const std::string& host, int port, std::string* error);
    int port() const;

    // Serves until stop(); call from one thread, stop() from any other.
    void run();
    bool running() const;
    void stop();

    // Queues the frame on every open stream.
    void publish(const Frame& frame);

    // Figures for tests and measurements.
    struct Counts {
        size_t connections = 0;
        size_t streams = 0;
    };
    Counts counts() const;

private:
    friend struct HttpResponse;
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace cleat
