/*
 * Starts the cleat program as a `serve` child with its own home, HOME and cache folders, and gives
 * tests HTTP helpers and a reader for its event stream. CleatProcess builds the child's
 * environment, picks a port, launches the child and polls api/status until it answers 200. Its get
 * and post send the token from local.token as the X-Cleat header unless other headers are passed.
 * EventStream reads api/events on its own thread, parses the stream into named events under a
 * mutex and wakes waiters through a condition variable. An EventStream must be made after start(),
 * since it takes the host and port when it is constructed.
 */
#pragma once

// Runs the real cleat program in a private home for tests, and talks to it over
// HTTP with the home's token. Header-only so every cleat test can include it.
//
//   cleattest::CleatProcess cleat;
//   QVERIFY2(cleat.start({"--scenario", file}), cleat.output().constData());
//   auto r = cleat.postJson("/api/act", {{"action", "stop"}, {"agent", "a1"}});
//   cleattest::EventStream events(cleat);
//   QVERIFY(events.waitFor([](auto& evs) { return !evs.empty(); }));

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef HALYARD_CLEAT_BIN
#error "HALYARD_CLEAT_BIN must name the built cleat program"
#endif

namespace cleattest {

// HALYARD_CLEAT_BIN is a string literal given by the build; without it the header refuses to
// compile.
inline QString cleatBin() { return QStringLiteral(HALYARD_CLEAT_BIN); }

// A port that was free a moment ago.
inline quint16 freePort()
{
    QTcpServer s;
    // Port 0 makes the system pick a free loopback port; the listener closes when s leaves scope,
    // so the port is only reported, not held, and the child must bind it afterwards.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Flattened HTTP result. status stays 0 when the client got no answer at all, such as a refused
// connection or a timeout, so tests can tell that apart from any real HTTP status.
struct Response {
    int status = 0; // 0: no HTTP answer
    std::string body;
    std::string contentType;

    // A body that is not a JSON object (an array, invalid text or an empty body) yields an empty
    // object.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    QJsonValue jsonValue() const
    {
        const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(body));
        // Arrays are kept as arrays; anything else, including text that does not parse, comes back
        // through object(), which is empty when the document holds no object.
        return d.isArray() ? QJsonValue(d.array()) : QJsonValue(d.object());
    }
    QString text() const { return QString::fromStdString(body); }
};

struct CliRun {
    // Stays -1 when the run timed out or did not exit normally.
    int exitCode = -1;
    QByteArray output; // stdout and stderr together
};

class CleatProcess {
public:
    // With an empty home a temporary one is made and removed afterwards.
    explicit CleatProcess(const QString& home = {})
    {
        // A home given by the caller is used as is and never removed; only the temporary tree
        // owned by tmp_ is deleted.
        if (home.isEmpty()) {
            tmp_ = std::make_unique<QTemporaryDir>();
            home_ = tmp_->path() + QStringLiteral("/home");
        } else {
            home_ = home;
        }
        QDir().mkpath(home_);
        // HOME and the caches folder stay inside the temporary tree, so nothing
        // of the real user's (~/.ssh/config, screenshots) leaks into a test.
        const QString root = tmp_ ? tmp_->path() : home_;
        userHome_ = root + QStringLiteral("/user");
        cacheHome_ = root + QStringLiteral("/cache");
        QDir().mkpath(userHome_);
        QDir().mkpath(cacheHome_);
    }
    // Stopping in the destructor means a failing test does not leave the child running.
    ~CleatProcess() { stop(); }
    CleatProcess(const CleatProcess&) = delete;
    CleatProcess& operator=(const CleatProcess&) = delete;

    QString home() const { return home_; }
    QString homeFile(const QString& name) const { return home_ + QLatin1Char('/') + name; }
    QString userHome() const { return userHome_; }     // $HOME of the child
    QString cacheHome() const { return cacheHome_; }   // $XDG_CACHE_HOME of the child
    // Derived from the XDG_CACHE_HOME handed to the child; this only builds the path and does not
    // create the folder.
    QString shotsDir() const { return cacheHome_ + QStringLiteral("/cleat/shots"); }
    quint16 port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }

    // The environment every child gets; tests may add to it before start().
    QProcessEnvironment env() const
    {
        // Starts from the test's own environment, so anything not overridden is inherited. The
        // three home variables are set next and the extraEnv_ entries are inserted last, so setEnv
        // can override even CLEAT_HOME or HOME.
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("CLEAT_HOME"), home_);
        e.insert(QStringLiteral("HOME"), userHome_);
        e.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome_);
        const auto extra = extraEnv_.keys();
        for (const QString& k : extra)
            e.insert(k, extraEnv_.value(k));
        return e;
    }
    // Takes effect only for children started afterwards, because env() is read anew by each
    // start() and runCli().
    void setEnv(const QString& key, const QString& value) { extraEnv_.insert(key, value); }
#ifdef CLEAT_TEST_FAKES
    // Our stand-ins for programs of the machine (a running Tailscale) come
    // first on the children's PATH.
    void useFakePrograms()
    {
        // CLEAT_TEST_FAKES is a folder path literal from the build, joined to ':' at compile time.
        // The current PATH is read when this is called, so a later setEnv of PATH replaces this
        // value.
        setEnv(QStringLiteral("PATH"), QStringLiteral(CLEAT_TEST_FAKES ":") + qEnvironmentVariable("PATH"));
    }
#endif

    // `cleat serve` + args (+ "--addr 127.0.0.1:<free port>" unless given), then
    // waits until api/status answers 200 with the home's token.
    bool start(const QStringList& args = {QStringLiteral("--demo")}, int timeoutMs = 15000)
    {
        // Any earlier child is stopped first, so start() can be called again to restart the
        // server, possibly on a new port.
        stop();
        QStringList full{QStringLiteral("serve")};
        full += args;
        // Only the exact argument --addr is looked for; when it is present, no address is added.
        const int addrAt = args.indexOf(QStringLiteral("--addr"));
        if (addrAt < 0) {
            port_ = freePort();
            full << QStringLiteral("--addr") << QStringLiteral("127.0.0.1:%1").arg(port_);
        } else {
            port_ = quint16(args.value(addrAt + 1).section(QLatin1Char(':'), -1).toUInt());
        }
        output_.clear();
        proc_ = std::make_unique<QProcess>();
        // With merged channels, output() also holds what the child wrote to stderr.
        proc_->setProcessChannelMode(QProcess::MergedChannels);
        proc_->setProcessEnvironment(env());
        proc_->start(cleatBin(), full);
        // Fails when the program cannot be launched within 5 s.
        if (!proc_->waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            // Output is collected on each pass, so output() can show what the child printed even
            // when start() fails.
            drain();
            if (proc_->state() != QProcess::Running)
                return false;
            // The token file has to exist before a request is sent; success needs both the
            // listener and a 200 for the token it sends.
            if (!token().empty() && get("/api/status").status == 200)
                return true;
            // Polls every 20 ms until timeoutMs runs out.
            QThread::msleep(20);
        }
        return false;
    }

    // SIGTERM, then waits; returns the exit code (-1 when it had to be killed or never ran).
    int stop()
    {
        if (!proc_)
            return -1;
        int code = -1;
        if (proc_->state() != QProcess::NotRunning) {
            // terminate() sends SIGTERM. A child that exits within 5 s reports its own exit code;
            // one that has to be killed reports -1.
            proc_->terminate();
            if (!proc_->waitForFinished(5000)) {
                proc_->kill();
                proc_->waitForFinished(2000);
            } else if (proc_->exitStatus() == QProcess::NormalExit) {
                code = proc_->exitCode();
            }
        } else if (proc_->exitStatus() == QProcess::NormalExit) {
            code = proc_->exitCode();
        }
        // Collects the last output into output_ before proc_ is released, so output() still shows
        // it after stop().
        drain();
        proc_.reset();
        return code;
    }

    bool running() const { return proc_ && proc_->state() == QProcess::Running; }
    // 0 when there is no child.
    qint64 pid() const { return proc_ ? proc_->processId() : 0; }

    // Everything the server printed so far.
    QByteArray output()
    {
        drain();
        return output_;
    }

    std::string token() const
    {
        // Read fresh on each call, so a token rewritten by the child is picked up. A missing file
        // gives an empty string and so an empty X-Cleat header.
        QFile f(homeFile(QStringLiteral("local.token")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll().trimmed().toStdString();
    }

    httplib::Headers authHeaders() const { return {{"X-Cleat", token()}}; }

    Response get(const std::string& path, const httplib::Headers& headers) const
    {
        // A new client on each call, so no connection is kept between requests; replies may take
        // up to 10 s.
        httplib::Client c(host(), port_);
        c.set_read_timeout(10, 0);
        return wrap(c.Get(path.c_str(), headers));
    }
    // Tests that check how requests are refused pass their own headers, such as an empty set, to
    // the overload above.
    Response get(const std::string& path) const { return get(path, authHeaders()); }

    Response post(const std::string& path, const std::string& body, const httplib::Headers& headers) const
    {
        httplib::Client c(host(), port_);
        c.set_read_timeout(10, 0);
        return wrap(c.Post(path.c_str(), headers, body, "application/json"));
    }
    Response post(const std::string& path, const std::string& body) const
    {
        return post(path, body, authHeaders());
    }
    Response postJson(const std::string& path, const QJsonObject& body) const
    {
        // Sent as compact JSON, with the content type set by post().
        return post(path, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString());
    }

    // Runs the command line (any verb) with the same home and environment.
    CliRun runCli(const QStringList& args, int timeoutMs = 20000) const
    {
        // A separate process on each call; proc_ and output_ are not touched.
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setProcessEnvironment(env());
        p.start(cleatBin(), args);
        CliRun r;
        // On timeout the run is killed and only its output is returned, with exitCode left at -1.
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(2000);
            r.output = p.readAll();
            return r;
        }
        r.output = p.readAll();
        // A crash or signal gives -1 instead of the code.
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    }

private:
    // A failed httplib::Result, with no connection or a timeout, leaves status 0 and body and
    // contentType empty.
    static Response wrap(const httplib::Result& res)
    {
        Response r;
        if (res) {
            r.status = res->status;
            r.body = res->body;
            r.contentType = res->get_header_value("Content-Type");
        }
        return r;
    }

    // Appends what QProcess has buffered so far. start(), stop() and output() all call it, so
    // nothing printed is lost when proc_ is reset.
    void drain()
    {
        if (proc_)
            output_ += proc_->readAll();
    }

    // Null when the caller gave a home.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<QProcess> proc_;
    QString home_, userHome_, cacheHome_;
    QMap<QString, QString> extraEnv_;
    QByteArray output_;
    // 0 until start() picks a port or reads one from --addr.
    quint16 port_ = 0;
};

// Follows api/events in a background thread and keeps every event it reads.
class EventStream {
public:
    struct Event {
        // Empty for events sent without an event: line.
        std::string name;
        std::string data;
    };
    using Events = std::vector<Event>;

    explicit EventStream(const CleatProcess& cleat, const httplib::Headers& headers)
        : client_(cleat.host(), cleat.port())
    {
        // The stream ends on its own when the server sends nothing, not even comment lines, for 30
        // s.
        client_.set_read_timeout(30, 0);
        // The thread starts at once; headers are captured by value, so the caller's set need not
        // outlive the constructor.
        thread_ = std::thread([this, headers] { run(headers); });
    }
    explicit EventStream(const CleatProcess& cleat) : EventStream(cleat, cleat.authHeaders()) {}
    ~EventStream() { close(); }

    void close()
    {
        // stopping_ makes the content receiver refuse the next chunk, and client_.stop() breaks a
        // blocked read; the join then waits for run() to set ended_. A second call finds the
        // thread already joined.
        stopping_ = true;
        client_.stop();
        if (thread_.joinable())
            thread_.join();
    }

    Events events() const
    {
        std::lock_guard lock(mu_);
        // Returns a copy taken under the lock, so callers can read it while the thread keeps
        // appending.
        return events_;
    }
    // 0 until the response head arrives, then the HTTP status of api/events.
    int status() const { return status_; }
    // Number of comment lines (lines starting with ':') seen so far.
    int comments() const { return comments_; }
    // True once the request to api/events has finished, for any reason.
    bool ended() const { return ended_; }

    // Waits until pred(events) holds; false after timeoutMs.
    bool waitFor(const std::function<bool(const Events&)>& pred, int timeoutMs = 5000) const
    {
        std::unique_lock lock(mu_);
        // Waiting stops early when the stream ends, so a closed stream does not use up the whole
        // timeout. pred is checked again, so a stream that ended without a match gives false. pred
        // runs with mu_ held, so it must not call events() or count(), which lock mu_ too.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(events_) || ended_; })
            && pred(events_);
    }
    // The n-th (0-based) event of that name, once it has arrived.
    std::optional<Event> waitForNth(const std::string& name, size_t n, int timeoutMs = 5000) const
    {
        // found is set from inside the predicate, which runs under the lock each time the thread
        // wakes it.
        std::optional<Event> found;
        waitFor(
            [&](const Events& evs) {
                size_t seen = 0;
                for (const auto& e : evs)
                    if (e.name == name && seen++ == n) {
                        found = e;
                        return true;
                    }
                return false;
            },
            timeoutMs);
        return found;
    }
    size_t count(const std::string& name) const
    {
        std::lock_guard lock(mu_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.name == name;
        return n;
    }

private:
    void run(const httplib::Headers& headers)
    {
        httplib::Headers h = headers;
        // Added to a copy, so the caller's headers stay as they were.
        h.emplace("Accept", "text/event-stream");
        client_.Get(
            "/api/events", h,
            [this](const httplib::Response& r) {
                // A head other than 200 makes this return false, which ends the request without
                // reading a body; ended_ is set soon after.
                status_ = r.status;
                return r.status == 200;
            },
            [this](const char* data, size_t len) {
                feed(std::string(data, len));
                // Each chunk is parsed before stopping_ is checked, so a chunk that arrives during
                // close() is still kept.
                return !stopping_.load();
            });
        // Set under the lock and announced, so waitFor wakes up and returns whatever has arrived.
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }

    // Lines end at LF; an event is complete at its blank line.
    void feed(const std::string& chunk)
    {
        // Chunks may split lines anywhere; an unfinished last line stays in buf_ until later
        // chunks complete it.
        std::lock_guard lock(mu_);
        buf_ += chunk;
        size_t nl;
        while ((nl = buf_.find('\n')) != std::string::npos) {
            std::string line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            // Lines ending in CRLF are accepted by dropping the CR.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty()) {
                // A blank line with nothing pending, for example one right after a comment, adds
                // no event.
                if (!pending_.name.empty() || !pending_.data.empty())
                    events_.push_back(pending_);
                pending_ = {};
            } else if (line[0] == ':') {
                ++comments_;
            } else if (line.rfind("event:", 0) == 0) {
                // Trimmed of blanks; a later event: line before the blank line replaces the name.
                pending_.name = trim(line.substr(6));
            } else if (line.rfind("data:", 0) == 0) {
                // Several data: lines are joined with nothing between them: 'data: {"a"' followed
                // by 'data: :1}' gives {"a":1}. Other fields, such as id: or retry:, are ignored.
                pending_.data += trim(line.substr(5));
            }
        }
        // Announced after every chunk, even when no event completed; waiters just test their
        // predicate again.
        cv_.notify_all();
    }

    static std::string trim(std::string s)
    {
        const auto b = s.find_first_not_of(" \t");
        const auto e = s.find_last_not_of(" \t");
        // An empty or all-blank string gives an empty string.
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    }

    httplib::Client client_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> status_{0};
    std::atomic<int> comments_{0};
    // ended_, events_, pending_ and buf_ are guarded by mu_; status_, comments_ and stopping_ are
    // atomics read without it.
    bool ended_ = false;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    Events events_;
    Event pending_;
    std::string buf_;
};

} // namespace cleattest
