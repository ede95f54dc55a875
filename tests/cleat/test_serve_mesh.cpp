// `cleat serve` as the app sees it: token, event stream, actions, routing,
// terminal and transcript reads, bad input.

#include "CleatProcess.h"

#include "connector/Records.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTest>

using cleattest::CleatProcess;
using cleattest::EventStream;

namespace {

// Every ServeMesh test starts from this file unless it writes its own scenario into the home
// folder.
QString smallScenario()
{
    // Absolute, so it holds whatever folder the test runs in.
    return QStringLiteral(HALYARD_FIXTURES "/../../resources/scenarios/small.json");
}

// Fast receipts and views; the timeline held still unless a test wants it.
QStringList fastArgs(const QString& scenario, const QString& speed = QStringLiteral("0.00001"))
{
    // Receipts arrive after 30 ms, views are coalesced over 50 ms, and keepalive comments come
    // every 100 ms; each flag is followed by its value, which aChangeAfterAQuietSpellGoesOutAtOnce
    // relies on when it replaces the value after --coalesce-ms.
    return {QStringLiteral("--scenario"), scenario, QStringLiteral("--speed"), speed,
            QStringLiteral("--receipt-delay-ms"), QStringLiteral("30"), QStringLiteral("--coalesce-ms"),
            QStringLiteral("50"), QStringLiteral("--keepalive-ms"), QStringLiteral("100")};
}

// The mesh as a new client sees it: the view sent at once on connect.
std::optional<halyard::MeshView> currentView(const CleatProcess& cleat)
{
    // Each call opens a new stream of its own, so the first view on it is a snapshot of the mesh
    // at this moment, not one from an earlier stream.
    EventStream s(cleat);
    const auto first = s.waitForNth("view", 0);
    // No view arrived within waitForNth's wait, so there is nothing to decode.
    if (!first)
        return std::nullopt;
    // decodeMeshView can still return empty if the event's data doesn't decode.
    return halyard::decodeMeshView(first->data);
}

const halyard::Agent* findAgent(const halyard::MeshView& v, const QString& id)
{
    // Searches every machine in turn; the returned pointer points into v and is valid only while v
    // lives.
    for (const auto& m : v.machines)
        for (const auto& a : m.agents)
            if (a.id == id)
                return &a;
    return nullptr;
}

bool hasItem(const halyard::MeshView& v, const QString& id)
{
    // Looks in every machine's inbox, since an item belongs to one machine's inbox.
    for (const auto& m : v.machines)
        for (const auto& it : m.inbox)
            if (it.id == id)
                return true;
    return false;
}

qsizetype agentCount(const halyard::MeshView& v)
{
    qsizetype n = 0;
    // Sums the agents of all machines, because the view keeps agents per machine.
    for (const auto& m : v.machines)
        n += m.agents.size();
    return n;
}

std::optional<halyard::Receipt> receiptFor(const EventStream& s, const QString& req)
{
    std::optional<halyard::Receipt> found;
    // waitFor runs the predicate again on all events collected so far; receipts for other requests
    // are skipped, so a stream can serve several actions. If waitFor gives up, found stays empty.
    s.waitFor([&](const EventStream::Events& evs) {
        for (const auto& e : evs)
            if (e.name == "receipt")
                if (auto r = halyard::decodeReceipt(e.data); r && r->req == req) {
                    found = r;
                    return true;
                }
        return false;
    });
    return found;
}

// Parses a literal; invalid JSON yields an empty object.
QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

// Each test starts from small.json with fastArgs; tests that need another scenario or speed call
// start on the same object.
class ServeMesh : public QObject {
    Q_OBJECT

    std::unique_ptr<CleatProcess> cleat;

    void startSmall()
    {
        cleat = std::make_unique<CleatProcess>();
        // QVERIFY2 in this helper, called from init, still fails the current test and shows the
        // process output.
        QVERIFY2(cleat->start(fastArgs(smallScenario())), cleat->output().constData());
    }

private slots:
    void init() { startSmall(); }
    void cleanup() { cleat.reset(); }

    void tokenIsRequired_data()
    {
        QTest::addColumn<bool>("send");
        // "*" stands for the real token; "*x" is the real token plus one character, so matching
        // only a prefix of the header isn't enough.
        QTest::addColumn<QString>("token"); // "*" = the right one
        QTest::addColumn<int>("status");
        QTest::newRow("no header") << false << QString() << 401;
        QTest::newRow("empty") << true << QString() << 401;
        QTest::newRow("wrong") << true << QStringLiteral("0123") << 401;
        QTest::newRow("right plus one") << true << QStringLiteral("*x") << 401;
        QTest::newRow("right") << true << QStringLiteral("*") << 200;
    }
    void tokenIsRequired()
    {
        QFETCH(bool, send);
        QFETCH(QString, token);
        QFETCH(int, status);
        httplib::Headers h;
        if (send)
            h.emplace("X-Cleat", token.replace(QLatin1Char('*'), QString::fromStdString(cleat->token())).toStdString());
        QCOMPARE(cleat->get("/api/status", h).status, status);
        EventStream s(*cleat, h);
        // Waits up to 5 s for an event when access should be granted, but only 300 ms when it is
        // refused, since then no event ever comes; the stream's HTTP status is compared
        // afterwards.
        s.waitFor([](const EventStream::Events& e) { return !e.empty(); }, status == 200 ? 5000 : 300);
        QCOMPARE(s.status(), status);
    }

    void firstEventIsTheWholeMesh()
    {
        EventStream s(*cleat);
        const auto first = s.waitForNth("view", 0);
        QVERIFY(first);
        // The very first event on the stream must be a view, so nothing arrives ahead of the whole
        // mesh.
        QCOMPARE(s.events().front().name, std::string("view"));
        const auto v = halyard::decodeMeshView(first->data);
        QVERIFY2(v, first->data.c_str());
        QCOMPARE(v->me, QStringLiteral("local"));
        QCOMPARE(v->machines.size(), 2);
        QCOMPARE(agentCount(*v), 4);
        // The online list names the machines reachable at the start, with local first.
        QCOMPARE(v->online, (QStringList{"local", "laptop"}));
        QVERIFY(hasItem(*v, QStringLiteral("q1")));
        const auto* a1 = findAgent(*v, QStringLiteral("a1"));
        // a1 carries one running subagent in small.json.
        QCOMPARE(a1->subagentCount(), 1);
        // "since_ago": 90 in the file means ninety seconds before the start.
        QVERIFY(qAbs(QDateTime::currentMSecsSinceEpoch() - 90000 - a1->since) < 30000);
    }

    void actionsChangeTheMeshAndAnswerWithAReceipt_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");   // part of the receipt text
        QTest::addColumn<QString>("agent");  // agent to look at afterwards
        QTest::addColumn<QString>("status"); // its status then; "gone" = not listed
        // For failing rows, the agent, status and item columns are never consulted, because the
        // test returns after comparing the whole view.
        QTest::addColumn<QString>("item");   // an item that must be gone; "" = none

        // Each successful row names an agent by its display name in the receipt text, such as
        // heron for a2 or otter for a1.
        QTest::newRow("stop") << obj(R"({"action":"stop","agent":"a2"})") << true << "Stopped heron" << "a2" << "idle" << "";
        QTest::newRow("focus") << obj(R"({"action":"focus","agent":"a2"})") << true << "heron" << "a2" << "working" << "";
        QTest::newRow("kill") << obj(R"({"action":"kill","agent":"a2"})") << true << "Closed heron" << "a2" << "gone" << "";
        QTest::newRow("clear") << obj(R"({"action":"clear","item":"q1"})") << true << "Cleared" << "a1" << "blocked" << "q1";
        QTest::newRow("answer") << obj(R"({"action":"answer","agent":"a1","item":"q1","option":1})") << true
                                << "In-memory store" << "a1" << "working" << "q1";
        QTest::newRow("prompt") << obj(R"({"action":"prompt","agent":"a4","text":"Tighten the copy"})") << true
                                << "Sent to wren" << "a4" << "working" << "";
        QTest::newRow("prompt with item") << obj(R"({"action":"prompt","agent":"a1","text":"Use the keyring","item":"q1"})")
                                          << true << "Sent to otter" << "a1" << "working" << "q1";
        QTest::newRow("start") << obj(R"({"action":"start","machine":"laptop","cwd":"/Users/dev/src/site","agent_kind":"pi"})")
                               << true << "Started" << "" << "" << "";
        // Failed actions still answer 200 with a req; the failure is reported only in the receipt,
        // whose ok is false.
        QTest::newRow("unknown agent") << obj(R"({"action":"stop","agent":"nope"})") << false << "no agent" << "a2"
                                       << "working" << "";
        QTest::newRow("unknown item") << obj(R"({"action":"clear","item":"nope"})") << false << "gone" << "a1" << "blocked"
                                      << "";
        QTest::newRow("answer unknown item") << obj(R"({"action":"answer","agent":"a1","item":"nope","option":1})") << false
                                             << "gone" << "a1" << "blocked" << "";
        // q1 doesn't offer an option 9, so the answer is refused with that number in the message.
        QTest::newRow("option not offered") << obj(R"({"action":"answer","agent":"a1","item":"q1","option":9})") << false
                                            << "no option 9" << "a1" << "blocked" << "";
        QTest::newRow("unknown machine") << obj(R"({"action":"start","machine":"mars","cwd":"/x","agent_kind":"pi"})")
                                         << false << "no machine" << "" << "" << "";
    }
    void actionsChangeTheMeshAndAnswerWithAReceipt()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QString, agent);
        QFETCH(QString, status);
        QFETCH(QString, item);

        // The stream is opened before the post, so the receipt for this request is among the
        // events it collects.
        EventStream s(*cleat);
        const auto before = currentView(*cleat);
        QVERIFY(before);
        // Taken before the post, so a "since" set while handling the action is at least this
        // value.
        const qint64 sent = QDateTime::currentMSecsSinceEpoch();
        const auto r = cleat->postJson("/api/act", body);
        QCOMPARE(r.status, 200);
        const QString req = r.json().value("req").toString();
        QVERIFY(!req.isEmpty());
        // The answer holds only req; the outcome arrives later as a receipt event carrying the
        // same req.
        QCOMPARE(r.json().size(), 1);

        const auto receipt = receiptFor(s, req);
        QVERIFY(receipt);
        QCOMPARE(receipt->ok, ok);
        QVERIFY2(receipt->text.contains(text, Qt::CaseInsensitive), qPrintable(receipt->text));

        const auto after = currentView(*cleat);
        QVERIFY(after);
        // On failure the whole view is compared, so any change to any agent or item fails the row.
        if (!ok) {
            QCOMPARE(*after, *before); // a failed action changes nothing
            return;
        }
        if (!item.isEmpty())
            QVERIFY(!hasItem(*after, item));
        // A started agent has an id that only the receipt knows; the row's agent column is empty
        // for it.
        if (body.value("action") == "start") {
            QCOMPARE(agentCount(*after), agentCount(*before) + 1);
            const auto* fresh = findAgent(*after, *receipt->agent);
            QVERIFY(fresh);
            QCOMPARE(fresh->kind, QStringLiteral("pi"));
            QCOMPARE(fresh->machine, QStringLiteral("laptop"));
            QCOMPARE(fresh->cwd, QStringLiteral("/Users/dev/src/site"));
            return;
        }
        // The receipt must name the agent the action was taken on.
        QCOMPARE(receipt->agent.value_or(QString()), agent);
        const auto* a = findAgent(*after, agent);
        if (status == QLatin1String("gone")) {
            QVERIFY(!a);
            return;
        }
        QVERIFY(a);
        QCOMPARE(a->status, status);
        if (body.value("action") == "answer" || body.value("action") == "prompt")
            QVERIFY(a->since >= sent); // a fresh "since"
        // Focus must leave every field of the agent unchanged, including its since.
        if (body.value("action") == "focus")
            QCOMPARE(*a, *findAgent(*before, agent));
    }

    void routing_data()
    {
        QTest::addColumn<QString>("text");
        // "new" means the text started an agent, and "" means the receipt names none, as for a
        // summary.
        QTest::addColumn<QString>("agent");  // receipt's agent; "new" = a started one; "" = none
        QTest::addColumn<QString>("starts"); // the receipt text starts with this
        QTest::addColumn<QString>("names");  // and contains this

        QTest::newRow("by name") << "otter: use the in-memory store" << "a1" << "Sent to otter" << "otter";
        // Questions about everyone are answered with a summary of all four agents instead of being
        // sent to one.
        QTest::newRow("what is everyone doing") << "what is everyone doing?" << "" << "4 agents" << "otter";
        QTest::newRow("status") << "Status?" << "" << "4 agents" << "waiting on you";
        // The typographic apostrophe must be recognised just like a plain one.
        QTest::newRow("what's everyone up to") << QString::fromUtf8("What\u2019s everyone up to") << "" << "4 agents"
                                               << "heron";
        QTest::newRow("anything else") << "Add a dark mode toggle" << "new" << "Started" << "billing-api";
        // Names match case-sensitively, so "Otter:" doesn't reach otter and the text starts a new
        // agent; the empty names column matches any text.
        QTest::newRow("name must match exactly") << "Otter: hello" << "new" << "Started" << "";
    }
    void routing()
    {
        QFETCH(QString, text);
        QFETCH(QString, agent);
        QFETCH(QString, starts);
        QFETCH(QString, names);

        // Opened before the post so the route's receipt is collected.
        EventStream s(*cleat);
        const auto r = cleat->postJson("/api/route", {{"text", text}});
        QCOMPARE(r.status, 200);
        const auto receipt = receiptFor(s, r.json().value("req").toString());
        QVERIFY(receipt);
        QVERIFY(receipt->ok);
        QVERIFY2(receipt->text.startsWith(starts), qPrintable(receipt->text));
        QVERIFY2(receipt->text.contains(names), qPrintable(receipt->text));
        // A summary answer names no agent.
        if (agent.isEmpty())
            QVERIFY(!receipt->agent);
        else if (agent != QLatin1String("new"))
            QCOMPARE(*receipt->agent, agent);
        else {
            // Started in the project of the most recently active agent (heron, codex).
            const auto v = currentView(*cleat);
            const auto* a = findAgent(*v, *receipt->agent);
            QVERIFY(a);
            // billing-api is the project of heron, the most recently active agent, and the new
            // agent takes both that folder and heron's kind.
            QCOMPARE(a->cwd, QStringLiteral("/home/dev/src/billing-api"));
            QCOMPARE(a->kind, QStringLiteral("codex"));
            QCOMPARE(a->status, QStringLiteral("working"));
        }
    }

    void screenshotMustLieInTheShotsFolder_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("ok");
        QTest::newRow("inside") << "inside" << true;
        QTest::newRow("outside") << "outside" << false;
        // Escapes the folder through "..", while symlink lies inside by name but points outside.
        QTest::newRow("dot-dot escape") << "dotdot" << false;
        QTest::newRow("symlink out") << "symlink" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("missing") << "missing" << false;
        // A path that isn't absolute is refused even though a file of that name exists in the
        // folder.
        QTest::newRow("relative") << "relative" << false;
    }
    void screenshotMustLieInTheShotsFolder()
    {
        QFETCH(QString, which);
        QFETCH(bool, ok);
        const QString shots = cleat->shotsDir();
        // The sub folder exists so that the "folder" row points at a directory, not a file.
        QVERIFY(QDir().mkpath(shots + "/sub"));
        auto touch = [](const QString& p) {
            QFile f(p);
            // Succeeds only if all three bytes were written.
            return f.open(QIODevice::WriteOnly) && f.write("png") == 3;
        };
        QVERIFY(touch(shots + "/in.png"));
        QVERIFY(touch(cleat->cacheHome() + "/out.png"));
        // A link inside the shots folder whose target is the file outside it.
        QFile::link(cleat->cacheHome() + "/out.png", shots + "/link.png");
        const QHash<QString, QString> paths{
            {"inside", shots + "/in.png"},
            {"outside", cleat->cacheHome() + "/out.png"},
            {"dotdot", shots + "/../../out.png"},
            {"symlink", shots + "/link.png"},
            {"folder", shots + "/sub"},
            {"missing", shots + "/none.png"},
            {"relative", "in.png"},
        };

        EventStream s(*cleat);
        const auto before = currentView(*cleat);
        const auto r = cleat->postJson("/api/route", {{"text", "otter: what is wrong here?"}, {"screenshot", paths[which]}});
        QCOMPARE(r.status, 200);
        const auto receipt = receiptFor(s, r.json().value("req").toString());
        QVERIFY(receipt);
        QCOMPARE(receipt->ok, ok);
        // An accepted picture is acknowledged by its file name at the end of the receipt text.
        if (ok)
            QVERIFY2(receipt->text.endsWith("Picture received: in.png."), qPrintable(receipt->text));
        if (!ok) {
            QVERIFY2(receipt->text.contains("screenshot"), qPrintable(receipt->text));
            // A refused screenshot stops the whole message: the view is exactly as it was before.
            QCOMPARE(*currentView(*cleat), *before);
        }
    }

    void readGivesTheLastLines()
    {
        const auto r = cleat->postJson("/api/read", {{"agent", "a1"}, {"lines", 2}});
        QCOMPARE(r.status, 200);
        const QString text = r.json().value("text").toString();
        QCOMPARE(text.split('\n').size(), 2);
        QVERIFY2(text.contains("keyring"), qPrintable(text));

        // Asking for 500 lines, more than the terminal holds, returns all of it from the first
        // command on.
        const QString all = cleat->postJson("/api/read", {{"agent", "a1"}, {"lines", 500}}).json().value("text").toString();
        QVERIFY(all.startsWith("$ npm test -- login"));
        // The two-line answer above must be the tail of the full text.
        QVERIFY(all.endsWith(text));

        const auto unknown = cleat->postJson("/api/read", {{"agent", "nope"}, {"lines", 5}});
        QCOMPARE(unknown.status, 404);
        QVERIFY(unknown.text().contains("nope"));
        // A 404 names the unknown agent on a single line.
        QVERIFY(!unknown.text().contains('\n'));
    }

    void peekGivesTheTranscriptRecord()
    {
        const auto r = cleat->postJson("/api/peek", {{"agent", "a1"}, {"limit", 2}});
        QCOMPARE(r.status, 200);
        const QJsonObject o = r.json();
        const QJsonArray msgs = o.value("messages").toArray();
        QCOMPARE(msgs.size(), 2);
        // With limit 2 the newest two come back, and the older of them, a tool message, comes
        // first.
        QCOMPARE(msgs[0].toObject().value("role").toString(), QStringLiteral("tool")); // newest two, oldest first
        QVERIFY(msgs[1].toObject().value("text").toString().contains("keyring"));
        QVERIFY(msgs[1].toObject().value("ts").isDouble());
        const QJsonArray subs = o.value("subagents").toArray();
        QCOMPARE(subs.size(), 1);
        QCOMPARE(subs[0].toObject().value("description").toString(), QStringLiteral("Run the login test 20 times"));
        QVERIFY(subs[0].toObject().value("started").isDouble());
        QCOMPARE(o.value("model").toString(), QStringLiteral("claude-sonnet-4"));
        QCOMPARE(o.value("branch").toString(), QStringLiteral("fix/login-flake"));
        QVERIFY(o.value("screen").toString().contains("token store"));

        // a1 has three messages in all, so a limit of 40 returns all three.
        QCOMPARE(cleat->postJson("/api/peek", {{"agent", "a1"}, {"limit", 40}}).json().value("messages").toArray().size(), 3);
        QCOMPARE(cleat->postJson("/api/peek", {{"agent", "nope"}, {"limit", 40}}).status, 404);

        // A prompt shows up as the user's message.
        EventStream s(*cleat);
        const auto req = cleat->postJson("/api/act", {{"action", "prompt"}, {"agent", "a1"}, {"text", "Try again"}});
        QVERIFY(receiptFor(s, req.json().value("req").toString()));
        const QJsonArray now = cleat->postJson("/api/peek", {{"agent", "a1"}, {"limit", 1}}).json().value("messages").toArray();
        // With limit 1 only the newest message comes back, which is now the prompt just sent.
        QCOMPARE(now[0].toObject().value("role").toString(), QStringLiteral("me"));
        QCOMPARE(now[0].toObject().value("text").toString(), QStringLiteral("Try again"));
    }

    void answeredItemsReplyShowsInTerminalAndTranscript_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("sent");
        // Answering with option 2 sends that option's label; option 1 of q1 gives "In-memory
        // store", as in the actions table.
        QTest::newRow("answer") << obj(R"({"action":"answer","agent":"a1","item":"q1","option":2})") << "The real keyring";
        QTest::newRow("reply to the item") << obj(R"({"action":"prompt","agent":"a1","item":"q1","text":"Use a fake"})")
                                           << "Use a fake";
    }
    void answeredItemsReplyShowsInTerminalAndTranscript()
    {
        QFETCH(QJsonObject, body);
        QFETCH(QString, sent);
        EventStream s(*cleat);
        const auto req = cleat->postJson("/api/act", body);
        QVERIFY(receiptFor(s, req.json().value("req").toString()));
        const QString terminal =
            cleat->postJson("/api/read", {{"agent", "a1"}, {"lines", 500}}).json().value("text").toString();
        // The terminal shows the sent text after a "> " prefix.
        QVERIFY2(terminal.contains("> " + sent), qPrintable(terminal));
        const QJsonObject last =
            cleat->postJson("/api/peek", {{"agent", "a1"}, {"limit", 1}}).json().value("messages").toArray()[0].toObject();
        // The transcript gets the same text as a message from "me".
        QCOMPARE(last.value("role").toString(), QStringLiteral("me"));
        QCOMPARE(last.value("text").toString(), sent);
    }

    void badInputIsRefusedAndChangesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << "/api/act" << QByteArray("{\"action\": ");
        QTest::newRow("array") << "/api/act" << QByteArray("[]");
        QTest::newRow("no action") << "/api/act" << QByteArray("{}");
        QTest::newRow("unknown action") << "/api/act" << QByteArray(R"({"action":"explode","agent":"a1"})");
        QTest::newRow("stop without agent") << "/api/act" << QByteArray(R"({"action":"stop"})");
        // Covers fields of the wrong JSON type as well as missing ones: a numeric agent, a string
        // or fractional option, a mistyped item.
        QTest::newRow("kill with numeric agent") << "/api/act" << QByteArray(R"({"action":"kill","agent":2})");
        QTest::newRow("option as string") << "/api/act" << QByteArray(R"({"action":"answer","agent":"a1","item":"q1","option":"1"})");
        QTest::newRow("fractional option") << "/api/act" << QByteArray(R"({"action":"answer","agent":"a1","item":"q1","option":1.5})");
        QTest::newRow("prompt item mistyped") << "/api/act" << QByteArray(R"({"action":"prompt","agent":"a1","text":"x","item":7})");
        QTest::newRow("start without cwd") << "/api/act" << QByteArray(R"({"action":"start","machine":"local","agent_kind":"pi"})");
        QTest::newRow("route without text") << "/api/route" << QByteArray("{}");
        QTest::newRow("route empty text") << "/api/route" << QByteArray(R"({"text":"   "})");
        QTest::newRow("route screenshot mistyped") << "/api/route" << QByteArray(R"({"text":"hi","screenshot":5})");
        QTest::newRow("read negative lines") << "/api/read" << QByteArray(R"({"agent":"a1","lines":-1})");
        QTest::newRow("peek limit mistyped") << "/api/peek" << QByteArray(R"({"agent":"a1","limit":"40"})");
        QTest::newRow("notes text mistyped") << "/api/notes" << QByteArray(R"({"text":null})");
        QTest::newRow("webapp private mistyped") << "/api/webapp" << QByteArray(R"({"private":"yes"})");
        QTest::newRow("tool without id") << "/api/tools/install" << QByteArray("{}");
        QTest::newRow("pair not json") << "/api/pair" << QByteArray("nope");
        // A host beginning with '-' is refused before any ssh command is built from it.
        QTest::newRow("ssh option as host") << "/api/ssh-install" << QByteArray(R"({"host":"-oProxyCommand=x","command":"id"})");
    }
    void badInputIsRefusedAndChangesNothing()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        // Notes are set first, so a bad notes request that overwrote them would be detected below.
        cleat->postJson("/api/notes", {{"text", "kept"}});
        const auto before = currentView(*cleat);
        const auto r = cleat->post(path.toStdString(), body.toStdString());
        QCOMPARE(r.status, 400);
        // rfind with position 0 is a prefix test, so a charset suffix after text/plain still
        // passes.
        QVERIFY2(r.contentType.rfind("text/plain", 0) == 0, r.contentType.c_str());
        QVERIFY(!r.body.empty());
        QVERIFY2(r.body.find('\n') == std::string::npos, r.body.c_str());
        QCOMPARE(*currentView(*cleat), *before);
        // The notes and webapp checks catch bad bodies sent to those paths, which the view
        // comparison doesn't cover.
        QCOMPARE(cleat->get("/api/notes").json().value("text").toString(), QStringLiteral("kept"));
        QCOMPARE(cleat->get("/api/webapp").json().value("private").toBool(), false);
    }

    void unknownPathIs404()
    {
        // Unknown paths give 404 for both GET and POST.
        QCOMPARE(cleat->get("/api/nothing").status, 404);
        QCOMPARE(cleat->post("/api/nothing", "{}").status, 404);
    }

    void notesSurviveARestart()
    {
        // A newline and curly quotes check that the notes survive byte for byte.
        const QString text = QString::fromUtf8("Prefer small PRs.\nThe server is \u201Cbuild-box\u201D.");
        QCOMPARE(cleat->postJson("/api/notes", {{"text", text}}).status, 200);
        QCOMPARE(cleat->stop(), 0); // SIGTERM ends it cleanly
        QVERIFY(cleat->start(fastArgs(smallScenario())));
        QCOMPARE(cleat->get("/api/notes").json().value("text").toString(), text);
        // Posting empty text clears the notes rather than being refused.
        QCOMPARE(cleat->postJson("/api/notes", {{"text", ""}}).status, 200);
        QCOMPARE(cleat->get("/api/notes").json().value("text").toString(), QString());
    }

    void timelinePlaysAtTheChosenSpeed()
    {
        // small.json: a finished item at 10 s, the laptop offline at 15 s and back at 20 s.
        QVERIFY(cleat->start(fastArgs(smallScenario(), QStringLiteral("100"))));
        EventStream s(*cleat);
        auto sawView = [&](const std::function<bool(const halyard::MeshView&)>& pred) {
            // Looks through every event so far, so a view that has since been replaced by a later
            // one still counts.
            return s.waitFor([&](const EventStream::Events& evs) {
                for (const auto& e : evs)
                    if (e.name == "view")
                        if (const auto v = halyard::decodeMeshView(e.data); v && pred(*v))
                            return true;
                return false;
            });
        };
        QVERIFY(sawView([](const halyard::MeshView& v) {
            // a2 is done and its finished item d1 is in an inbox; a2 must be present for the
            // findAgent result to be used.
            return hasItem(v, "d1") && findAgent(v, "a2")->status == QLatin1String("done");
        }));
        QVERIFY(sawView([](const halyard::MeshView& v) { return !v.online.contains("laptop"); }));
        // The laptop comes back and d1 is still listed, so going offline didn't drop it.
        QVERIFY(sawView([](const halyard::MeshView& v) { return v.online.contains("laptop") && hasItem(v, "d1"); }));
    }

    void aChangeAfterAQuietSpellGoesOutAtOnce()
    {
        // Leading edge: "one" leaves at once, alone (a trailing edge would
        // hold it until "two" had replaced it); "two", 0.4 s later, waits
        // until the interval since "one" has passed.
        const auto step = [](double at, const char* activity) {
            return QJsonObject{{"at", at}, {"do", "activity"}, {"agent", "a"}, {"activity", activity}};
        };
        QJsonObject scenario{{"machines", QJsonArray{QJsonObject{{"id", "m"}}}},
                             {"agents", QJsonArray{QJsonObject{{"id", "a"}, {"machine", "m"}, {"status", "working"}}}},
                             {"timeline", QJsonArray{step(1.5, "one"), step(1.9, "two")}}};
        const QString file = cleat->home() + "/quiet.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(scenario).toJson());
        f.close();
        QStringList args = fastArgs(file, QStringLiteral("1"));
        // Coalescing over 1500 ms at speed 1: "one" at 1.5 s goes out at once; "two" at 1.9 s is
        // held until about 3.0 s, 1.5 s after "one".
        args[args.indexOf(QStringLiteral("--coalesce-ms")) + 1] = QStringLiteral("1500");
        QVERIFY(cleat->start(args));

        EventStream s(*cleat);
        // Matches the raw event text, so it depends on the view's JSON having no space after the
        // colon.
        const auto shows = [](const std::string& what) {
            return [what](const EventStream::Events& evs) {
                for (const auto& e : evs)
                    if (e.name == "view" && e.data.find("\"activity\":\"" + what + "\"") != std::string::npos)
                        return true;
                return false;
            };
        };
        QVERIFY(s.waitFor(shows("one"), 5000));
        QElapsedTimer sinceOne;
        sinceOne.start();
        QVERIFY(s.waitFor(shows("two"), 5000));
        // 1000 ms rather than the full 1100 ms remaining after the 0.4 s gap leaves slack for
        // timing.
        QVERIFY2(sinceOne.elapsed() >= 1000, qPrintable(QString::number(sinceOne.elapsed())));
        QVERIFY(s.count("view") <= 3); // on connect, "one", "two"
    }

    void loopingDoesNotPileUpItemsOfDepartedAgents()
    {
        // Every round an agent comes, finishes and goes; its finished item
        // may outlive it for a while, but not for ever.
        QJsonObject scenario{
            {"machines", QJsonArray{QJsonObject{{"id", "m"}}}},
            {"loop", 1.0},
            {"timeline",
             QJsonArray{
                 QJsonObject{{"at", 0.1}, {"do", "add_agent"}, {"agent", QJsonObject{{"id", "t"}, {"machine", "m"}}}},
                 QJsonObject{{"at", 0.2}, {"do", "add_item"},
                             {"item", QJsonObject{{"id", "i"}, {"agent", "t"}, {"kind", "done"}, {"title", "x"}}}},
                 QJsonObject{{"at", 0.3}, {"do", "remove_agent"}, {"agent", "t"}}}}};
        const QString file = cleat->home() + "/loop.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(scenario).toJson());
        f.close();
        QVERIFY(cleat->start(fastArgs(file, QStringLiteral("2")))); // a round every 500 ms
        EventStream s(*cleat);
        // Waits until some view mentions "t.4", which takes several rounds, allowing up to 8 s.
        QVERIFY(s.waitFor(
            [](const EventStream::Events& evs) {
                for (const auto& e : evs)
                    if (e.name == "view" && e.data.find("\"t.4\"") != std::string::npos)
                        return true;
                return false;
            },
            8000));
        // The largest inbox seen on the first machine across all views must be exactly one item,
        // so finished items from earlier rounds don't pile up.
        qsizetype most = 0;
        for (const auto& e : s.events())
            if (e.name == "view")
                if (const auto v = halyard::decodeMeshView(e.data))
                    most = std::max(most, v->machines.first().inbox.size());
        QCOMPARE(most, qsizetype(1));
    }

    void quickChangesAreCoalesced()
    {
        // 200 changes at the same instant must not become 200 views.
        QJsonArray steps;
        // All 200 steps share the same time, so they fall due together at 1 s.
        for (int i = 0; i < 200; ++i)
            steps << QJsonObject{{"at", 1.0}, {"do", "activity"}, {"agent", "a"}, {"activity", QString::number(i)}};
        QJsonObject scenario{{"machines", QJsonArray{QJsonObject{{"id", "m"}}}},
                             {"agents", QJsonArray{QJsonObject{{"id", "a"}, {"machine", "m"}, {"status", "working"}}}},
                             {"timeline", steps}};
        const QString file = cleat->home() + "/burst.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(scenario).toJson());
        f.close();
        // Speed 1 with the 50 ms coalescing from fastArgs.
        QVERIFY(cleat->start(fastArgs(file, QStringLiteral("1"))));

        EventStream s(*cleat);
        // The newest event must carry the last value, so coalescing never drops the final state.
        QVERIFY(s.waitFor([](const EventStream::Events& evs) {
            return !evs.empty() && evs.back().data.find("\"activity\":\"199\"") != std::string::npos;
        }));
        // At most four views for 200 changes, counting the one sent on connect.
        QVERIFY2(s.count("view") <= 4, qPrintable(QString::number(s.count("view"))));
        // Quiet streams still carry a comment now and then (100 ms here).
        QVERIFY(s.waitFor([&](const EventStream::Events&) { return s.comments() > 0; }, 2000));
    }
};

// Runs the tests under a QCoreApplication with no GUI; the .moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(ServeMesh)
#include "test_serve_mesh.moc"
