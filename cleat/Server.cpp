/*
 * Serves the connector's local HTTP API. Every request must carry the token in X-Cleat, and is
 * then sent to a handler looked up by method and path, which routes() registers in Impl's
 * constructor. Mesh changes reach clients as server-sent "view" events, sent at most once per
 * coalescing interval and dropped when equal to the last one. Actions are answered at once with a
 * request id, and their outcome is broadcast later as a "receipt" event through a private
 * scheduler thread. Other handlers serve home-folder files, the scenario's extras, pairing,
 * invitations and ssh installs, and Server::stop shuts the ssh jobs, the scheduler and the HTTP
 * server, in that order, once.
 */
#include "Server.h"

#include "connector/ConnectorClient.h"
#include "connector/JsonText.h"

#include "Home.h"
#include "HttpServer.h"
#include "MeshFiles.h"
#include "PeerUser.h"
#include "RelayBroker.h"
#include "RequestBody.h"
#include "Router.h"
#include "Spawn.h"
#include "SshInstall.h"
#include "pairing/SshHost.h"
#include "ViewEncoder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace cleat {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs small tasks at given times on one thread of its own.
class Scheduler {
public:
    // The worker thread starts here and is joined in stop(), which the destructor also calls, so a
    // Scheduler never outlives its thread.
    Scheduler() { thread_ = std::thread([this] { loop(); }); }
    ~Scheduler() { stop(); }

    // Tasks due at the same time run in the order they were added, since a multimap puts an equal
    // key after those already present. Once stop() has begun, new tasks are dropped without
    // running.
    void at(SteadyClock::time_point when, std::function<void()> fn)
    {
        std::lock_guard lock(mu_);
        if (stopping_)
            return;
        tasks_.emplace(when, std::move(fn));
        // Wakes the loop so a task earlier than the one it is waiting for is not held back until
        // the old deadline.
        cv_.notify_all();
    }
    void after(milliseconds delay, std::function<void()> fn) { at(SteadyClock::now() + delay, std::move(fn)); }

    // Tasks still pending when stop() is called never run; one already running is waited for by
    // the join. A second call skips the join because the thread is no longer joinable.
    void stop()
    {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Each pass either sleeps until work arrives or the earliest deadline comes, or takes the
    // earliest due task out of the map. Waking early only re-checks, which also covers spurious
    // wakeups.
    void loop()
    {
        std::unique_lock lock(mu_);
        while (!stopping_) {
            if (tasks_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto first = tasks_.begin();
            if (first->first > SteadyClock::now()) {
                cv_.wait_until(lock, first->first);
                continue;
            }
            auto fn = std::move(first->second);
            tasks_.erase(first);
            // The task runs without the lock, so it may schedule further tasks through at()
            // without deadlocking. The map may change meanwhile, which is why the earliest task is
            // looked up afresh on the next pass.
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    // Ordered by due time, so begin() is always the next task to run.
    std::multimap<SteadyClock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// One finished event, written as is to every stream that gets it.
Frame makeFrame(const char* event, const QByteArray& json)
{
    // The extra 32 bytes cover "event: ", the short event names used here and the separators, so
    // one allocation usually suffices. A data line cannot hold a newline, so the json passed in
    // must be on one line.
    auto f = std::make_shared<std::string>();
    f->reserve(size_t(json.size()) + 32);
    f->append("event: ").append(event).append("\ndata: ").append(json.constData(), size_t(json.size())).append("\n\n");
    return f;
}

bool sameToken(const std::string& given, const std::string& token)
{
    // Constant time in the token's content; only the length can show.
    const size_t n = std::max(given.size(), token.size());
    // A length mismatch alone makes diff non-zero, and the shorter string is padded with zeros so
    // the loop always runs the longer length. Example: given "ab" and token "abc", diff starts at
    // 1, so the answer is false although both leading bytes match.
    unsigned diff = given.size() != token.size();
    for (size_t i = 0; i < n; ++i)
        diff |= unsigned(i < given.size() ? uint8_t(given[i]) : 0) ^ unsigned(i < token.size() ? uint8_t(token[i]) : 0);
    // An empty configured token never matches, not even an empty header.
    return diff == 0 && !token.empty();
}

// Answers carry no half of a surrogate pair, whatever a screen or log held.
std::string compact(const QJsonDocument& d)
{
    std::string json = d.toJson(QJsonDocument::Compact).toStdString();
    // Works in place on the buffer; the string keeps its length.
    halyard::jsontext::replaceLoneSurrogates(json.data(), json.size());
    return json;
}
std::string compact(const QJsonObject& o) { return compact(QJsonDocument(o)); }
std::string compact(const QJsonArray& a) { return compact(QJsonDocument(a)); }

void sendJson(HttpResponse& res, const QJsonObject& o, int status = 200)
{
    // Status defaults to 200 for the many handlers that only report success.
    res.status = status;
    res.setContent(compact(o), "application/json");
}

void sendText(HttpResponse& res, int status, const QString& text)
{
    res.status = status;
    res.setContent(text.toStdString(), "text/plain; charset=utf-8");
}

using Body = RequestBody;

bool badRequest(HttpResponse& res, const Body& b)
{
    // Returns true when it has already answered 400 with the body's error, so callers read all
    // their fields first, check once, and return at once on true.
    if (b.ok())
        return false;
    sendText(res, 400, b.error());
    return true;
}

QString shotsDir() { return halyard::ConnectorClient::screenshotsPath(); }

// Only a regular file that really lies inside the screenshots folder, after
// every "..", and symlink is resolved, may be handed to an agent.
bool screenshotAllowed(const QString& path)
{
    // Relative paths are refused before resolving, so the answer never depends on the working
    // directory.
    if (!QDir::isAbsolutePath(path))
        return false;
    // canonicalFilePath is empty for a path that doesn't exist, which the next check turns into a
    // refusal.
    const QString dir = QFileInfo(shotsDir()).canonicalFilePath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (dir.isEmpty() || file.isEmpty())
        return false;
    // The added slash stops a sibling folder whose name merely begins the same way, such as
    // "shots2" beside "shots", and also rejects the folder itself.
    return file.startsWith(dir + QLatin1Char('/')) && QFileInfo(file).isFile();
}

QString randomHex(int bytes)
{
    // Each byte gives two hex digits: randomHex(4) yields 8 characters and randomHex(16) yields
    // 32, all from the system generator.
    QByteArray raw(bytes, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// ok, when asked for, is true only if the file opened, parsed without error and holds an object.
// In every other case the returned object is empty, so callers that pass no flag treat missing and
// broken files alike.
QJsonObject readJsonObject(const QString& path, bool* ok = nullptr)
{
    QFile f(path);
    QJsonParseError pe{};
    QJsonDocument doc;
    if (f.open(QIODevice::ReadOnly))
        doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (ok)
        *ok = f.isOpen() && pe.error == QJsonParseError::NoError && doc.isObject();
    return doc.object();
}

// `Host` names of an ssh config, without patterns.
QStringList sshHosts(const QString& configPath)
{
    QFile f(configPath);
    QStringList hosts;
    // A missing or unreadable config gives an empty list rather than an error.
    if (!f.open(QIODevice::ReadOnly))
        return hosts;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Matches "Host web", "host=web" and "HOST = web", but not "HostName x", since "host" must
        // be followed by whitespace or "=".
        static const QRegularExpression head(QStringLiteral("^host(\\s*=\\s*|\\s+)(.*)$"),
                                             QRegularExpression::CaseInsensitiveOption);
        const auto m = head.match(line);
        if (!m.hasMatch())
            continue;
        // A word is a quoted run or a run of non-space characters. For `Host web "my box" *.corp`
        // this yields web and my box, while *.corp is skipped below as a pattern.
        static const QRegularExpression words(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
        for (auto it = words.globalMatch(m.captured(2)); it.hasNext();) {
            const auto w = it.next();
            const QString name = w.captured(1).isEmpty() ? w.captured(2) : w.captured(1);
            // Names with *, ? or ! are patterns and are skipped; repeats are dropped, so the list
            // keeps first-seen order.
            if (name.isEmpty() || name.contains(QRegularExpression(QStringLiteral("[*?!]"))) || hosts.contains(name))
                continue;
            hosts << name;
        }
    }
    return hosts;
}

QJsonArray defaultIntegrations()
{
    // Used only when the scenario lists no integrations; each of the four kinds is marked
    // available.
    QJsonArray a;
    const std::pair<const char*, const char*> kinds[] = {
        {"claude", "Claude Code"}, {"codex", "Codex"}, {"opencode", "OpenCode"}, {"grok", "Grok"}};
    for (const auto& [kind, name] : kinds)
        a << QJsonObject{{"kind", kind}, {"name", name}, {"available", true}};
    return a;
}

} // namespace

// Holds all of Server's state. The locks below guard what request handlers and the scheduler
// thread share: startMu the started set, viewMu the throttle, publishMu the encoder and last
// frame, extrasMu the scenario's extras.
struct Server::Impl {
    ServeConfig cfg;
    MeshSource& mesh;
    std::string token;
    HttpServer svr;
    // Filled by routes() in the constructor and only read afterwards, so lookups take no lock.
    std::map<std::pair<std::string, std::string>, std::function<void(const HttpRequest&, HttpResponse&)>> handlers;
    Scheduler sched;
    std::atomic<bool> stopping{false};
    // Numbers request ids; atomic so two requests accepted at once still get different numbers.
    std::atomic<quint64> requests{0};
    // Cap on the ids kept in started; see actCapped.
    static constexpr int kMaxStartedAgents = 64;
    std::mutex startMu;
    QSet<QString> started; // agents started through this server, maybe gone since
    // 0 until bind() is tried, then the port the HTTP server reports, or -1 after a failed bind.
    int boundPort = 0;

    // The coalescer: at most one view per coalescing interval.
    std::mutex viewMu;
    // True from scheduling a view until broadcastView starts, so at most one view is pending at a
    // time.
    bool viewScheduled = false;
    // When the last view went out; the default lies far in the past, so the first change is sent
    // at once.
    SteadyClock::time_point lastSent{};

    // Building and sending views; also orders a new stream's first view
    // against the views broadcast around it.
    std::mutex publishMu;
    ViewEncoder encoder;
    // The last frame published; each new frame is compared with it so an unchanged view isn't sent
    // again.
    Frame lastFrame;

    // What the scenario says about the things around the mesh; some of it changes.
    std::mutex extrasMu;
    QJsonObject usage;
    QJsonArray tools;
    QJsonArray integrations;
    QJsonObject webapp;
    QJsonObject relay;

    Impl(const ServeConfig& c, MeshSource& m, const Scenario& s, const std::string& t)
        : cfg(c)
        , mesh(m)
        , token(t)
        , usage(s.usage)
        , tools(s.tools)
        , integrations(s.integrations.isEmpty() ? defaultIntegrations() : s.integrations)
        , webapp(s.webapp)
        , relay(s.relay)
    {
        // Guarantees clients always find an array under "groups", even when the scenario gave
        // none.
        if (!usage.contains(QLatin1String("groups")))
            usage.insert(QLatin1String("groups"), QJsonArray());
        // Runs last, once every member its handlers capture is built, and before the server can be
        // bound.
        routes();
    }

    // --- events ---

    // Call with publishMu held.
    Frame viewFrame()
    {
        halyard::MeshView v = mesh.view();
        // integrations.json is read on every view, so installing the hooks shows up in the next
        // view sent.
        v.claudeHooks = integrationInstalled(QStringLiteral("claude"));
        return makeFrame("view", encoder.encode(v));
    }

    // A leading-edge throttle: a change goes out at once when the last view
    // left at least one interval ago, otherwise at the end of that interval,
    // together with whatever else changed meanwhile.
    void meshChanged()
    {
        std::lock_guard lock(viewMu);
        if (viewScheduled || stopping)
            return;
        viewScheduled = true;
        // Example with coalesceMs = 250: a view left at t = 0, a change at t = 100 is due at
        // max(100, 250) = 250; further changes before then return above because viewScheduled is
        // set. A change at t = 1000 is due at once.
        const auto due = std::max(SteadyClock::now(), lastSent + milliseconds(cfg.coalesceMs));
        // The view is built on the scheduler thread; while stopping, nothing new is scheduled.
        sched.at(due, [this] { broadcastView(); });
    }

    void broadcastView()
    {
        SteadyClock::time_point before;
        {
            // Cleared before reading the mesh, so a change made meanwhile schedules another view.
            std::lock_guard lock(viewMu);
            viewScheduled = false;
            // lastSent moves to now before the view is built; the old value is kept in case
            // nothing goes out.
            before = std::exchange(lastSent, SteadyClock::now());
        }
        bool sent = false;
        {
            std::lock_guard lock(publishMu);
            Frame frame = viewFrame();
            // Comparing content, not pointers, drops a view equal to the last one; the very first
            // view always goes out.
            if (!lastFrame || *frame != *lastFrame) {
                lastFrame = frame;
                svr.publish(frame);
                sent = true;
            }
        }
        if (!sent) {
            // Nothing went out, so nothing needs to hold back the next change.
            std::lock_guard lock(viewMu);
            // Restores the old time so an unchanged view doesn't start a new interval. It is
            // skipped when another view was scheduled meanwhile, because that view's due time
            // already counted from the new lastSent.
            if (!viewScheduled)
                lastSent = before;
        }
    }

    // Answers {"req": id} now and sends the receipt after the configured delay.
    void accept(HttpResponse& res, const ActOutcome& out)
    {
        // run executes inside acceptLater before it returns, so the outcome taken by reference is
        // still alive when it is used.
        acceptLater(res, [&out](const auto& done) { done(out); });
    }

    // The same for an outcome that may come later (from another machine); its
    // receipt goes out when it comes, but never before the configured delay.
    void acceptLater(HttpResponse& res, const std::function<void(const std::function<void(const ActOutcome&)>&)>& run)
    {
        // Ids look like "r7-" followed by 8 hex digits: the counter keeps them distinct within
        // this server.
        const QString req = QStringLiteral("r%1-%2").arg(++requests).arg(randomHex(4));
        // The response carries only the id; the outcome reaches the client as a receipt event on
        // its stream, matched by this id.
        sendJson(res, QJsonObject{{"req", req}});
        const auto due = SteadyClock::now() + milliseconds(cfg.receiptDelayMs);
        run([this, req, due](const ActOutcome& out) {
            // After stop begins, outcomes that come late are dropped instead of being scheduled.
            if (stopping)
                return;
            halyard::Receipt r{req, out.ok, out.agent, out.text};
            Frame frame = makeFrame("receipt", halyard::encode(r));
            // Example with receiptDelayMs = 300: an outcome ready at 100 ms is published at 300
            // ms, one ready at 500 ms goes out at once. Receipts go to every open stream.
            sched.at(std::max(due, SteadyClock::now()), [this, frame] { svr.publish(frame); });
        });
    }

    // An agent whose screen or transcript this connector can't read: unknown,
    // or shown from another machine of the mesh.
    void notHere(HttpResponse& res, const QString& agent, const char* what) const
    {
        // 409 when the mesh knows the agent on another machine, 404 when it doesn't know it at
        // all.
        if (const auto machine = mesh.machineOf(agent))
            return sendText(res, 409, QStringLiteral("That agent runs on %1; its %2 can be read only there.")
                                          .arg(*machine, QLatin1String(what)));
        sendText(res, 404, QStringLiteral("There's no agent \"%1\".").arg(agent));
    }

    void events(const HttpRequest&, HttpResponse& res)
    {
        // Under publishMu, so no view broadcast meanwhile can come before
        // this stream's first one.
        std::lock_guard lock(publishMu);
        // The stream opens with the current view, so a new client never waits for the next change
        // to see the mesh.
        res.openStream(viewFrame());
        res.headers.emplace_back("Cache-Control", "no-cache");
    }

    // --- home files and relay ---

    bool integrationInstalled(const QString& kind)
    {
        // A missing or broken integrations.json counts as not installed.
        return readJsonObject(homePath(QStringLiteral("integrations.json"))).value(kind).toBool(false);
    }

    // mesh.json when the home has one, else the scenario's relay.
    struct Relay {
        bool found = false;
        bool fromFile = false;
        QJsonObject obj;
        bool localOnly() const
        {
            // A local relay counts as reachable by other devices once it is marked shared.
            return obj.value(QLatin1String("local_relay")).toBool() && !obj.value(QLatin1String("shared")).toBool();
        }
        QString url() const { return obj.value(QLatin1String("relay")).toString(); }
    };
    Relay currentRelay()
    {
        // mesh.json wins whenever it exists, even when broken: then found is false and the
        // scenario's relay is not used.
        Relay r;
        const QString path = homePath(QStringLiteral("mesh.json"));
        if (QFileInfo::exists(path)) {
            bool ok = false;
            r.obj = readJsonObject(path, &ok);
            // Needs a clean parse and a non-empty "relay" URL.
            r.found = ok && !r.url().isEmpty();
            r.fromFile = true;
            return r;
        }
        std::lock_guard lock(extrasMu);
        r.obj = relay;
        r.found = !r.url().isEmpty();
        return r;
    }

    // Refuses pair and invite while no device but this one can reach the relay.
    bool relayRefuses(HttpResponse& res, const Relay& r)
    {
        // 503 when nothing is set up at all, 409 when a relay exists but no other device can reach
        // it.
        if (!r.found) {
            sendText(res, 503, QStringLiteral("Halyard isn't set up on this computer yet. Choose Set up… in Halyard's menu first."));
            return true;
        }
        if (r.localOnly()) {
            sendText(res, 409,
                     QStringLiteral("Your relay only runs on this computer. Share it over Tailscale first."));
            return true;
        }
        return false;
    }

    QJsonObject webappState()
    {
        std::lock_guard lock(extrasMu);
        // "private" defaults to false and "tailscale" to true when the scenario leaves them out.
        const bool priv = webapp.value(QLatin1String("private")).toBool(false);
        QJsonObject o{
            {"private", priv},
            {"private_url", webapp.value(QLatin1String("private_url")).toString()},
            {"public_url", webapp.value(QLatin1String("public_url")).toString()},
            {"tailscale", webapp.value(QLatin1String("tailscale")).toBool(true)},
        };
        // url follows the chosen mode: private_url when private, otherwise public_url.
        o.insert(QLatin1String("url"), priv ? o.value(QLatin1String("private_url")) : o.value(QLatin1String("public_url")));
        // Error texts are passed on only when non-empty, so their absence means no error.
        for (const char* key : {"error", "tailscale_error"})
            if (const QString s = webapp.value(QLatin1String(key)).toString(); !s.isEmpty())
                o.insert(QLatin1String(key), s);
        return o;
    }

    // --- routes ---

    void routes()
    {
        using Request = HttpRequest;
        using Response = HttpResponse;

        // A line starting with ':' is a server-sent-events comment, which clients ignore; it is
        // sent every keepAliveMs to keep idle streams open.
        svr.setStreamKeepAlive(": keep-alive\n\n", milliseconds(cfg.keepAliveMs));
        svr.setHandler([this](const Request& req, Response& res) {
            // Checked before the path lookup, so without a valid token even unknown paths answer
            // 401 and reveal nothing about which paths exist.
            if (!sameToken(req.header("X-Cleat"), token))
                return sendText(res, 401, QStringLiteral("Missing or wrong X-Cleat token."));
            const auto h = handlers.find({req.method, req.path});
            if (h == handlers.end())
                return sendText(res, 404, QStringLiteral("No such path: %1").arg(QString::fromStdString(req.path)));
            h->second(req, res);
        });
        // on("GET") returns a function that registers handlers for that method; registering the
        // same method and path twice keeps the later handler.
        const auto on = [this](const char* method) {
            return [this, method](const char* path, std::function<void(const Request&, Response&)> fn) {
                handlers[{method, path}] = std::move(fn);
            };
        };
        const auto get = on("GET");
        const auto post = on("POST");

        get("/api/status", [](const Request&, Response& res) {
            sendJson(res, QJsonObject{{"ok", true}, {"version", CLEAT_VERSION}});
        });
        get("/api/events", [this](const Request& req, Response& res) { events(req, res); });
        post("/api/act", [this](const Request& req, Response& res) { act(req, res); });
        post("/api/route", [this](const Request& req, Response& res) { route(req, res); });

        post("/api/read", [this](const Request& req, Response& res) {
            Body b(req.body);
            const QString agent = b.str("agent");
            const qint64 lines = b.integer("lines", 0, 100000);
            if (badRequest(res, b))
                return;
            const auto text = mesh.terminal(agent);
            if (!text)
                return notHere(res, agent, "screen");
            sendJson(res, QJsonObject{{"text", text->mid(std::max<qsizetype>(0, text->size() - lines)).join('\n')}});
        });
        post("/api/peek", [this](const Request& req, Response& res) {
            Body b(req.body);
            const QString agent = b.str("agent");
            const qint64 limit = b.integer("limit", 0, 100000);
            if (badRequest(res, b))
                return;
            // The range read above keeps limit well inside int.
            const auto record = mesh.peek(agent, int(limit));
            if (!record)
                return notHere(res, agent, "transcript");
            sendJson(res, *record);
        });

        get("/api/notes", [](const Request&, Response& res) {
            QFile f(homePath(QStringLiteral("notes.md")));
            if (!f.exists())
                return sendJson(res, QJsonObject{{"text", QString()}});
            // Empty notes in place of unreadable ones would be saved over them.
            const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            // A missing file was answered above; an error here means the file exists but couldn't
            // be read.
            if (f.error() != QFileDevice::NoError)
                return sendText(res, 500, QStringLiteral("Couldn't read the notes in %1: %2.").arg(f.fileName(), f.errorString()));
            sendJson(res, QJsonObject{{"text", QString::fromUtf8(bytes)}});
        });
        post("/api/notes", [](const Request& req, Response& res) {
            Body b(req.body);
            const QString text = b.str("text", true, kMaxNotesChars);
            if (badRequest(res, b))
                return;
            QString error;
            // Written atomically, so a failed save leaves the old notes whole.
            if (!writeFileAtomic(homePath(QStringLiteral("notes.md")), text.toUtf8(), &error))
                return sendText(res, 500, QStringLiteral("Couldn't save the notes: %1").arg(error));
            sendJson(res, QJsonObject{{"ok", true}});
        });

        get("/api/usage", [this](const Request&, Response& res) {
            std::lock_guard lock(extrasMu);
            sendJson(res, usage);
        });

        post("/api/hook", [this](const Request& req, Response& res) {
            // The token proves the right to speak; the socket's owner that it is this user's program.
            const auto peer = loopbackPeerUid(req.remotePort, req.localPort);
            // A peer whose owner can't be found is refused just like another user's program.
            if (!peer || *peer != ::getuid())
                return sendText(res, 403, QStringLiteral("Hook events are taken only from this user's programs."));
            // The body goes to the mesh raw; this handler doesn't parse it.
            const ActOutcome out = mesh.hook(QByteArray::fromStdString(req.body));
            if (!out.ok)
                return sendText(res, 400, out.text);
            sendJson(res, QJsonObject{{"ok", true}, {"text", out.text}});
        });

        get("/api/tools", [this](const Request& req, Response& res) {
            // A mesh with its own tool list wins; otherwise the scenario's list is answered.
            if (const auto own = mesh.tools(req.param("refresh") == "1"))
                return sendJson(res, QJsonObject{{"tools", *own}});
            std::lock_guard lock(extrasMu);
            if (req.param("refresh") == "1") {
                // A fresh check finds any install that was running has ended.
                for (auto t : tools) {
                    QJsonObject o = t.toObject();
                    o.remove(QLatin1String("installing"));
                    t = o;
                }
            }
            sendJson(res, QJsonObject{{"tools", tools}});
        });
        post("/api/tools/update", [this](const Request& req, Response& res) { tool(req, res, false); });
        post("/api/tools/install", [this](const Request& req, Response& res) { tool(req, res, true); });

        get("/api/integration", [this](const Request&, Response& res) {
            const QJsonObject installed = readJsonObject(homePath(QStringLiteral("integrations.json")));
            QJsonArray list;
            {
                std::lock_guard lock(extrasMu);
                for (const QJsonValue& v : integrations) {
                    QJsonObject o = v.toObject();
                    // "available" defaults to true; "installed" comes from integrations.json,
                    // looked up by the entry's kind.
                    o.insert(QLatin1String("available"), o.value(QLatin1String("available")).toBool(true));
                    o.insert(QLatin1String("installed"), installed.value(o.value(QLatin1String("kind")).toString()).toBool(false));
                    list << o;
                }
            }
            // claude_hooks repeats the installed flag of the claude kind, which views also carry.
            sendJson(res, QJsonObject{{"claude_hooks", installed.value(QLatin1String("claude")).toBool(false)},
                                      {"integrations", list}});
        });

        get("/api/webapp", [this](const Request&, Response& res) { sendJson(res, webappState()); });
        post("/api/webapp", [this](const Request& req, Response& res) {
            Body b(req.body);
            const bool priv = b.boolean("private");
            if (badRequest(res, b))
                return;
            {
                std::lock_guard lock(extrasMu);
                // Turning private on is refused unless Tailscale runs and a private address is
                // known; turning it off is always allowed.
                if (priv && !webapp.value(QLatin1String("tailscale")).toBool(true)) {
                    const QString why = webapp.value(QLatin1String("tailscale_error")).toString();
                    return sendText(res, 409, why.isEmpty()
                                                  ? QStringLiteral("Private sharing needs Tailscale running on this computer.")
                                                  : why);
                }
                if (priv && webapp.value(QLatin1String("private_url")).toString().isEmpty())
                    return sendText(res, 409, QStringLiteral("This computer has no tailnet address for the browser app yet."));
                // Only the private flag changes. The lock is released before webappState() runs,
                // since it takes extrasMu again and a std::mutex can't be locked twice by one
                // thread.
                webapp.insert(QLatin1String("private"), priv);
            }
            sendJson(res, webappState());
        });

        post("/api/pair", [this](const Request& req, Response& res) {
            Body b(req.body);
            // No field is used, but a malformed body is still refused.
            if (badRequest(res, b))
                return;
            const Relay r = currentRelay();
            if (relayRefuses(res, r))
                return;
            const QString code = randomHex(16);
            QUrl url(QStringLiteral("cleat://pair"));
            // The relay URL and mesh name are percent-encoded so characters such as & or = in them
            // can't split the query; the code is hex already.
            url.setQuery(QStringLiteral("relay=%1&mesh=%2&code=%3")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(r.url())),
                                  QString::fromLatin1(QUrl::toPercentEncoding(r.obj.value(QLatin1String("mesh")).toString())),
                                  code));
            QJsonObject o{{"url", url.toString(QUrl::FullyEncoded)}};
            // The browser link is offered only while the web app has an address in its current
            // mode.
            if (const QString app = webappState().value(QLatin1String("url")).toString(); !app.isEmpty())
                o.insert(QLatin1String("browser_url"), app + QStringLiteral("#pair=") + code);
            sendJson(res, o);
        });

        post("/api/share", [this](const Request& req, Response& res) {
            Body b(req.body);
            if (badRequest(res, b))
                return;
            Relay r = currentRelay();
            if (!r.found)
                return sendText(res, 503, QStringLiteral("Halyard isn't set up on this computer yet. Choose Set up… in Halyard's menu first."));
            // Only a relay on this computer can be shared.
            if (!r.obj.value(QLatin1String("local_relay")).toBool())
                return sendText(res, 409, QStringLiteral("Your relay doesn't run on this computer, so there's nothing to share."));
            const QJsonObject app = webappState();
            // The scenario's relay needs Tailscale running; a relay from mesh.json leaves that
            // check to shareOnTailnet.
            if (!r.fromFile && !app.value(QLatin1String("tailscale")).toBool())
                return sendText(res, 409, app.value(QLatin1String("tailscale_error"))
                                              .toString(QStringLiteral("Sharing needs Tailscale running on this computer.")));
            if (r.fromFile) {
                // The real relay: shared through Tailscale, or an honest no.
                QString why;
                const auto mesh = readMesh(&why);
                const auto url = mesh ? shareOnTailnet(*mesh, &why) : std::nullopt;
                if (!url)
                    return sendText(res, 409, why.left(1).toUpper() + why.mid(1) + QLatin1Char('.'));
                r.obj.insert(QLatin1String("shared"), true);
                r.obj.insert(QLatin1String("shared_url"), *url);
                QString error;
                // The whole mesh.json object is written back with shared and shared_url set, so
                // later pair and invite requests find the relay shared.
                if (!writeFileAtomic(homePath(QStringLiteral("mesh.json")),
                                     QJsonDocument(r.obj).toJson(QJsonDocument::Indented), &error))
                    return sendText(res, 500, QStringLiteral("Couldn't update mesh.json: %1").arg(error));
            } else {
                std::lock_guard lock(extrasMu);
                // For the scenario's relay only the in-memory flag changes, which makes
                // localOnly() false for later requests.
                relay.insert(QLatin1String("shared"), true);
            }
            sendJson(res, QJsonObject{{"ok", true}, {"relay", r.url()}});
        });

        post("/api/invite", [this](const Request& req, Response& res) {
            Body b(req.body);
            if (badRequest(res, b))
                return;
            const Relay r = currentRelay();
            if (relayRefuses(res, r))
                return;
            invite(res, r);
        });

        get("/api/ssh-hosts", [](const Request&, Response& res) {
            // A missing ssh config answers an empty array.
            res.setContent(compact(QJsonArray::fromStringList(sshHosts(QDir::homePath() + QStringLiteral("/.ssh/config")))),
                            "application/json");
        });
        // --- remote machines over ssh ---
        post("/api/ssh-install", [this](const Request& req, Response& res) { sshInstall(req, res); });
        get("/api/ssh-install", [this](const Request& req, Response& res) {
            // The job id comes from the query string; an unknown id answers 404.
            const auto look = sshInstalls.look(QString::fromStdString(req.param("job")));
            if (!look)
                return sendText(res, 404, QStringLiteral("There's no such installation."));
            // Polled by clients that asked to follow: output so far, any error and whether the job
            // has ended.
            sendJson(res, QJsonObject{{"output", look->output}, {"error", look->error}, {"done", look->done}});
        });
        // --- end remote machines over ssh ---
    }

    void act(const HttpRequest& req, HttpResponse& res)
    {
        Body b(req.body);
        ActRequest r;
        r.action = b.str("action");
        const QString& a = r.action;
        // A body already bad when the action was read skips every field read, so the first error
        // is the one reported.
        if (!b.ok()) {
        } else if (a == QLatin1String("start")) {
            r.machine = b.str("machine");
            r.cwd = b.str("cwd");
            r.kind = b.str("agent_kind");
        } else if (a == QLatin1String("stop") || a == QLatin1String("focus") || a == QLatin1String("kill")) {
            r.agent = b.str("agent");
        } else if (a == QLatin1String("clear")) {
            r.item = b.str("item");
        } else if (a == QLatin1String("answer")) {
            r.agent = b.str("agent");
            r.item = b.str("item");
            // The chosen option, bounded by the range given here.
            r.option = b.integer("option", 0, 1000000);
        } else if (a == QLatin1String("prompt")) {
            r.agent = b.str("agent");
            r.text = b.str("text", false, kMaxTextChars);
            // item is optional for a prompt and becomes an empty string when absent.
            r.item = b.optStr("item").value_or(QString());
        } else {
            // Marks the body bad, so the badRequest check below answers 400 with this text.
            b.fail(QStringLiteral("Unknown action \"%1\".").arg(a));
        }
        if (badRequest(res, b))
            return;
        // r is captured by value because the outcome, and so the lambda, may run after this
        // handler has returned.
        acceptLater(res, [this, r](const auto& done) { actCapped(r, done); });
    }

    // Starts count against a cap on agents this connector started that still
    // run, whatever the source: one client looping "start" must not fill the
    // machine with agents.
    void actCapped(const ActRequest& r, const std::function<void(const ActOutcome&)>& done)
    {
        // Only starts count against the cap; every other action goes straight to the mesh.
        if (r.action != QLatin1String("start"))
            return mesh.actLater(r, done);
        {
            std::lock_guard lock(startMu);
            // Pruning happens only at the cap, against the mesh's current view: ids of agents no
            // longer present are dropped. Example: 64 recorded and 10 of them gone leaves 54, so
            // the start goes ahead.
            if (started.size() >= kMaxStartedAgents) {
                QSet<QString> present;
                for (const auto& m : mesh.view().machines)
                    for (const auto& a : m.agents)
                        present.insert(a.id);
                started.removeIf([&](const QString& id) { return !present.contains(id); });
            }
            if (started.size() >= kMaxStartedAgents)
                return done(ActOutcome{false,
                                       QStringLiteral("%1 agents started from here are still running; close some before "
                                                      "starting more.")
                                           .arg(kMaxStartedAgents),
                                       std::nullopt});
        }
        mesh.actLater(r, [this, done](const ActOutcome& out) {
            // Only a successful start that names its agent is recorded; a failed one leaves the
            // count unchanged.
            if (out.ok && out.agent) {
                std::lock_guard lock(startMu);
                started.insert(*out.agent);
            }
            done(out);
        });
    }

    void route(const HttpRequest& req, HttpResponse& res)
    {
        Body b(req.body);
        const QString text = b.str("text", false, kMaxTextChars);
        const auto shot = b.optStr("screenshot");
        if (badRequest(res, b))
            return;
        // A refused screenshot still gets a request id; the refusal arrives as a failed receipt
        // and nothing is sent to any agent.
        if (shot && !screenshotAllowed(*shot))
            return accept(res, ActOutcome{false,
                                          QStringLiteral("The screenshot must be a file in %1; nothing was sent.")
                                              .arg(QDir::toNativeSeparators(shotsDir())),
                                          std::nullopt});
        RoutePlan plan = planRoute(mesh.view(), text);
        // The plan is made from the current view and the text alone; the screenshot only sets this
        // flag.
        plan.request.hasScreenshot = shot.has_value();
        // A picture that came along is named in the receipt.
        const auto named = [shot](ActOutcome out) {
            if (out.ok && shot)
                out.text = withPicture(out.text, *shot);
            return out;
        };
        switch (plan.kind) {
        case RoutePlan::Prompt:
        case RoutePlan::Start:
            // Prompt and Start go through actCapped, so a routed start counts against the same cap
            // as /api/act.
            return acceptLater(res, [this, &plan, named](const auto& done) {
                actCapped(plan.request, [done, named](const ActOutcome& out) { done(named(out)); });
            });
        case RoutePlan::Answer:
            // An answer needs no action: the plan's own text becomes the receipt.
            return accept(res, named(ActOutcome{true, plan.text, std::nullopt}));
        case RoutePlan::Fail:
            return accept(res, ActOutcome{false, plan.text, std::nullopt});
        }
    }

    void tool(const HttpRequest& req, HttpResponse& res, bool install)
    {
        Body b(req.body);
        const QString id = b.str("id");
        if (badRequest(res, b))
            return;
        std::lock_guard lock(extrasMu);
        for (auto entry : tools) {
            QJsonObject t = entry.toObject();
            if (t.value(QLatin1String("id")).toString() != id)
                continue;
            // The name falls back to the id and the latest version to "1.0.0" when the entry
            // leaves them out.
            const QString name = t.value(QLatin1String("name")).toString(id);
            const QString latest = t.value(QLatin1String("latest")).toString(QStringLiteral("1.0.0"));
            auto answer = [&](bool ok, const QString& output, const QString& error = {}) {
                QJsonObject o{{"ok", ok}, {"output", output}};
                if (!error.isEmpty())
                    o.insert(QLatin1String("error"), error);
                sendJson(res, o);
            };
            if (install) {
                // Install answers in three ways: already installed is a success, an entry without
                // can_install is refused, otherwise a success report naming the latest version.
                if (t.value(QLatin1String("installed")).toBool())
                    return answer(true, QStringLiteral("%1 is already installed.").arg(name));
                if (!t.value(QLatin1String("can_install")).toBool())
                    return answer(false, {}, QStringLiteral("Halyard can't install %1 itself; copy its install command.").arg(name));
                t.insert(QLatin1String("installed"), true);
                t.insert(QLatin1String("version"), latest);
                t.insert(QLatin1String("update"), false);
                t.remove(QLatin1String("installing"));
                t.remove(QLatin1String("note"));
                entry = t;
                return answer(true, QStringLiteral("Downloading %1 %2…\nChecking the checksum… ok\nInstalled %1 %2.")
                                        .arg(name, latest));
            }
            // Update refuses a tool that isn't installed and reports "up to date" when the entry
            // has no pending update.
            if (!t.value(QLatin1String("installed")).toBool())
                return answer(false, {}, QStringLiteral("%1 isn't installed.").arg(name));
            const QString was = t.value(QLatin1String("version")).toString(QStringLiteral("?"));
            if (!t.value(QLatin1String("update")).toBool())
                return answer(true, QStringLiteral("%1 %2 is up to date.").arg(name, was));
            t.insert(QLatin1String("version"), latest);
            t.insert(QLatin1String("update"), false);
            t.remove(QLatin1String("note"));
            entry = t;
            return answer(true, QStringLiteral("Checking for updates…\nDownloading %1 %2…\nUpdated %1 from %3 to %2.")
                                    .arg(name, latest, was));
        }
        // No entry has the id: the answer is 404 with JSON, not plain text, matching the other
        // tool answers.
        sendJson(res, QJsonObject{{"ok", false}, {"error", QStringLiteral("There's no tool \"%1\".").arg(id)}}, 404);
    }

    // --- remote machines over ssh ---
    SshInstalls sshInstalls;

    // Runs nothing the client wrote: the host must be one of the user's ssh
    // config or a plain host name, and of the command only the invitation is
    // taken, checked as this mesh's own, and put into our own script.
    void sshInstall(const HttpRequest& req, HttpResponse& res)
    {
        Body b(req.body);
        const QString host = b.str("host");
        const QString command = b.str("command", false, kMaxTextChars);
        // follow is read only when the key is present, so an absent key means waiting for the
        // result.
        const bool follow = b.object().contains(QLatin1String("follow")) && b.boolean("follow");
        if (badRequest(res, b))
            return;
        // The host must pass sshHostProblem against the hosts named in the user's ssh config.
        if (const auto bad = halyard::sshHostProblem(host, sshHosts(QDir::homePath() + QStringLiteral("/.ssh/config"))))
            return sendText(res, 400, *bad);
        static const QRegularExpression invitationWord(QStringLiteral("cleat1_[A-Za-z0-9_-]+"));
        // Only the first invitation word is taken from the command; everything else in it is
        // discarded.
        const QString code = invitationWord.match(command).captured(0);
        if (code.isEmpty())
            return sendText(res, 400, QStringLiteral("The command holds no invitation to install with."));
        QString why;
        // The invitation is judged against the current time.
        const auto join = readJoinCode(code, QDateTime::currentSecsSinceEpoch(), &why);
        if (!join)
            return sendText(res, 400, why);
        const Relay r = currentRelay();
        // The invitation's mesh must be the one in this computer's relay settings.
        if (!r.found || join->mesh != r.obj.value(QLatin1String("mesh")).toString())
            return sendText(res, 400, QStringLiteral("That invitation isn't for this computer's mesh."));
        const auto job = sshInstalls.start(host, code, &why);
        // 429 when sshInstalls declines to start another job, with its reason.
        if (!job)
            return sendText(res, 429, why);
        // With follow, the client gets the job id and polls the GET route; otherwise this request
        // blocks until the job ends or stop() ends the wait.
        if (follow)
            return sendJson(res, QJsonObject{{"job", *job}});
        const SshInstalls::Look done = sshInstalls.wait(*job);
        sendJson(res, QJsonObject{{"output", done.output}, {"error", done.error}});
    }
    // --- end remote machines over ssh ---

    void invite(HttpResponse& res, const Relay& r)
    {
        // An empty mesh name would make an invitation nobody could use, so it is refused first.
        const QString mesh = r.obj.value(QLatin1String("mesh")).toString();
        if (mesh.isEmpty())
            return sendText(res, 503, QStringLiteral("This computer's mesh settings name no mesh. Set Halyard up again from its menu."));
        if (const auto bad = checkRelayUrl(r.url()))
            return sendText(res, 503, QStringLiteral("mesh.json: %1.").arg(*bad));
        // The machine name falls back to this computer's host name.
        const QString machine = r.obj.value(QLatin1String("machine")).toString(QSysInfo::machineHostName());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QString fp = inviterFingerprint(machine, mesh);
        // The relay login and mesh key travel in the invitation; a simulated
        // relay without them hands out fresh ones that open nothing.
        MeshCredentials creds{r.obj.value(QLatin1String("relay_user")).toString(),
                              r.obj.value(QLatin1String("relay_password")).toString(),
                              QByteArray::fromBase64(r.obj.value(QLatin1String("key")).toString().toLatin1())};
        // Incomplete credentials are replaced with fresh ones for this mesh.
        if (!creds.complete())
            creds = newCredentials(mesh);
        // shared_url, when set, is the address put into the invitation; the install script still
        // comes from the relay URL.
        const QString relayUrl = r.obj.value(QLatin1String("shared_url")).toString(r.url());
        const QString code = makeInvitation(relayUrl, mesh, creds, fp, now);
        // A trailing slash is dropped so "/install.sh" isn't joined as a double slash.
        const QString base = r.url().endsWith(QLatin1Char('/')) ? r.url().chopped(1) : r.url();
        // Each value from settings is shell-quoted before it enters the command, and the steps run
        // in order, each only if the one before succeeded.
        const QStringList steps{
            QStringLiteral("curl -fsSL %1 -o /tmp/cleat-install.sh").arg(shellQuote(base + QStringLiteral("/install.sh"))),
            QStringLiteral("sh /tmp/cleat-install.sh"),
            QStringLiteral("cleat join %1 --name \"$(hostname)\"").arg(shellQuote(code)),
            QStringLiteral("cleat service install"),
        };
        const QString command = steps.join(QStringLiteral(" && "));
        sendJson(res, QJsonObject{
                          {"invite", code},
                          {"fingerprint", fp},
                          {"command", command},
                          {"prompt", QStringLiteral("Please run this shell command once on this machine, as your own user "
                                                    "(not root), and tell me what it printed. It installs the cleat "
                                                    "connector and joins this machine to my mesh.\n\n")
                                         + command},
                          {"steps", QJsonArray::fromStringList(steps)},
                          {"expires", (now + kPairingValidSeconds) * 1000},
                      });
    }
};

Server::Server(const ServeConfig& config, MeshSource& mesh, const Scenario& extras, const std::string& token)
    : d(std::make_unique<Impl>(config, mesh, extras, token))
{
}

Server::~Server() { stop(); }

bool Server::bind(QString* error)
{
    std::string why;
    if (d->svr.bind(d->cfg.host.toStdString(), d->cfg.port, &why)) {
        d->boundPort = d->svr.port();
        return true;
    }
    // -1 marks a failed bind, as distinct from 0 before any attempt.
    d->boundPort = -1;
    if (error)
        *error = QStringLiteral("can't listen on %1:%2; another program may be using that port")
                     .arg(d->cfg.host, QString::number(d->cfg.port));
    return false;
}

int Server::port() const { return d->boundPort; }

void Server::run() { d->svr.run(); }

bool Server::running() const { return d->svr.running(); }

void Server::meshChanged() { d->meshChanged(); }

void Server::stop()
{
    // exchange makes the shutdown run once, so the destructor's call after an explicit stop() does
    // nothing.
    if (d->stopping.exchange(true))
        return;
    d->sshInstalls.stop(); // a request waiting for an ssh run gets its answer
    // The scheduler stops before the HTTP server, so no queued view or receipt is published into a
    // server that is shutting down.
    d->sched.stop();
    d->svr.stop();
}

} // namespace cleat
