/*
 * Tests the client side of the local connector: where its home folder, settings and token come
 * from, how it reads the connector's answers, the HTTP requests it sends, and the event-stream
 * loop with its back-off. `Home` points CLEAT_HOME at a temporary folder for one test, and
 * `FakeConnector` runs a cpp-httplib server on its own thread that each test scripts with canned
 * answers, pushed chunks or floods. `Log` records the client's signals in order. The timing tests
 * install a `FakeClock` through `ScopedClock`, so back-off waits and idle limits pass only when
 * the test advances the clock, and `nextDue()` and `pendingTimers()` expose what the client has
 * scheduled.
 */
#include "base/Clock.h"
#include "connector/ConnectorClient.h"
#include "connector/ListenerOwner.h"
#include "ForeignListener.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using namespace halyard;
using namespace std::chrono_literals;

namespace {

// Reads from the fixtures folder the build passes in as HALYARD_FIXTURES. A missing file aborts
// the whole run instead of failing one test.
QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(HALYARD_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// Re-serialises the JSON compactly, so a fixture that spans several lines fits on the single
// `data:` line of a stream event.
QByteArray oneLine(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
}

// True only when the file opens, is truncated and takes every byte.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

int modeOf(const QString& path)
{
    // Returns the permission bits, setuid, setgid and sticky included, or -1 when the path can't
    // be stat'ed.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A port nobody listens on.
int closedPort()
{
    // Binds a free loopback port and returns its number. The server is destroyed on return, so
    // nothing listens there any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A connector home in a temporary folder, set as CLEAT_HOME for its lifetime.
struct Home {
    QTemporaryDir dir;
    // Port 0 writes no settings.json, which leaves the default address in force. A null token
    // writes no local.token, so the client finds no token file at all.
    explicit Home(int port = 0, const QByteArray& token = {})
    {
        qputenv("CLEAT_HOME", QFile::encodeName(dir.path()));
        if (port)
            writeFile(path("settings.json"), QByteArray(R"({"local_addr": "127.0.0.1:)") + QByteArray::number(port) + "\"}");
        if (!token.isNull())
            writeFile(path("local.token"), token);
    }
    // Unsets rather than restores the variable. initTestCase also leaves it unset, so later tests
    // see the default home again.
    ~Home() { qunsetenv("CLEAT_HOME"); }
    QString path(const QString& name) const { return dir.filePath(name); }
};

// The connector's HTTP side, scripted by the test.
class FakeConnector {
public:
    // One request as the server saw it. `hasToken` is kept apart from `token` so that a missing
    // header can be told from an empty one.
    struct Seen {
        QString method, path, query, contentType, accept, token;
        QByteArray body;
        bool hasToken = false;
    };

    FakeConnector()
    {
        // Eight worker threads, so an open event stream and answers held by `hold()` can run
        // beside other requests.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(8); };
        m_server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::unique_lock lock(m_mutex);
            // Any status other than 200 refuses the stream, which the client counts as a failed
            // attempt.
            if (m_eventsStatus != 200) {
                res.status = m_eventsStatus;
                res.set_content("refused", "text/plain");
                return;
            }
            // Each accepted stream gets a new number and starts with no pending chunks or close
            // request. Leftovers from an earlier stream are dropped.
            const int stream = ++m_stream;
            m_chunks.clear();
            m_close = false;
            // httplib calls this provider again and again while the response is open. Each call
            // waits up to 50 ms for work, and returning false ends the connection.
            res.set_chunked_content_provider("text/event-stream", [this, stream](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(m_mutex);
                m_cv.wait_for(lock, 50ms, [&] { return m_stopping || m_close || !m_chunks.empty() || m_floodLeft > 0; });
                // A newer stream, or a close, has moved `m_stream` on, so a provider of an older
                // stream stops here.
                if (m_stopping || stream != m_stream)
                    return false;
                // Flood chunks come first, with index 0 upward: chunk `m_floodTotal -
                // m_floodLeft`, counted down after use.
                if (m_floodLeft > 0) {
                    const std::string chunk = m_flood(m_floodTotal - m_floodLeft--);
                    // The lock is dropped before `sink.write`, which can block while the client
                    // reads slowly. Without this, `push`, `closeStream` and the destructor would
                    // wait behind the write.
                    lock.unlock();
                    const bool sent = sink.write(chunk.data(), chunk.size());
                    // Only writes that succeeded count, so `floodSent()` reaching the total means
                    // the client took every chunk.
                    m_floodSent += sent;
                    return sent;
                }
                if (!m_chunks.empty()) {
                    // Chunks go out whole and in the order they were pushed, with no framing
                    // added. A test can therefore split one event line over several pushes.
                    const std::string chunk = std::move(m_chunks.front());
                    m_chunks.erase(m_chunks.begin());
                    lock.unlock();
                    return sink.write(chunk.data(), chunk.size());
                }
                if (m_close) {
                    m_close = false;
                    // Bumping the stream number makes the next call of this provider return false
                    // after `sink.done()` has ended the chunked body.
                    ++m_stream;
                    lock.unlock();
                    sink.done();
                }
                // Nothing to send this time: returning true keeps the stream open to be polled
                // again.
                return true;
            });
        });
        // Serves every other GET and POST. While `hold` is on, it waits up to 5 s before
        // answering, which is long enough for the timeout test's fake clock.
        const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, 5s, [&] { return m_stopping || !m_hold; });
            const auto it = m_answers.find(req.path);
            // A path without a scripted answer gets 200 and `{}`.
            const auto [status, body] = it == m_answers.end() ? std::pair{200, std::string("{}")} : it->second;
            res.status = status;
            res.set_content(body, "application/json");
        };
        // The events route is registered first, so these catch-all patterns serve everything else.
        m_server.Get(".*", answer);
        m_server.Post(".*", answer);
        // Binds an ephemeral loopback port. The tests hand it to the client through `Home`.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // stop() is a no-op until the loop runs, so never return before it does.
        while (!m_server.is_running())
            std::this_thread::yield();
    }

    // `m_stopping` is set under the lock and waiters are woken, so stream providers and held
    // answers return before `stop()` and `join()`.
    ~FakeConnector()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cv.notify_all();
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }

    void setEventsStatus(int status)
    {
        std::lock_guard lock(m_mutex);
        m_eventsStatus = status;
    }
    // Queues one chunk for the open stream, written exactly as given.
    void push(const QByteArray& chunk)
    {
        {
            std::lock_guard lock(m_mutex);
            m_chunks.push_back(chunk.toStdString());
        }
        m_cv.notify_all();
    }
    // Writes `count` chunks made by `make(i)` as fast as the client reads them.
    void flood(int count, std::function<std::string(int)> make)
    {
        {
            // Replaces any earlier flood and resets the sent count. The chunks are made lazily,
            // one per provider call.
            std::lock_guard lock(m_mutex);
            m_flood = std::move(make);
            m_floodTotal = m_floodLeft = count;
            m_floodSent = 0;
        }
        m_cv.notify_all();
    }
    // Atomic, so it can be polled without the lock while the provider thread writes.
    int floodSent() const { return m_floodSent; }
    void closeStream()
    {
        {
            std::lock_guard lock(m_mutex);
            m_close = true;
        }
        m_cv.notify_all();
    }
    void answer(const std::string& path, int status, const std::string& body)
    {
        std::lock_guard lock(m_mutex);
        m_answers[path] = {status, body};
    }
    void hold(bool on)
    {
        {
            std::lock_guard lock(m_mutex);
            m_hold = on;
        }
        m_cv.notify_all();
    }
    QList<Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    // Called from the server's worker threads. The lock is taken only to append, after the request
    // has been copied.
    void record(const httplib::Request& req)
    {
        const auto text = [](const std::string& s) { return QString::fromStdString(s); };
        Seen s;
        s.method = text(req.method);
        s.path = text(req.path);
        QStringList query;
        // Query parameters are joined as `k=v` with `&`, in the order httplib holds them.
        for (const auto& [k, v] : req.params)
            query << text(k + "=" + v);
        s.query = query.join('&');
        s.body = QByteArray::fromStdString(req.body);
        s.contentType = text(req.get_header_value("Content-Type"));
        s.accept = text(req.get_header_value("Accept"));
        s.hasToken = req.has_header("X-Cleat");
        s.token = text(req.get_header_value("X-Cleat"));
        std::lock_guard lock(m_mutex);
        m_seen.append(s);
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_hold = false;
    int m_eventsStatus = 200;
    int m_stream = 0;
    bool m_close = false;
    std::vector<std::string> m_chunks;
    std::function<std::string(int)> m_flood;
    int m_floodTotal = 0;
    int m_floodLeft = 0;
    std::atomic<int> m_floodSent{0};
    // Canned answers keyed by request path: a status and a body.
    std::map<std::string, std::pair<int, std::string>> m_answers;
    QList<Seen> m_seen;
};

// What the client reported, in order.
struct Log {
    QStringList links;
    QStringList records;
    QList<MeshView> views;
    // Records link states as "connecting", "online" or "offline", and views and receipts in one
    // list, in arrival order, so tests can check their interleaving.
    explicit Log(ConnectorClient& client)
    {
        QObject::connect(&client, &ConnectorClient::linkChanged, [this](LinkState s) {
            links << (s == LinkState::Connecting ? "connecting" : s == LinkState::Online ? "online" : "offline");
        });
        QObject::connect(&client, &ConnectorClient::viewReceived, [this](const MeshView& v) {
            records << "view:" + v.me;
            views << v;
        });
        QObject::connect(&client, &ConnectorClient::receiptReceived,
                         [this](const Receipt& r) { records << "receipt:" + r.req; });
    }
};

using Answer = std::optional<QByteArray>;

// A kB figure of this process from /proc/self/status ("VmRSS", "VmHWM").
qint64 memoryKb(const char* key)
{
    // Linux only. A line reads like "VmRSS:  12345 kB": the key, including its colon, is skipped
    // along with one more character, and the first field of the rest is the number. Returns -1
    // when the key is missing.
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Starts the peak (VmHWM) afresh from the current resident size.
void resetPeak()
{
    // Writing 5 to clear_refs resets this process's peak resident size, so VmHWM then measures
    // only what happens afterwards.
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// One snapshot of `agents` agents, about 330 bytes each, as one line.
QByteArray viewLine(const QString& me, int agents)
{
    // Copies the fixture's first agent `agents` times with ids a-0, a-1, …, so the size of the
    // line grows with the count.
    MeshView view = *decodeMeshViewQt(fixture("mesh_small.json"));
    view.me = me;
    const Agent model = view.machines[0].agents[0];
    view.machines[0].agents.clear();
    for (int i = 0; i < agents; ++i) {
        Agent a = model;
        a.id = QStringLiteral("a-%1").arg(i);
        view.machines[0].agents.append(a);
    }
    return encode(view);
}

} // namespace

class TestConnectorClient : public QObject {
    Q_OBJECT
    QTemporaryDir m_userHome;

private slots:
    void initTestCase()
    {
        // HOME points at a temporary folder, so default paths such as ~/.config/cleat and ~/.cache
        // land inside it. The override variables are cleared so those defaults apply.
        qputenv("HOME", QFile::encodeName(m_userHome.path()));
        qunsetenv("CLEAT_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }

    // --- home files ---

    void homeDirFollowsEnvironment()
    {
        // Without CLEAT_HOME the home folder is ~/.config/cleat. A `Home` switches it to its
        // temporary folder, and `meshExists()` follows mesh.json there.
        QCOMPARE(ConnectorClient::homeDir(), m_userHome.path() + "/.config/cleat");
        Home home;
        QCOMPARE(ConnectorClient::homeDir(), home.dir.path());
        QVERIFY(!ConnectorClient::meshExists());
        writeFile(home.path("mesh.json"), "{}");
        QVERIFY(ConnectorClient::meshExists());
    }

    void localAddress_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("address");
        QTest::newRow("no file") << QByteArray() << "127.0.0.1:7717";
        QTest::newRow("given") << QByteArray(R"({"local_addr": "127.0.0.1:9001", "x": 1})") << "127.0.0.1:9001";
        QTest::newRow("a number") << QByteArray(R"({"local_addr": 9001})") << "127.0.0.1:7717";
        QTest::newRow("missing key") << QByteArray(R"({"relay": "x"})") << "127.0.0.1:7717";
        QTest::newRow("not JSON") << QByteArray("local_addr=1") << "127.0.0.1:7717";
        QTest::newRow("not an object") << QByteArray(R"(["127.0.0.1:9001"])") << "127.0.0.1:7717";
        // The connector trims it too (both read it through the same function).
        QTest::newRow("padded") << QByteArray(R"({"local_addr": " 127.0.0.1:9001 "})") << "127.0.0.1:9001";
        QTest::newRow("blank") << QByteArray(R"({"local_addr": "  "})") << "127.0.0.1:7717";
    }

    void localAddress()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, address);
        Home home;
        // The "no file" row writes nothing, so settings.json is absent rather than empty.
        if (!settings.isEmpty())
            writeFile(home.path("settings.json"), settings);
        ConnectorClient client;
        QCOMPARE(client.base(), QUrl("http://" + address));
        // Read once: a later change waits for the next launch.
        writeFile(home.path("settings.json"), R"({"local_addr": "10.0.0.1:1"})");
        QCOMPARE(client.base(), QUrl("http://" + address));
    }

    void token_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("token");
        QTest::newRow("trailing newline") << QByteArray("abc123\n") << "abc123";
        QTest::newRow("spaces and CRLF") << QByteArray("  abc123 \r\n") << "abc123";
        // The invalid byte becomes U+FFFD rather than emptying the token.
        QTest::newRow("invalid UTF-8 replaced") << QByteArray("ab\xff") << QString::fromUtf8("ab\xEF\xBF\xBD");
        QTest::newRow("unreadable") << QByteArray() << QString();
    }

    void token()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, token);
        // The "unreadable" row passes a null array, so `Home` writes no token file and the token
        // is an empty QString.
        Home home(0, file.isEmpty() ? QByteArray() : file);
        QCOMPARE(ConnectorClient::token(), token);
    }

    void writeSettingsIsAtomicAndPrivate()
    {
        Home home;
        const QString dir = home.path("nested/cleat");
        qputenv("CLEAT_HOME", QFile::encodeName(dir));
        // Keys given out of order, one of them nested.
        const QJsonObject settings{{"zeta", 1}, {"local_addr", "127.0.0.1:9002"}, {"alpha", QJsonObject{{"b", true}, {"a", "x"}}}};
        // `nullopt` means success. On failure the call returns an error text.
        QCOMPARE(ConnectorClient::writeSettings(settings), std::nullopt);
        // The missing nested folders are created, the last one with mode 0700, and the file gets
        // 0600.
        QCOMPARE(modeOf(dir), 0700);
        QCOMPARE(modeOf(dir + "/settings.json"), 0600);
        QFile f(dir + "/settings.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The expected text has keys sorted at every level, four-space indentation and a final
        // newline.
        QCOMPARE(f.readAll(), QByteArray("{\n"
                                         "    \"alpha\": {\n"
                                         "        \"a\": \"x\",\n"
                                         "        \"b\": true\n"
                                         "    },\n"
                                         "    \"local_addr\": \"127.0.0.1:9002\",\n"
                                         "    \"zeta\": 1\n"
                                         "}\n"));
        QCOMPARE(ConnectorClient::localAddress(), "127.0.0.1:9002");

        // A rewrite replaces the file whole (a new inode), leaving nothing beside it.
        struct stat before {};
        ::stat(QFile::encodeName(dir + "/settings.json").constData(), &before);
        QCOMPARE(ConnectorClient::writeSettings(QJsonObject{{"local_addr", "127.0.0.1:9003"}}), std::nullopt);
        struct stat after {};
        ::stat(QFile::encodeName(dir + "/settings.json").constData(), &after);
        // A new inode shows the file was replaced whole, not rewritten in place. The listing that
        // follows shows no temporary file was left beside it.
        QVERIFY(before.st_ino != after.st_ino);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"settings.json"});
        QCOMPARE(ConnectorClient::localAddress(), "127.0.0.1:9003");
    }

    void writeSettingsFailureLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("blocker"); // what stands in the way
        QTest::newRow("home is a file") << "home";
        QTest::newRow("settings.json is a folder") << "settings";
    }

    // In the "home" row the home path is a plain file, so nothing can be created under it. In the
    // "settings" row a folder already holds the file's name. Both must give a one-line error and
    // leave no `.settings.json.*` temporary file in the test's home.
    void writeSettingsFailureLeavesNoTrace()
    {
        QFETCH(QString, blocker);
        Home home;
        QString dir = home.dir.path();
        if (blocker == "home") {
            dir = home.path("cleat");
            writeFile(dir, "not a folder");
            qputenv("CLEAT_HOME", QFile::encodeName(dir));
        } else {
            QVERIFY(QDir(dir).mkdir("settings.json"));
        }
        const auto error = ConnectorClient::writeSettings(QJsonObject{{"local_addr", "x"}});
        QVERIFY(error);
        QVERIFY(!error->isEmpty());
        QVERIFY(!error->contains('\n'));
        QCOMPARE(QDir(home.dir.path()).entryList(QStringList{".settings.json.*"}, QDir::Files | QDir::Hidden),
                 QStringList());
        if (blocker == "settings")
            QVERIFY(QFileInfo(dir + "/settings.json").isDir());
    }

    void screenshotsDir()
    {
        QString error;
        // Default: the user's caches folder.
        const auto byDefault = ConnectorClient::screenshotsDir(&error);
        QCOMPARE(byDefault, m_userHome.path() + "/.cache/cleat/shots");
        QCOMPARE(modeOf(*byDefault), 0700);

        QTemporaryDir cache;
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        const QString shots = cache.path() + "/cleat/shots";
        QVERIFY(QDir().mkpath(shots));
        ::chmod(QFile::encodeName(shots).constData(), 0755);
        QCOMPARE(ConnectorClient::screenshotsDir(&error), shots);
        QCOMPARE(modeOf(shots), 0700); // made private again on every lookup

        QVERIFY(QDir(shots).removeRecursively());
        QVERIFY(QDir(cache.path()).rmdir("cleat"));
        // A file named "cleat" blocks the path, so the lookup fails and the error names that path.
        writeFile(cache.path() + "/cleat", "a file in the way");
        QCOMPARE(ConnectorClient::screenshotsDir(&error), std::nullopt);
        QVERIFY(error.contains(cache.path() + "/cleat"));
        qunsetenv("XDG_CACHE_HOME");
    }

    // --- answers ---

    void requestId_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("id"); // empty: none
        QTest::newRow("accepted") << 200 << QByteArray(R"({"req":"r-1","note":"queued"})") << "r-1";
        // Any member that is not a string rejects the whole answer, even when "req" itself is a
        // string.
        QTest::newRow("a non-string value") << 200 << QByteArray(R"({"req":"r-1","n":1})") << "";
        QTest::newRow("no req") << 200 << QByteArray(R"({"other":"x"})") << "";
        QTest::newRow("req not a string") << 200 << QByteArray(R"({"req":5})") << "";
        QTest::newRow("not JSON") << 200 << QByteArray("ok") << "";
        QTest::newRow("array") << 200 << QByteArray(R"(["r-1"])") << "";
        // A non-200 status yields no id, even with a valid body.
        QTest::newRow("refused") << 403 << QByteArray(R"({"req":"r-1"})") << "";
        QTest::newRow("no answer") << 0 << QByteArray() << "";
    }

    void requestId()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, id);
        // Status 0 stands for "no answer", which passes an empty optional instead of a body.
        const Answer answer = status ? Answer(body) : std::nullopt;
        QCOMPARE(ConnectorClient::requestId(status, answer).value_or(QString()), id);
    }

    void readText_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        // The JSON escape `\n` must come back as a real newline.
        QTest::newRow("text") << 200 << QByteArray("{\"text\":\"$ make\\nok\"}") << "$ make\nok";
        QTest::newRow("no text key") << 200 << QByteArray(R"({"other":"x"})") << "";
        QTest::newRow("not strings") << 200 << QByteArray(R"({"text":"x","lines":3})") << "";
        QTest::newRow("unparsable") << 200 << QByteArray("{") << "";
        // With an error status the body is returned as plain text, with invalid bytes replaced.
        QTest::newRow("error body") << 404 << QByteArray("no such agent") << "no such agent";
        QTest::newRow("error body, invalid UTF-8") << 500 << QByteArray("bad \xff") << QString::fromUtf8("bad \xEF\xBF\xBD");
        QTest::newRow("no answer") << 0 << QByteArray() << "";
    }

    void readText()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        const Answer answer = status ? Answer(body) : std::nullopt;
        QCOMPARE(ConnectorClient::readText(status, answer), text);
    }

    void browserError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // "-" stands for "no error".
        QTest::addColumn<QString>("error"); // "-": none
        QTest::newRow("fine") << 200 << QByteArray("{}") << "-";
        QTest::newRow("not running") << 0 << QByteArray() << "The connector isn't running.";
        QTest::newRow("refusal trimmed") << 409 << QByteArray("  Already shared.\n") << "Already shared.";
        // A refusal whose body trims to nothing falls back to a message naming the status.
        QTest::newRow("empty refusal") << 500 << QByteArray(" \n") << "The connector answered with status 500.";
    }

    void browserError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const Answer answer = status ? Answer(body) : std::nullopt;
        QCOMPARE(ConnectorClient::browserError(status, answer).value_or("-"), error);
    }

    // --- requests against a live server ---

    void requestsCarryTokenJsonAndQuery()
    {
        FakeConnector server;
        server.answer("/api/route", 200, R"({"req":"r-5"})");
        server.answer("/api/read", 200, R"({"text":"last lines"})");
        // The token file's surrounding space and newline are trimmed, so "s3cret" goes out.
        Home home(server.port(), " s3cret\n");
        ConnectorClient client;

        int status = -1;
        Answer body;
        // The comma operator assigns both values in one statement.
        client.get("api/tools?refresh=1", [&](Answer b, int s) { body = b, status = s; });
        QTRY_COMPARE(status, 200);
        QCOMPARE(body, Answer("{}"));

        std::optional<QString> id;
        // With no screenshot, the "screenshot" key is left out of the body, as the check on
        // seen[1] confirms.
        client.route("stop the tests", std::nullopt, [&](std::optional<QString> r) { id = r; });
        QTRY_COMPARE(id, std::optional<QString>("r-5"));
        id.reset();
        client.route("what is this?", QString("/tmp/shot.png"), [&](std::optional<QString> r) { id = r; });
        QTRY_VERIFY(id);

        QString text;
        client.read("a-1", 40, [&](QString t) { text = t; });
        QTRY_COMPARE(text, "last lines");

        bool running = false;
        client.status([&](bool r) { running = r; });
        QTRY_VERIFY(running);

        // Each call waits for its answer before the next one starts, so the five requests are
        // recorded in call order.
        const auto seen = server.seen();
        QCOMPARE(seen.size(), 5);
        for (const auto& s : seen) {
            QVERIFY(s.hasToken);
            QCOMPARE(s.token, "s3cret");
        }
        QCOMPARE(seen[0].method, "GET");
        QCOMPARE(seen[0].path, "/api/tools");
        // The query written into the path travels as a real query string, not as part of the path.
        QCOMPARE(seen[0].query, "refresh=1");
        QCOMPARE(seen[1].method, "POST");
        QCOMPARE(seen[1].contentType, "application/json");
        QCOMPARE(QJsonDocument::fromJson(seen[1].body).object(), QJsonObject({{"text", "stop the tests"}}));
        QCOMPARE(QJsonDocument::fromJson(seen[2].body).object(),
                 QJsonObject({{"text", "what is this?"}, {"screenshot", "/tmp/shot.png"}}));
        QCOMPARE(seen[3].path, "/api/read");
        QCOMPARE(QJsonDocument::fromJson(seen[3].body).object(), QJsonObject({{"agent", "a-1"}, {"lines", 40}}));
        QCOMPARE(seen[4].path, "/api/status");
    }

    void errorAnswersPassThrough()
    {
        FakeConnector server;
        server.answer("/api/read", 404, "no such agent");
        // A 401 with an empty body must make `status()` report false.
        server.answer("/api/status", 401, "");
        Home home(server.port());
        ConnectorClient client;
        QString text;
        client.read("gone", 10, [&](QString t) { text = t; });
        QTRY_COMPARE(text, "no such agent");
        std::optional<bool> running;
        client.status([&](bool r) { running = r; });
        QTRY_VERIFY(running);
        QVERIFY(!*running);
    }

    // Read off the wire: the test server's parser drops empty header values.
    void emptyTokenStillSendsTheHeader()
    {
        // A raw socket is used because the test server's parser drops empty header values. With no
        // token file the header must still be sent, with an empty value.
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        Home home(raw.serverPort());
        ConnectorClient client;
        int status = -1;
        client.get("api/status", [&](Answer, int s) { status = s; });
        QTRY_VERIFY(raw.hasPendingConnections());
        QTcpSocket* socket = raw.nextPendingConnection();
        QByteArray request;
        // Reads until the blank line that ends the headers.
        QTRY_VERIFY((request += socket->readAll()).contains("\r\n\r\n"));
        QVERIFY(request.contains("\r\nX-Cleat: \r\n") || request.contains("\r\nX-Cleat:\r\n"));
        // A minimal reply, so the request completes with status 200.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        QTRY_COMPARE(status, 200);
    }

    void deadConnectorAnswersNothing()
    {
        // Nothing listens on the port, so every call completes with "no answer": status 0, no
        // body, not running, no id, empty text.
        Home home(closedPort());
        ConnectorClient client;
        int status = -1;
        // Starts non-empty so the test can see it cleared.
        Answer body("x");
        std::optional<bool> running;
        std::optional<std::optional<QString>> id;
        QString text = "unset";
        client.post("api/act", QJsonObject{{"action", "focus"}}, 5, [&](Answer b, int s) { body = b, status = s; });
        client.status([&](bool r) { running = r; });
        client.route("hi", std::nullopt, [&](std::optional<QString> r) { id = r; });
        client.read("a", 1, [&](QString t) { text = t; });
        QTRY_COMPARE(status, 0);
        QCOMPARE(body, std::nullopt);
        QTRY_VERIFY(running && id && text.isEmpty());
        QVERIFY(!*running);
        QCOMPARE(*id, std::nullopt);
    }

    void listenerOwner_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("uid"); // -1: none found
        // Ports 7717 (0x1E25) and 9000 (0x2328); 127.0.0.1 and ::1 as the kernel prints them here.
        QTest::newRow("loopback v4") << "127.0.0.1" << 7717 << 1000;
        QTest::newRow("every address") << "127.0.0.1" << 9000 << 0;
        QTest::newRow("v6 loopback") << "::1" << 7717 << 1001;
        QTest::newRow("established, not listening") << "127.0.0.1" << 8080 << -1;
        QTest::newRow("another address") << "127.0.0.2" << 7717 << -1;
        QTest::newRow("localhost") << "localhost" << 7717 << 1000;
    }

    void listenerOwner()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, uid);
        const QByteArray table =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:1E25 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n"
            "   1: 00000000:2328 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
            "   2: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000   500        0 3 1\n"
            "   3: 00000000000000000000000001000000:1E25 00000000000000000000000000000000:0000 0A 00000000:00000000 "
            "00:00000000 00000000  1001        0 4 1\n";
        const auto got = halyard::listenerOwner(table, host, port);
        // An empty result is mapped to -1 so it can be compared with the uid column.
        QCOMPARE(got ? int(*got) : -1, uid);
    }

    // The token goes only to a connector of this user: a listener of another
    // user on the address gets no request at all.
    void noRequestReachesAnotherUsersListener()
    {
        const int port = closedPort();
        ForeignListener foreign;
        // Skips when the foreign listener can't be started here, giving its reason.
        if (const QString why = foreign.start(port); !why.isEmpty())
            QSKIP(qPrintable(why));
        Home home(port, "secret-token");
        ConnectorClient client;
        int status = -1;
        // The client must warn and refuse: status 0, and the foreign listener must report
        // receiving nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("belongs to another user"));
        client.post("api/act", QJsonObject{{"action", "focus"}}, 5, [&](Answer, int s) { status = s; });
        QTRY_COMPARE(status, 0);
        QVERIFY2(!foreign.said().contains("got"), foreign.said().constData());
    }

    void requestTimesOut()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        FakeConnector server;
        // Held answers make the request hang until the client's own timeout.
        server.hold(true);
        Home home(server.port());
        ConnectorClient client;
        int status = -1;
        client.get("api/usage", [&](Answer, int s) { status = s; });
        QTRY_COMPARE(server.seen().size(), 1);
        // At 9.5 s on the fake clock the request is still pending. The next 0.5 s, 10 s in all,
        // ends it with status 0.
        clock.advance(9.5);
        QCOMPARE(status, -1);
        clock.advance(0.5);
        QTRY_COMPARE(status, 0);
        // Releases the server thread before the server is destroyed.
        server.hold(false);
    }

    // --- the event loop ---

    void backOffWithoutConnector()
    {
        // Every attempt fails, and each adds "connecting" then "offline".
        FakeClock clock;
        ScopedClock scoped(&clock);
        Home home(closedPort());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_COMPARE(log.links, (QStringList{"connecting", "offline"}));
        QList<double> waits;
        for (int i = 1; i <= 6; ++i) {
            waits << clock.nextDue();
            clock.advance(waits.last());
            QTRY_COMPARE(log.links.size(), 2 + 2 * i);
        }
        // The wait doubles from 0.5 s after each failure and stops at a 5 s cap: 0.5, 1, 2, 4, 5,
        // 5.
        QCOMPARE(waits, (QList<double>{0.5, 1, 2, 4, 5, 5}));
        QCOMPARE(log.links.mid(12), (QStringList{"connecting", "offline"}));
    }

    void startRestartsAndStopEnds()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        Home home(closedPort());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_COMPARE(log.links.size(), 2);
        clock.advance(0.5);
        QTRY_COMPARE(log.links.size(), 4);
        QCOMPARE(clock.nextDue(), 1.0);

        // A second `start()` drops the 1 s wait, tries at once and restarts the back-off at 0.5 s,
        // leaving a single timer.
        client.start(); // cuts the pending wait short and starts over
        QTRY_COMPARE(log.links.size(), 6);
        QCOMPARE(log.links.mid(4), (QStringList{"connecting", "offline"}));
        QCOMPARE(clock.nextDue(), 0.5);
        QCOMPARE(clock.pendingTimers(), 1);

        // `stop()` cancels the pending retry. Thirty seconds later nothing more is reported.
        client.stop();
        QTRY_COMPARE(clock.pendingTimers(), 0);
        clock.advance(30);
        QCoreApplication::processEvents();
        QCOMPARE(log.links.size(), 6);
    }

    void streamDeliversRecordsAndReconnects()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        FakeConnector server;
        server.setEventsStatus(401);
        Home home(server.port(), "tok-1\n");
        ConnectorClient client;
        Log log(client);

        client.start();
        // A 401 on the event stream is a failed attempt, followed by the first 0.5 s wait.
        QTRY_COMPARE(log.links, (QStringList{"connecting", "offline"})); // 401 is a failed attempt
        QCOMPARE(clock.nextDue(), 0.5);

        server.setEventsStatus(200);
        clock.advance(0.5);
        QTRY_COMPARE(log.links.size(), 4);
        QCOMPARE(log.links.last(), "online");
        const auto request = server.seen().last();
        QCOMPARE(request.path, "/api/events");
        QCOMPARE(request.accept, "text/event-stream");
        QCOMPARE(request.token, "tok-1");

        const QByteArray mesh = oneLine(fixture("mesh_small.json"));
        const QByteArray receipt = oneLine(fixture("receipt_ok.json"));
        // The view is split inside its JSON across two chunks, so the client must buffer until the
        // line ends.
        server.push("event: view\ndata: " + mesh.left(500));
        server.push(mesh.mid(500) + "\n");
        // Events the client doesn't know or can't decode must be skipped without ending the
        // stream. The receipt line uses CRLF and no space after the colon, and it is still read.
        server.push("data: {}\n");                          // a message: ignored
        server.push("event: view\r\ndata: {\"me\": 1}\r\n"); // malformed: dropped
        server.push("event:receipt\r\ndata: " + receipt + "\r\n");
        QTRY_COMPARE(log.records, (QStringList{"view:m-desk", "receipt:r-17"}));
        QVERIFY(log.views[0] == *decodeMeshViewQt(mesh));

        // Data keeps the stream alive; 60 s of silence ends it.
        clock.advance(59);
        // A comment line and a receipt arrive 59 s into the stream. The data restarts the 60 s
        // idle limit, which is why its timer now fires 1 s after the next 59 s step.
        server.push(": keep-alive\nevent: receipt\ndata: {\"req\":\"r-18\",\"ok\":false,\"text\":\"x\"}\n");
        QTRY_COMPARE(log.records.size(), 3);
        clock.advance(59);
        QTRY_COMPARE(clock.pendingTimers(), 1);
        QCOMPARE(log.links.last(), "online");
        QCOMPARE(clock.nextDue(), 1.0);
        clock.advance(1);
        // The idle limit closes the stream. After a stream that was online, the retry waits 0.5 s.
        QTRY_COMPARE(log.links.size(), 5);
        QCOMPARE(log.links.last(), "offline");
        QCOMPARE(clock.nextDue(), 0.5);

        // After an online stream: 0.5 s, then a failure waits 1 s.
        server.setEventsStatus(401);
        clock.advance(0.5);
        QTRY_COMPARE(log.links.size(), 7);
        // A failure after that retry waits 1 s, so the back-off continues from the reset value.
        QCOMPARE(clock.nextDue(), 1.0);

        // A stream the connector closes is reopened 0.5 s later.
        server.setEventsStatus(200);
        clock.advance(1);
        QTRY_COMPARE(log.links.size(), 9);
        // A stream closed by the connector goes offline and is retried after 0.5 s.
        server.closeStream();
        QTRY_COMPARE(log.links.size(), 10);
        QCOMPARE(clock.nextDue(), 0.5);
        QCOMPARE(log.links, (QStringList{"connecting", "offline", "connecting", "online", "offline", "connecting",
                                         "offline", "connecting", "online", "offline"}));
    }

    // The main thread stops listening while the connector floods views: what
    // waits for it stays one snapshot, memory stays flat, it ends on the
    // newest view, and the link change after the flood is not held back.
    void floodIsBoundedAndEndsOnTheNewestView()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        FakeConnector server;
        Home home(server.port());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online"}));

        constexpr int kViews = 1500;
        // "@@@@@@" is a six-character placeholder for `me`, so each view keeps the same length
        // when it is filled in.
        const QByteArray line = viewLine("@@@@@@", 300); // ~100 kB
        const auto make = [line](int i) {
            QByteArray view = line;
            // Indexes are padded to six digits, so string order matches number order. For example,
            // 42 becomes "000042", which sorts before "000100". The last view gets "newest", also
            // six letters.
            view.replace("@@@@@@", i == kViews - 1 ? "newest" : QByteArray::number(i).rightJustified(6, '0'));
            return ("event: view\ndata: " + view + "\n").toStdString();
        };
        resetPeak();
        const qint64 before = memoryKb("VmRSS:");
        server.flood(kViews, make);
        // Busy on the main thread, as a slow redraw would be.
        QDeadlineTimer deadline(60s);
        // Spins without running the event loop, so nothing is delivered while the whole flood is
        // sent.
        while (server.floodSent() < kViews && !deadline.hasExpired())
            std::this_thread::yield();
        QCOMPARE(server.floodSent(), kViews);
        // QTRY runs the event loop, which finally lets the waiting view through.
        QTRY_VERIFY(!log.views.isEmpty() && log.views.last().me == "newest");
        const qint64 growthMb = (memoryKb("VmHWM:") - before) / 1024;
        qInfo("%lld views delivered of %d; peak grew %lld MB", qint64(log.views.size()), kViews, growthMb);
        // Queued one by one they would take 150 MB of text and more decoded.
        QVERIFY2(growthMb < 60, qPrintable(QString::number(growthMb)));
        // Fewer than 375 of the 1500 views may reach the slots, and those that do must come in
        // order.
        QVERIFY(log.views.size() < kViews / 4);
        for (qsizetype i = 1; i < log.views.size(); ++i)
            QVERIFY(log.views[i - 1].me < log.views[i].me || log.views[i].me == "newest");

        server.closeStream();
        QTRY_COMPARE(log.links.last(), "offline");
    }

    // A line past 32 MB is never held whole: the stream is dropped, reopened
    // after the back-off, and the memory it took is given back.
    void overlongLineReopensTheStream()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        FakeConnector server;
        Home home(server.port());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online"}));
        const qint64 before = memoryKb("VmRSS:");

        // Opens a JSON string and never ends the line. The 33 pushes of 1 MiB each pass the 32 MiB
        // limit.
        server.push("event: view\ndata: {\"me\": \"");
        const QByteArray mb(1 << 20, 'x');
        for (int i = 0; i < 33; ++i)
            server.push(mb);
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online", "offline"}));
        QCOMPARE(clock.nextDue(), 0.5);
        QVERIFY(log.views.isEmpty());
        // Resident memory must fall back to within 24 MB of where it was before the long line.
        QTRY_VERIFY2(memoryKb("VmRSS:") - before < 24 * 1024, "the line's memory was kept");

        clock.advance(0.5);
        // The reopened stream must work normally afterwards.
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online", "offline", "connecting", "online"}));
        server.push("event: view\ndata: " + oneLine(fixture("mesh_small.json")) + "\n");
        QTRY_COMPARE(log.records, QStringList{"view:m-desk"});
    }

    // Completions and signals reach the thread that owns the client.
    void everythingArrivesOnTheMainThread()
    {
        FakeConnector server;
        server.answer("/api/route", 200, R"({"req":"r-1"})");
        Home home(server.port());
        ConnectorClient client;
        QList<QThread*> threads;
        const auto here = [&] { threads << QThread::currentThread(); };
        QObject::connect(&client, &ConnectorClient::linkChanged, here);
        QObject::connect(&client, &ConnectorClient::viewReceived, here);
        QObject::connect(&client, &ConnectorClient::receiptReceived, here);
        client.start();
        client.status([&](bool) { here(); });
        client.post("api/act", QJsonObject{}, 5, [&](Answer, int) { here(); });
        client.get("api/usage", [&](Answer, int) { here(); });
        client.route("hi", std::nullopt, [&](std::optional<QString>) { here(); });
        client.read("a", 1, [&](QString) { here(); });
        // Seven calls: five request completions plus "connecting" and "online". The view and the
        // receipt bring it to nine, and every one must run on the test's thread.
        QTRY_COMPARE(threads.size(), 7); // five completions, connecting, online
        server.push("event: view\ndata: " + oneLine(fixture("mesh_small.json")) + "\n");
        server.push("event: receipt\ndata: " + oneLine(fixture("receipt_ok.json")) + "\n");
        QTRY_COMPARE(threads.size(), 9);
        for (QThread* t : threads)
            QCOMPARE(t, QThread::currentThread());
    }

    void startWhileStreamIsOpen()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        FakeConnector server;
        Home home(server.port());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online"}));
        const QByteArray view = "event: view\ndata: " + oneLine(fixture("mesh_small.json")) + "\n";
        server.push(view);
        QTRY_COMPARE(log.records.size(), 1);

        // Restarting cuts the open stream without an "offline" report. The server then sees
        // exactly two event requests, and the new stream must still deliver.
        client.start(); // the open stream is cut, with nothing reported for it
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online", "connecting", "online"}));
        QCOMPARE(server.seen().size(), 2);
        server.push(view);
        QTRY_COMPARE(log.records.size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(log.links.size(), 4);
        // The only timer left is the new stream's idle limit; no retry is pending.
        QCOMPARE(clock.pendingTimers(), 1); // the new stream's idle limit only
    }

    // A connector that accepts and never answers is given up after the idle limit.
    void idleLimitBeforeAnyHeader()
    {
        FakeClock clock;
        ScopedClock scoped(&clock);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        // This server accepts the connection but never sends a response header.
        Home home(silent.serverPort());
        ConnectorClient client;
        Log log(client);
        client.start();
        QTRY_VERIFY(silent.hasPendingConnections());
        // Nothing is reported before 60 s. At the limit the attempt fails, and the usual 0.5 s
        // retry follows.
        clock.advance(59.5);
        QCoreApplication::processEvents();
        QCOMPARE(log.links, QStringList{"connecting"});
        clock.advance(0.5);
        QTRY_COMPARE(log.links, (QStringList{"connecting", "offline"}));
        QCOMPARE(clock.nextDue(), 0.5);
    }

    void destroyedWhileStreaming()
    {
        FakeConnector server;
        Home home(server.port());
        auto client = std::make_unique<ConnectorClient>();
        Log log(*client);
        client->start();
        QTRY_COMPARE(log.links, (QStringList{"connecting", "online"}));
        // Destroying the client must close the open stream and join its worker. Returning from
        // `reset()` is the whole test.
        client.reset(); // joins the worker with the stream open
    }
};

QTEST_GUILESS_MAIN(TestConnectorClient)
#include "test_connector_client.moc"
