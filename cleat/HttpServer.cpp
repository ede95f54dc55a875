/*
 * Serves HTTP/1.1 from one epoll loop thread plus a pool of worker threads, including chunked
 * event streams. The loop thread alone owns the connection table: it accepts, reads bytes into
 * each connection's RequestParser, and queues a finished request as a Job under jobMu. A worker
 * runs the handler, pushes a Done under doneMu and wakes the loop through an eventfd, and the loop
 * then writes the answer. publish may be called from any thread. It appends chunked frames to
 * every registered StreamQueue under streamMu, and the loop moves them onto its stream
 * connections. bind must succeed before run, which blocks until stop is called.
 */
#include "HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace cleat {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Frames waiting for one stream; guarded by the server's stream lock.
struct StreamQueue {
    // Chunked frames not yet taken by the loop thread.
    std::deque<Frame> frames;
    // Total size of the queued chunked frames, compared with the backlog limit.
    size_t bytes = 0;
    // Set once the backlog limit is passed; the queue is then emptied, no later frame is added,
    // and the loop closes the connection.
    bool overflow = false;
};

namespace {

// Epoll tags reserved for the listening socket and the eventfd; connection ids start at 2, so they
// never collide, and 0 can mean "no connection".
constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;

// Only the statuses this server sends are named; any other code gets the generic phrase "Status".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// A stream frame in chunked framing, made once and shared.
Frame chunk(const std::string& payload)
{
    char size[24];
    // Hex size line of chunked encoding: a 26-byte payload starts with "1a\r\n". 24 bytes fit any
    // size_t in hex plus CRLF.
    std::snprintf(size, sizeof size, "%zx\r\n", payload.size());
    auto f = std::make_shared<std::string>();
    f->reserve(payload.size() + 24);
    f->append(size).append(payload).append("\r\n");
    return f;
}

// Families other than IPv4 and IPv6 give an empty name, so such peers share one per-client count.
std::string peerName(const sockaddr_storage& ss)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
    else if (ss.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr, buf, sizeof buf);
    return buf;
}

int portOf(const sockaddr_storage& ss)
{
    return ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(ss).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(ss).sin_port);
}

} // namespace

struct HttpServer::Impl {
    // A connection moves Reading → Handling → Writing, then back to Reading, or to Draining when
    // closing, or to Streaming for an event stream.
    enum class Phase { Reading, Handling, Writing, Streaming, Draining };

    struct Conn {
        int fd = -1;
        std::string peer;
        int remotePort = 0;
        int localPort = 0;
        Phase phase = Phase::Reading;
        RequestParser parser;
        SteadyClock::time_point since;    // when the current wait for the client began
        // Absolute time at which sweep acts; it is reset for each phase's own limit.
        SteadyClock::time_point deadline;
        // Makes the body deadline start once, when the parser first reaches the body.
        bool inBody = false;
        bool continueSent = false;
        // Head and body of the answer being written; outOff is how much has been sent.
        std::string out;
        size_t outOff = 0;
        bool closeAfter = false;
        std::shared_ptr<StreamQueue> stream;
        // Chunks this connection owns after takeFrames. frameOff is the progress inside the front
        // chunk, and frameBytes sums the chunks queued for the backlog check.
        std::deque<Frame> frames;
        size_t frameOff = 0;
        size_t frameBytes = 0;
        // Last successful send, used to time keep-alive frames on idle streams.
        SteadyClock::time_point lastWrite;
        // Bytes discarded while draining, capped so an endless sender is cut off.
        size_t drained = 0;
        // The epoll mask last set, so watch skips calls that would not change it.
        uint32_t events = 0;
    };

    struct Job {
        uint64_t conn;
        HttpRequest request;
    };
    struct Done {
        uint64_t conn;
        HttpResponse response;
        bool keepAlive;
    };

    explicit Impl(HttpServer* o, HttpServerLimits l) : owner(o), limits(l) {}

    HttpServer* owner;
    HttpServerLimits limits;
    Handler handler;
    // Null until setStreamKeepAlive is called; sweep sends no keep-alives without it.
    Frame keepAlive;
    milliseconds keepAliveAfter{15000};

    int listenFd = -1;
    int wakeFd = -1;
    int epollFd = -1;
    int boundPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> looping{false};

    // Loop thread only.
    std::unordered_map<uint64_t, Conn> conns;
    // Open connections per peer address; entries are erased when they reach zero.
    std::unordered_map<std::string, size_t> perClient;
    // Ids of connections carrying a stream, read by takeFrames under streamMu.
    std::vector<uint64_t> streamConns;
    uint64_t nextId = 2;

    // Workers.
    std::mutex jobMu;
    std::condition_variable jobCv;
    std::deque<Job> jobs;
    std::vector<std::thread> workers;
    std::mutex doneMu;
    std::deque<Done> done;

    // Streams: registered by handlers, fed by publish(), drained by the loop.
    mutable std::mutex streamMu;
    std::vector<std::shared_ptr<StreamQueue>> streams;
    // Atomic because counts() reads it from other threads while the loop changes it.
    std::atomic<size_t> connCount{0};

    void wake()
    {
        const uint64_t one = 1;
        // The eventfd adds 1 to its counter. Many wakes before the loop reads collapse into one
        // event, and one read clears them.
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    void watch(uint64_t id, Conn& c, uint32_t events)
    {
        // Mask 0 keeps the descriptor registered but silent, used while a worker handles the
        // request.
        if (c.events == events)
            return;
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = id;
        epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
        c.events = events;
    }

    bool registerStream(const std::shared_ptr<StreamQueue>& q)
    {
        std::lock_guard lock(streamMu);
        // Called from worker threads through openStream; past maxStreams the caller answers 503.
        if (streams.size() >= limits.maxStreams)
            return false;
        streams.push_back(q);
        return true;
    }
    void unregisterStream(const std::shared_ptr<StreamQueue>& q)
    {
        std::lock_guard lock(streamMu);
        std::erase(streams, q);
    }

    // Called from any thread. The frame is chunked once and the same shared chunk goes to every
    // queue. With a 1 MiB backlog, a queue already holding 1,000,000 bytes that gets a 50,000-byte
    // chunk overflows and is emptied instead.
    void publish(const Frame& frame)
    {
        {
            std::lock_guard lock(streamMu);
            if (streams.empty())
                return;
            const Frame f = chunk(*frame);
            for (auto& q : streams) {
                if (q->overflow)
                    continue;
                if (q->bytes + f->size() > limits.maxStreamBacklog) {
                    q->overflow = true;
                    q->frames.clear();
                    q->bytes = 0;
                    continue;
                }
                q->frames.push_back(f);
                q->bytes += f->size();
            }
        }
        // Woken after the lock is released, so the loop never waits on streamMu it was just woken
        // for.
        wake();
    }

    // --- connections ---

    void acceptAll()
    {
        // Accepts until the queue is empty, so one readiness event takes every pending connection.
        while (true) {
            sockaddr_storage ss{};
            socklen_t len = sizeof ss;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // EAGAIN, or out of descriptors until some close
            }
            const std::string peer = peerName(ss);
            // Room is made before the connection is added, so the caps hold from the start.
            if (!makeRoom(peer)) {
                ::close(fd);
                continue;
            }
            const uint64_t id = nextId++;
            Conn& c = conns[id];
            c.fd = fd;
            c.peer = peer;
            c.remotePort = portOf(ss);
            sockaddr_storage own{};
            socklen_t ownLen = sizeof own;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) == 0)
                c.localPort = portOf(own);
            c.parser = RequestParser(limits.request);
            c.since = SteadyClock::now();
            // The head deadline counts from accept, so a client that never sends is closed by
            // sweep.
            c.deadline = c.since + limits.headDeadline;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = id;
            epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
            c.events = EPOLLIN;
            ++perClient[peer];
            ++connCount;
        }
    }

    // At a cap, the oldest connection that is still sending its head (or
    // idles between requests) gives way; streams and requests being answered
    // are kept. False: nothing can give way, so the newcomer is turned away.
    bool makeRoom(const std::string& peer)
    {
        // Example: with maxPerClient 4 and this peer already holding 4, only that peer's own
        // Reading connections may be evicted. When only the total cap is hit, any Reading
        // connection may be.
        const auto held = perClient.find(peer);
        const bool clientFull = held != perClient.end() && held->second >= limits.maxPerClient;
        if (conns.size() < limits.maxConnections && !clientFull)
            return true;
        uint64_t victim = 0;
        SteadyClock::time_point oldest = SteadyClock::time_point::max();
        for (const auto& [id, c] : conns) {
            if (c.phase != Phase::Reading || (clientFull && c.peer != peer))
                continue;
            if (c.since < oldest) {
                oldest = c.since;
                victim = id;
            }
        }
        // Ids start at 2, so 0 means no Reading connection qualified.
        if (!victim)
            return false;
        closeConn(victim);
        return true;
    }

    void closeConn(uint64_t id)
    {
        const auto it = conns.find(id);
        if (it == conns.end())
            return;
        Conn& c = it->second;
        // Removed from epoll before close, so a reused descriptor number never gets this
        // connection's tag.
        epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        if (c.stream) {
            // Unregistered so publish stops filling a queue nobody will drain.
            unregisterStream(c.stream);
            std::erase(streamConns, id);
        }
        if (--perClient[c.peer] == 0)
            perClient.erase(c.peer);
        conns.erase(it);
        --connCount;
    }

    void onReadable(uint64_t id)
    {
        Conn& c = conns.at(id);
        char buf[64 * 1024];
        // One recv per event; epoll is level-triggered, so bytes left over raise the event again.
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        // EOF or a hard error closes the connection; EAGAIN and EINTR just wait for the next
        // event.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            closeConn(id);
            return;
        }
        if (n < 0)
            return;
        switch (c.phase) {
        case Phase::Reading:
            c.parser.feed(std::string_view(buf, size_t(n)));
            advance(id);
            break;
        case Phase::Draining:
            c.drained += size_t(n);
            // A closing client may send up to 16 MiB more before it is cut off.
            if (c.drained > (16u << 20))
                closeConn(id);
            break;
        default:
            break; // a stream's client has nothing to say; ignored
        }
    }

    // Acts on what the parser has after new bytes (or after an answer, on
    // bytes that came early).
    void advance(uint64_t id)
    {
        Conn& c = conns.at(id);
        switch (c.parser.state()) {
        case RequestParser::State::Head:
            return;
        case RequestParser::State::Body:
            if (!c.inBody) {
                c.inBody = true;
                // The body gets its own deadline, started once, replacing the head deadline.
                c.deadline = SteadyClock::now() + limits.bodyDeadline;
            }
            if (c.parser.wantsContinue() && !c.continueSent) {
                c.continueSent = true;
                static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
                // Sent straight away and at most once; if the socket can't take it, the client
                // proceeds after its own wait.
                [[maybe_unused]] auto n = ::send(c.fd, cont.data(), cont.size(), MSG_NOSIGNAL);
            }
            return;
        case RequestParser::State::Failed: {
            HttpResponse res;
            res.status = c.parser.errorStatus();
            res.body = c.parser.errorReason();
            respond(id, res, false);
            return;
        }
        case RequestParser::State::Done: {
            HttpRequest req = c.parser.takeRequest();
            req.peer = c.peer;
            req.remotePort = c.remotePort;
            req.localPort = c.localPort;
            c.phase = Phase::Handling;
            // Nothing is read while a worker handles the request, so further bytes stay in the
            // socket.
            watch(id, c, 0);
            {
                std::lock_guard lock(jobMu);
                jobs.push_back(Job{id, std::move(req)});
            }
            // One worker suffices per job.
            jobCv.notify_one();
            return;
        }
        }
    }

    void respond(uint64_t id, HttpResponse& res, bool keepAlive)
    {
        Conn& c = conns.at(id);
        // A stream always keeps the connection open, overriding the request's keep-alive.
        c.closeAfter = !keepAlive;
        std::string& o = c.out;
        o.clear();
        o += "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
        o += "Content-Type: " + res.contentType + "\r\n";
        for (const auto& [k, v] : res.headers)
            o += k + ": " + v + "\r\n";
        if (res.stream_) {
            o += "Transfer-Encoding: chunked\r\n";
            c.stream = res.stream_;
            c.closeAfter = false;
            streamConns.push_back(id);
        } else {
            o += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
        }
        // The close header goes only on answers that will close.
        if (c.closeAfter)
            o += "Connection: close\r\n";
        o += "\r\n";
        if (!res.stream_)
            o += res.body;
        c.outOff = 0;
        c.phase = Phase::Writing;
        // The write deadline covers the head of a stream, too.
        c.deadline = SteadyClock::now() + limits.writeDeadline;
        flush(id);
    }

    // Writes what is due; moves the connection on once an answer is out.
    void flush(uint64_t id)
    {
        // Sends the answer first, then stream chunks in order, advancing offsets on partial sends.
        // On EAGAIN it waits for EPOLLOUT. A stream also keeps EPOLLIN, so a hang-up is noticed.
        Conn& c = conns.at(id);
        while (true) {
            const std::string* piece = nullptr;
            size_t off = 0;
            if (c.outOff < c.out.size()) {
                piece = &c.out;
                off = c.outOff;
            } else if (!c.frames.empty()) {
                piece = c.frames.front().get();
                off = c.frameOff;
            } else {
                break;
            }
            const ssize_t n = ::send(c.fd, piece->data() + off, piece->size() - off, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    // While an answer is written nothing more is read, so a
                    // client that sends but never reads can't pile up bytes.
                    watch(id, c, c.phase == Phase::Streaming ? EPOLLIN | EPOLLOUT : EPOLLOUT);
                    return;
                }
                closeConn(id);
                return;
            }
            c.lastWrite = SteadyClock::now();
            if (piece == &c.out) {
                c.outOff += size_t(n);
            } else if ((c.frameOff += size_t(n)) == piece->size()) {
                c.frameBytes -= piece->size();
                c.frames.pop_front();
                c.frameOff = 0;
            }
        }
        // Everything due has been sent; the next step depends on the phase.
        c.out.clear();
        c.outOff = 0;
        if (c.stream) {
            c.phase = Phase::Streaming;
            watch(id, c, EPOLLIN);
        } else if (c.phase == Phase::Writing && c.closeAfter) {
            // Half-close and read what is still coming for a moment, so the
            // client sees the answer rather than a reset.
            ::shutdown(c.fd, SHUT_WR);
            c.phase = Phase::Draining;
            c.deadline = SteadyClock::now() + milliseconds(1000);
            watch(id, c, EPOLLIN);
        } else if (c.phase == Phase::Writing) {
            c.phase = Phase::Reading;
            c.inBody = c.continueSent = false;
            c.since = SteadyClock::now();
            c.deadline = c.since + limits.headDeadline;
            // Resets the parser for the next request, then advance handles a pipelined request
            // already received.
            c.parser.next();
            watch(id, c, EPOLLIN);
            advance(id);
        }
    }

    // Moves published chunks onto their connections under streamMu.
    void takeFrames()
    {
        std::vector<uint64_t> overflowed;
        {
            std::lock_guard lock(streamMu);
            for (uint64_t id : streamConns) {
                Conn& c = conns.at(id);
                for (auto& f : c.stream->frames) {
                    c.frameBytes += f->size();
                    c.frames.push_back(std::move(f));
                }
                c.stream->frames.clear();
                c.stream->bytes = 0;
                // A client that reads nothing for this long is gone in all but name.
                if (c.stream->overflow || c.frameBytes > limits.maxStreamBacklog)
                    overflowed.push_back(id);
            }
        }
        // Closed only after streamMu is released, because closeConn takes it again through
        // unregisterStream.
        for (uint64_t id : overflowed)
            closeConn(id);
        // A copy, because flush may close a connection and erase it from streamConns.
        const auto ids = streamConns;
        for (uint64_t id : ids) {
            const auto it = conns.find(id);
            // Connections still writing their head are skipped; their chunks go out after the head
            // on EPOLLOUT.
            if (it != conns.end() && it->second.phase == Phase::Streaming && !it->second.frames.empty())
                flush(id);
        }
    }

    // The queue is swapped out, so workers can push while these answers are written.
    void takeDone()
    {
        std::deque<Done> ready;
        {
            std::lock_guard lock(doneMu);
            ready.swap(done);
        }
        for (Done& d : ready) {
            // If the connection closed while its request was handled, a stream the handler opened
            // is unregistered so it does not hold a stream slot.
            if (!conns.count(d.conn)) {
                if (d.response.stream_)
                    unregisterStream(d.response.stream_);
                continue;
            }
            respond(d.conn, d.response, d.keepAlive);
        }
    }

    // Runs about every 100 ms from the loop. Handling has no deadline here, since its length is
    // the handler's.
    void sweep()
    {
        const auto now = SteadyClock::now();
        std::vector<uint64_t> expired;
        for (auto& [id, c] : conns) {
            switch (c.phase) {
            case Phase::Reading:
            case Phase::Writing:
            case Phase::Draining:
                if (now >= c.deadline)
                    expired.push_back(id);
                break;
            case Phase::Streaming:
                // An idle stream gets the keep-alive chunk after keepAliveAfter without a write;
                // its size counts toward the backlog like any chunk.
                if (keepAlive && c.frames.empty() && now - c.lastWrite >= keepAliveAfter) {
                    c.frames.push_back(keepAlive);
                    c.frameBytes += keepAlive->size();
                    c.lastWrite = now;
                }
                break;
            case Phase::Handling:
                break;
            }
        }
        for (uint64_t id : expired) {
            Conn& c = conns.at(id);
            // A head that started but didn't finish in time hears why; an
            // idle keep-alive connection just closes.
            if (c.phase == Phase::Reading && c.parser.started()) {
                HttpResponse res;
                res.status = 408;
                res.body = "The request took too long to arrive.";
                respond(id, res, false);
            } else {
                closeConn(id);
            }
        }
        // Sends the keep-alives just queued; the ids are copied because flush may close
        // connections.
        const auto ids = streamConns;
        for (uint64_t id : ids)
            if (conns.count(id) && !conns.at(id).frames.empty())
                flush(id);
    }

    void loop()
    {
        looping = true;
        epoll_event events[256];
        auto nextSweep = SteadyClock::now();
        while (!stopping) {
            // The 100 ms timeout lets the loop see stopping and run sweep even when no event
            // comes.
            const int n = epoll_wait(epollFd, events, 256, 100);
            for (int i = 0; i < n; ++i) {
                const uint64_t id = events[i].data.u64;
                if (id == kListenId) {
                    acceptAll();
                } else if (id == kWakeId) {
                    uint64_t v;
                    [[maybe_unused]] auto r = ::read(wakeFd, &v, sizeof v);
                    takeDone();
                    takeFrames();
                } else if (conns.count(id)) {
                    const uint32_t e = events[i].events;
                    // Writes come before reads; the second lookup is needed because flush may have
                    // closed the connection.
                    if (e & EPOLLOUT)
                        flush(id);
                    if (conns.count(id) && (e & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                        onReadable(id);
                }
            }
            if (const auto now = SteadyClock::now(); now >= nextSweep) {
                sweep();
                nextSweep = now + milliseconds(100);
            }
        }
        // On stop every connection is closed; ids are gathered first because closeConn erases from
        // conns.
        std::vector<uint64_t> all;
        for (const auto& [id, c] : conns)
            all.push_back(id);
        for (uint64_t id : all)
            closeConn(id);
        looping = false;
    }

    void work()
    {
        while (true) {
            Job job;
            {
                std::unique_lock lock(jobMu);
                // Returns as soon as stopping is set, even with jobs still queued.
                jobCv.wait(lock, [&] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Keep-alive is read from the request before the handler can move it.
            Done d{job.conn, HttpResponse{}, job.request.keepAlive()};
            // Gives the response its server, so openStream can register a stream.
            d.response.server_ = owner;
            if (handler)
                handler(job.request, d.response);
            {
                std::lock_guard lock(doneMu);
                done.push_back(std::move(d));
            }
            wake();
        }
    }
};

// The first frame is queued before registration, so it is sent before anything published later.
// Without a server, or at the stream cap, the response becomes a 503 instead.
void HttpResponse::openStream(Frame first)
{
    auto q = std::make_shared<StreamQueue>();
    const Frame f = chunk(*first);
    q->frames.push_back(f);
    q->bytes = f->size();
    if (!server_ || !server_->d->registerStream(q)) {
        status = 503;
        setContent("Too many event streams are open; close some first.", "text/plain; charset=utf-8");
        return;
    }
    stream_ = std::move(q);
    status = 200;
    contentType = "text/event-stream";
    body.clear();
}

HttpServer::HttpServer(HttpServerLimits limits) : d(std::make_unique<Impl>(this, limits)) {}

HttpServer::~HttpServer()
{
    // stop only signals; the descriptors are closed here afterwards.
    stop();
    for (int fd : {d->listenFd, d->wakeFd, d->epollFd})
        if (fd >= 0)
            ::close(fd);
}

void HttpServer::setHandler(Handler h) { d->handler = std::move(h); }

void HttpServer::setStreamKeepAlive(std::string text, std::chrono::milliseconds after)
{
    // Chunked once here, then shared by every stream that idles.
    d->keepAlive = chunk(text);
    d->keepAliveAfter = after;
}

bool HttpServer::bind(const std::string& host, int port, std::string* error)
{
    // Sets error, when given, and returns false.
    auto failed = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric service plus AI_PASSIVE: an empty host binds every address. Only the first resolved
    // address is tried.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
        return failed("can't resolve " + host);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR only: a port someone already serves must fail to bind,
    // never be shared.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, d->limits.backlog) == 0;
    freeaddrinfo(found);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return failed("can't listen on " + host + ":" + std::to_string(port));
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // Reads back the port, so binding port 0 reports the one the system chose.
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    d->boundPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                                  : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    d->listenFd = fd;

    // Enough descriptors for every connection the caps allow.
    rlimit rl{};
    // Raises the open-file limit to maxConnections + 64. Example: a cap of 1000 wants 1064; with a
    // hard limit of 512 the cap drops to 448, and to 64 when the limit is 128 or lower.
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < d->limits.maxConnections + 64) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, d->limits.maxConnections + 64);
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
        if (rl.rlim_cur < d->limits.maxConnections + 64)
            d->limits.maxConnections = rl.rlim_cur > 128 ? size_t(rl.rlim_cur) - 64 : 64;
    }

    // Created only after listening succeeds, and registered under the reserved tags.
    d->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->epollFd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kListenId;
    epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->listenFd, &ev);
    ev.data.u64 = kWakeId;
    epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &ev);
    return true;
}

int HttpServer::port() const { return d->boundPort; }

void HttpServer::run()
{
    // Requires a successful bind and no earlier stop.
    if (d->listenFd < 0 || d->stopping)
        return;
    for (int i = 0; i < d->limits.workers; ++i)
        d->workers.emplace_back([this] { d->work(); });
    // The loop runs on the caller's thread and returns once stopping is set.
    d->loop();
    {
        // stopping is set under jobMu, so a worker between its check and its wait can't miss the
        // notify.
        std::lock_guard lock(d->jobMu);
        d->stopping = true;
    }
    d->jobCv.notify_all();
    for (auto& t : d->workers)
        t.join();
    d->workers.clear();
}

bool HttpServer::running() const { return d->looping; }

// Callable from any thread: workers are woken through the condition variable, and the loop through
// the eventfd, or within 100 ms without it.
void HttpServer::stop()
{
    {
        std::lock_guard lock(d->jobMu);
        d->stopping = true;
    }
    d->jobCv.notify_all();
    if (d->wakeFd >= 0)
        d->wake();
}

void HttpServer::publish(const Frame& frame) { d->publish(frame); }

// Open connections and registered streams; the stream count is read under streamMu.
HttpServer::Counts HttpServer::counts() const
{
    std::lock_guard lock(d->streamMu);
    return Counts{d->connCount.load(), d->streams.size()};
}

} // namespace cleat
