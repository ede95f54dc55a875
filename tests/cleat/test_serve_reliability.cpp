// The connector stays reachable and small whatever its clients do: heads that
// trickle, streams nobody reads, bodies past the limit, texts past the caps,
// broken UTF-16 in request strings.

#include "CleatProcess.h"
#include "Hostile.h"

#include "connector/Records.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

using cleattest::CleatProcess;
using cleattest::EventStream;
using cleattest::RawConn;

namespace {

// Runs a connector process with a small scenario and drives it over HTTP and raw sockets, checking
// that it stays responsive and bounded under hostile or oversized input. The cases are trickling
// heads, unread event streams, floods of silent connections, oversized bodies, overlong or
// NUL-bearing strings, the agent-start cap, transcript and terminal bounds, and lone surrogates.
// ServeReliability's init starts a fresh CleatProcess before each test and cleanup destroys it, so
// no test inherits another's connections or agents. Helpers time a status request, pull the
// request id from an HTTP answer, and wait on an event stream for the receipt carrying that id.
// ServeStartup creates its own CleatProcess per test because it must prepare files in the home
// before starting. main runs both classes and combines their results.
QString smallScenario() { return QStringLiteral(HALYARD_FIXTURES "/../../resources/scenarios/small.json"); }

// Command line shared by every connector started here; the address tests append --addr to it.
QStringList fastArgs()
{
    return {QStringLiteral("--scenario"), smallScenario(), QStringLiteral("--speed"), QStringLiteral("0.00001"),
            QStringLiteral("--receipt-delay-ms"), QStringLiteral("0"), QStringLiteral("--coalesce-ms"),
            QStringLiteral("20")};
}

std::string json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Milliseconds for one api/status on a fresh connection.
double statusMs(const CleatProcess& cleat, int* status)
{
    // The timer spans the whole get, so connecting is counted along with the answer.
    QElapsedTimer t;
    t.start();
    *status = cleat.get("/api/status").status;
    // Dividing nanoseconds by 1e6 keeps sub-millisecond resolution; 2,500,000 ns gives 2.5 ms.
    return double(t.nsecsElapsed()) / 1e6;
}

// Blocks in waitFor until a receipt event whose decoded req equals the given id shows up, then
// returns that receipt. If waitFor gives up first, the optional stays empty and the caller's
// QVERIFY(receipt) fails. Events that don't decode as receipts are skipped and do not end the
// wait.
std::optional<halyard::Receipt> receiptFor(const EventStream& s, const std::string& req)
{
    std::optional<halyard::Receipt> found;
    s.waitFor([&](const EventStream::Events& evs) {
        for (const auto& e : evs)
            if (e.name == "receipt")
                if (auto r = halyard::decodeReceipt(e.data); r && r->req.toStdString() == req) {
                    found = r;
                    return true;
                }
        return false;
    });
    return found;
}

// Acts and routes answer with the request id under "req"; a missing field yields an empty string.
std::string reqId(const cleattest::Response& r) { return r.json().value(QLatin1String("req")).toString().toStdString(); }

} // namespace

// Each test gets its own connector from init and cleanup, so connection slots and the
// started-agent count begin empty.
class ServeReliability : public QObject {
    Q_OBJECT

    std::unique_ptr<CleatProcess> cleat;

private slots:
    void init()
    {
        cleat = std::make_unique<CleatProcess>();
        // A failed start reports the connector's captured output as the failure message.
        QVERIFY2(cleat->start(fastArgs()), cleat->output().constData());
    }
    // Destroying the process here means the next init begins with a new connector.
    void cleanup() { cleat.reset(); }

    // 70 heads trickling a byte at a time and 130 event streams nobody reads:
    // status, acts and the app's own stream are still answered at once.
    void answersWhileHostileConnectionsAreOpen()
    {
        // The token goes into X-Cleat headers, without which the event stream requests would not
        // be accepted as real streams.
        const std::string token = cleat->token();
        std::vector<std::unique_ptr<RawConn>> tricklers, idle;
        // Each trickler sends a request line and one header but no blank line, so its head stays
        // incomplete and the connector must keep holding it open.
        for (int i = 0; i < 70; ++i) {
            tricklers.push_back(std::make_unique<RawConn>(cleat->port()));
            QVERIFY(tricklers.back()->send("GET /api/status HTTP/1.1\r\nHost: x\r\n"));
        }
        // Each of these opens a complete event stream request that the test never reads, so
        // anything the connector pushes to them piles up unread.
        for (int i = 0; i < 130; ++i) {
            idle.push_back(std::make_unique<RawConn>(cleat->port()));
            QVERIFY(idle.back()->send("GET /api/events HTTP/1.1\r\nX-Cleat: " + token + "\r\n\r\n"));
        }
        // The app's own stream must still deliver its first view while the 200 hostile connections
        // are open.
        EventStream app(*cleat);
        QVERIFY(app.waitForNth("view", 0));

        std::vector<double> ms;
        // Twenty rounds 50 ms apart keep the tricklers alive for about a second while status is
        // timed; every round adds one byte to each trickler's head.
        for (int round = 0; round < 20; ++round) {
            for (auto& t : tricklers)
                t->send("X");
            int status = 0;
            ms.push_back(statusMs(*cleat, &status));
            QCOMPARE(status, 200);
            QTest::qWait(50);
        }
        // After sorting, index size/2 (10 of 20) is the median and the back is the slowest round.
        std::sort(ms.begin(), ms.end());
        // The figure wanted is under 100 ms; a loaded test machine gets room.
        QVERIFY2(ms[ms.size() / 2] < 100, qPrintable(QString::number(ms[ms.size() / 2])));
        QVERIFY2(ms.back() < 1000, qPrintable(QString::number(ms.back())));

        // An act must still be accepted and its receipt delivered on the app's stream, tied to the
        // HTTP answer by req id.
        const auto act = cleat->postJson("/api/act", {{"action", "stop"}, {"agent", "a1"}});
        QCOMPARE(act.status, 200);
        const auto receipt = receiptFor(app, reqId(act));
        QVERIFY(receipt);
        QVERIFY(receipt->ok);
        // None of the hostile connections was answered or dropped meanwhile.
        for (auto& t : tricklers)
            QVERIFY(!t->readable(0));
    }

    // More connections than the caps allow, all silent: the oldest give way,
    // so a newcomer is still served.
    void newcomersGetInPastTheCap()
    {
        // These 700 connections send nothing at all, more than the connector's caps allow at once.
        std::vector<std::unique_ptr<RawConn>> silent;
        for (int i = 0; i < 700; ++i)
            silent.push_back(std::make_unique<RawConn>(cleat->port()));
        // The pause lets the connector accept the flood and make room before the timed request.
        QTest::qWait(200);
        int status = 0;
        const double ms = statusMs(*cleat, &status);
        QCOMPARE(status, 200);
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
        // The first ones were closed to make room.
        QVERIFY(silent.front()->readable(2000));
        // An empty read after the socket turned readable means the connector closed it without
        // sending any bytes, not even a 408.
        QCOMPARE(silent.front()->read(100), std::string());
    }

    // A head that doesn't arrive within its deadline is answered 408 and closed.
    void slowHeadsAreCut()
    {
        // The head grows by one header per 500 ms poll but never ends, so only a total deadline
        // can cut it; the 15 s guard ends the loop if no answer comes.
        RawConn slow(cleat->port());
        QVERIFY(slow.send("GET /api/status HTTP/1.1\r\n"));
        QElapsedTimer t;
        t.start();
        while (!slow.readable(500) && t.elapsed() < 15000)
            slow.send("X-A: b\r\n");
        const std::string answer = slow.read(500);
        QVERIFY2(answer.rfind("HTTP/1.1 408", 0) == 0, answer.c_str());
        // At least 9 s must have passed, so the cut came from the deadline and not from an early
        // drop.
        QVERIFY(t.elapsed() >= 9000);
    }

    // A 5 MiB Content-Length body and a 400 MiB chunked body must both be refused with 413, while
    // a 900 KiB chunked body must be stored with 200.
    void bodiesPastTheLimitAreRefused_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("content-length past the limit") << false << qint64(5) * 1024 * 1024 << 413;
        QTest::newRow("chunked, 400 MB") << true << qint64(400) * 1024 * 1024 << 413;
        QTest::newRow("chunked, within the limit") << true << qint64(900) * 1024 << 200;
    }
    void bodiesPastTheLimitAreRefused()
    {
        QFETCH(bool, chunked);
        QFETCH(qint64, bytes);
        QFETCH(int, status);
        RawConn c(cleat->port());
        // The body is wrapped as {"text": "…"}, whose framing adds 12 characters (10 before the
        // text, 2 after), so Content-Length announces bytes + 12.
        std::string head = "POST /api/notes HTTP/1.1\r\nX-Cleat: " + cleat->token() + "\r\nContent-Type: application/json\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(bytes + 12) + "\r\n\r\n";
        QVERIFY(c.send(head));
        auto piece = [&](std::string_view data) {
            if (!chunked)
                return c.send(data);
            char size[24];
            std::snprintf(size, sizeof size, "%zx\r\n", data.size());
            return c.send(size) && c.send(data) && c.send("\r\n");
        };
        piece("{\"text\": \"");
        const std::string block(64 * 1024, 'a');
        qint64 sent = 0;
        // Send until the connector answers; a refusal must come long before 400 MB.
        while (sent < bytes && !c.readable(0)) {
            // The last block is cut to what remains; 900 KiB is 14 full 64 KiB blocks plus a 4 KiB
            // tail.
            const auto n = std::min<qint64>(qint64(block.size()), bytes - sent);
            // A failed send, such as after the connector closed the socket, ends the loop so the
            // answer can still be read.
            if (!piece(std::string_view(block).substr(0, size_t(n))))
                break;
            sent += n;
        }
        // The closing quote and brace, plus the zero-size final chunk in chunked mode, go out only
        // if the connector has not already answered.
        if (!c.readable(0)) {
            piece("\"}");
            if (chunked)
                c.send("0\r\n\r\n");
        }
        const std::string answer = c.read(5000);
        QVERIFY2(answer.rfind("HTTP/1.1 " + std::to_string(status), 0) == 0, answer.substr(0, 200).c_str());
        // Fewer than 64 MiB may have been sent, so the 400 MiB body had to be refused while it was
        // still streaming in.
        QVERIFY(sent < 64 * 1024 * 1024);
        // notes.md must exist only in the accepted case, so refused bodies leave nothing on disk.
        QCOMPARE(QFileInfo::exists(cleat->homeFile("notes.md")), status == 200);
        // VmHWM is the process's peak resident memory in kB; staying under 100 MiB shows a refused
        // 400 MiB body was never held whole.
        const long peakKb = cleattest::procStatusKb(cleat->pid(), "VmHWM");
        QVERIFY2(peakKb > 0 && peakKb < 100 * 1024, qPrintable(QString::number(peakKb)));
    }

    // Prompt and route texts are capped at 100000 characters, notes at 1000000, cwd at 4096, and
    // NUL is refused; rows with an empty message check only the status.
    void textCapsAnswer400_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // big sits exactly at the cap and tooBig one past it, so both sides of the boundary are
        // exercised.
        const QString big(100000, QLatin1Char('x'));
        const QString tooBig = big + QLatin1Char('x');
        // A slash plus 5000 characters is 5001 in all, well past the 4096 cwd limit.
        const QString longPath = QLatin1Char('/') + QString(5000, QLatin1Char('d'));
        QTest::newRow("prompt at the cap") << "/api/act"
                                           << QJsonObject{{"action", "prompt"}, {"agent", "a1"}, {"text", big}} << 200
                                           << "";
        QTest::newRow("prompt past the cap")
            << "/api/act" << QJsonObject{{"action", "prompt"}, {"agent", "a1"}, {"text", tooBig}} << 400
            << "\"text\" is longer than 100000 characters.";
        QTest::newRow("route past the cap") << "/api/route" << QJsonObject{{"text", tooBig}} << 400
                                            << "\"text\" is longer than 100000 characters.";
        QTest::newRow("notes past the cap")
            << "/api/notes" << QJsonObject{{"text", QString(1000001, QLatin1Char('n'))}} << 400
            << "\"text\" is longer than 1000000 characters.";
        QTest::newRow("a folder past the cap")
            << "/api/act"
            << QJsonObject{{"action", "start"}, {"machine", "local"}, {"cwd", longPath}, {"agent_kind", "claude"}} << 400
            << "\"cwd\" is longer than 4096 characters.";
        QTest::newRow("NUL in a folder")
            << "/api/act"
            << QJsonObject{{"action", "start"}, {"machine", "local"}, {"cwd", QStringLiteral("/tmp/a") + QChar(0) + "b"},
                           {"agent_kind", "claude"}}
            << 400 << "Text can't contain NUL characters.";
    }
    void textCapsAnswer400()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, says);
        const auto r = cleat->postJson(path.toStdString(), body);
        QCOMPARE(r.status, status);
        if (!says.isEmpty())
            QCOMPARE(r.text(), says);
    }

    // Starts past the cap get a failed receipt; the mesh stops growing.
    void startedAgentsAreCapped()
    {
        EventStream s(*cleat);
        QVERIFY(s.waitForNth("view", 0));
        const QJsonObject start{{"action", "start"}, {"machine", "local"}, {"cwd", "/tmp/x"}, {"agent_kind", "claude"}};
        std::vector<std::string> reqs;
        // 66 starts: the first 64 fit under the cap and the last two must fail. Every HTTP answer
        // is still 200, because the refusal comes only in the receipt.
        for (int i = 0; i < 66; ++i) {
            const auto r = cleat->postJson("/api/act", start);
            QCOMPARE(r.status, 200);
            reqs.push_back(reqId(r));
        }
        for (int i = 0; i < 66; ++i) {
            const auto receipt = receiptFor(s, reqs[size_t(i)]);
            QVERIFY(receipt);
            // Requests 0 to 63 must succeed; 64 and 65 must fail with the cap message.
            QCOMPARE(receipt->ok, i < 64);
            if (i >= 64)
                QCOMPARE(receipt->text,
                         QStringLiteral("64 agents started from here are still running; close some before starting more."));
        }
        // Closing one makes room for one.
        const auto firstAgent = receiptFor(s, reqs[0])->agent;
        QVERIFY(firstAgent);
        QCOMPARE(cleat->postJson("/api/act", {{"action", "kill"}, {"agent", *firstAgent}}).status, 200);
        const auto again = cleat->postJson("/api/act", start);
        // A start after one kill must succeed again, so the cap counts running agents rather than
        // starts ever made.
        QVERIFY(receiptFor(s, reqId(again))->ok);
    }

    // Transcripts keep the newest messages within their bounds; read answers
    // with a bounded number of lines.
    void transcriptsAndTerminalsAreBounded()
    {
        // Fifteen prompts of just under 100000 characters, about 1.5 million in total, exceed the
        // 1000000-character transcript bound; each begins with its index so the newest can be
        // recognised.
        for (int i = 0; i < 15; ++i) {
            const QString text = QString::number(i) + QLatin1Char(' ') + QString(99990, QLatin1Char('t'));
            QCOMPARE(cleat->postJson("/api/act", {{"action", "prompt"}, {"agent", "a1"}, {"text", text}}).status, 200);
        }
        // The limit far exceeds the messages sent, so any trimming comes from the connector's own
        // bound.
        const auto peek = cleat->postJson("/api/peek", {{"agent", "a1"}, {"limit", 100000}});
        QCOMPARE(peek.status, 200);
        const QJsonArray msgs = peek.json().value(QLatin1String("messages")).toArray();
        qsizetype chars = 0;
        for (const auto& m : msgs)
            chars += m.toObject().value(QLatin1String("text")).toString().size();
        QVERIFY2(chars <= 1000000, qPrintable(QString::number(chars)));
        // The last message must be prompt 14, the final one sent, so trimming dropped the oldest.
        QVERIFY(msgs.last().toObject().value(QLatin1String("text")).toString().startsWith(QLatin1String("14 ")));

        // Six prompts of 2000 lines make 12000 lines; read must return fewer than 5000 even when
        // 100000 are asked for.
        for (int i = 0; i < 6; ++i) {
            const QString lines = QString(QStringLiteral("line\n")).repeated(2000);
            cleat->postJson("/api/act", {{"action", "prompt"}, {"agent", "a1"}, {"text", lines}});
        }
        const auto read = cleat->postJson("/api/read", {{"agent", "a1"}, {"lines", 100000}});
        QCOMPARE(read.status, 200);
        QVERIFY(read.json().value(QLatin1String("text")).toString().count(QLatin1Char('\n')) < 5000);
    }

    // A lone surrogate escape is stored as U+FFFD, so every view stays
    // decodable by the app.
    void loneSurrogatesBecomeReplacementCharacters()
    {
        EventStream s(*cleat);
        QVERIFY(s.waitForNth("view", 0));
        const std::string body = R"({"action":"start","machine":"local","cwd":"/tmp/p\ud800q","agent_kind":"claude"})";
        const auto start = cleat->post("/api/act", body);
        QCOMPARE(start.status, 200);
        const auto receipt = receiptFor(s, reqId(start));
        QVERIFY(receipt && receipt->ok && receipt->agent);
        // A lone low surrogate in a route text checks the same handling on another request path.
        const auto routed = cleat->post("/api/route", R"({"text":"lone \udc00 low"})");
        QCOMPARE(routed.status, 200);
        QVERIFY(receiptFor(s, reqId(routed)));

        bool escapeWritten = false;
        // Only the newest view is examined on each pass, and waitFor retries until the started
        // agent appears there with the replaced cwd.
        QVERIFY(s.waitFor([&](const EventStream::Events& evs) {
            for (auto it = evs.rbegin(); it != evs.rend(); ++it)
                if (it->name == "view") {
                    // OR-ing keeps a single sighting of a surrogate escape in any raw view across
                    // all retries.
                    escapeWritten |= it->data.find("\\ud") != std::string::npos;
                    const auto view = halyard::decodeMeshView(it->data);
                    // An undecodable view fails this pass and lets waitFor try again.
                    if (!view)
                        return false;
                    for (const auto& m : view->machines)
                        for (const auto& a : m.agents)
                            if (a.id == *receipt->agent)
                                return a.cwd == QStringLiteral("/tmp/p\uFFFDq");
                    return false;
                }
            return false;
        }));
        QVERIFY(!escapeWritten);
        // The agent's peek answer must not spell a surrogate escape either.
        const auto peek = cleat->postJson("/api/peek", {{"agent", *receipt->agent}, {"limit", 10}});
        QVERIFY(!peek.text().contains(QLatin1String("\\ud")));
    }
};

// Start-up checks that need a connector of their own.
class ServeStartup : public QObject {
    Q_OBJECT

private slots:
    // A token file readable by group and others must be tightened to 0600 at start, with a warning
    // in the output, while its content is still used as the token.
    void tokenIsMadePrivate()
    {
        CleatProcess cleat;
        QFile f(cleat.homeFile("local.token"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The trailing newline must not become part of the token, as the final comparison shows.
        f.write("0123456789abcdef\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                 | QFileDevice::ReadOther));
        QVERIFY2(cleat.start(fastArgs()), cleat.output().constData());
        struct stat st{};
        QCOMPARE(::stat(qPrintable(f.fileName()), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        // QTRY polls because the process output arrives asynchronously.
        QTRY_VERIFY(cleat.output().contains("local.token could be read by other users"));
        QCOMPARE(cleat.token(), std::string("0123456789abcdef"));
    }

    void addressesBeyondLoopbackNeedConsent_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<bool>("serves");
        QTest::newRow("loopback") << "127.0.0.1" << false << true;
        QTest::newRow("every interface") << "0.0.0.0" << false << false;
        QTest::newRow("every interface, allowed") << "0.0.0.0" << true << true;
    }
    void addressesBeyondLoopbackNeedConsent()
    {
        QFETCH(QString, host);
        QFETCH(bool, allow);
        QFETCH(bool, serves);
        CleatProcess cleat;
        if (allow) {
            QFile f(cleat.homeFile("settings.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(R"({"allow_remote_addr": true})");
        }
        // A free port keeps a bind clash from deciding the outcome.
        const QString addr = QStringLiteral("%1:%2").arg(host).arg(cleattest::freePort());
        QStringList args = fastArgs();
        args << QStringLiteral("--addr") << addr;
        // start with a 5000 ms limit reports whether the connector came up, which must match
        // serves.
        QCOMPARE(cleat.start(args, 5000), serves);
        if (!serves) {
            // The refusing connector exits by itself; wait for that before reading its message.
            QTRY_VERIFY(!cleat.running());
            QVERIFY2(cleat.output().contains("isn't a loopback address"), cleat.output().constData());
        }
    }
};

// Both classes run in one executable; OR-ing the qExec results makes the exit code nonzero if
// either class had failures.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int status = 0;
    {
        // Scoping each test object ends it before the next class runs.
        ServeReliability t;
        status |= QTest::qExec(&t, argc, argv);
    }
    {
        ServeStartup t;
        status |= QTest::qExec(&t, argc, argv);
    }
    return status;
}

#include "test_serve_reliability.moc"
