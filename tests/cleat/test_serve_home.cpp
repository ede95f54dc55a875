// `cleat serve` answers that depend on the home folder and the scenario's
// surroundings: relay sharing and invitations, ssh hosts, integrations,
// tools, the browser app, and refused scenario files.

#include "CleatProcess.h"

#include <QFileInfo>
#include <QTest>

using cleattest::CleatProcess;

namespace {

// The scenario folder sits two levels above the fixtures folder; smallArgs and the last two tests
// of this class load their scenario files from it.
QString scenarioDir()
{
    // Absolute, so it holds whatever folder the test runs in.
    return QStringLiteral(HALYARD_FIXTURES "/../../resources/scenarios");
}

QStringList smallArgs()
{
    // At a speed of 0.00001, a timeline step at 10 s would fall due after about 1,000,000 s, so
    // nothing in small.json moves while a test runs.
    return {QStringLiteral("--scenario"), scenarioDir() + QStringLiteral("/small.json"), QStringLiteral("--speed"),
            QStringLiteral("0.00001")};
}

bool writeJson(const QString& path, const QJsonObject& o)
{
    QFile f(path);
    // Gives true only if the file opened and at least one byte went out; WriteOnly truncates an
    // existing file, and the file is closed when f leaves scope.
    return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0;
}

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    // A missing or unparsable file yields an empty object, because a null QJsonDocument gives an
    // empty object(), so a comparison against expected content simply fails.
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

// QtTest calls init before each test slot and cleanup after it, so every test below talks to a
// freshly started cleat process held in cleat.
class ServeHome : public QObject {
    Q_OBJECT

    std::unique_ptr<CleatProcess> cleat;

private slots:
    void init()
    {
        cleat = std::make_unique<CleatProcess>();
        // Called before start so that it applies to the process that start launches.
        cleat->useFakePrograms();
        // If the start fails, the process's own output becomes the failure message.
        QVERIFY2(cleat->start(smallArgs()), cleat->output().constData());
    }
    // Destroying the CleatProcess ends this run before the next test's init starts another one.
    void cleanup() { cleat.reset(); }

    void firstStartWritesTheDefaultSettings()
    {
        // The address given on the command line is for this run only.
        QCOMPARE(readJson(cleat->homeFile("settings.json")), (QJsonObject{{"local_addr", "127.0.0.1:7717"}}));
        // Only the owner's read and write bits may be set, so any group or other permission bit on
        // settings.json fails the comparison; the whole-object compare above likewise fails on any
        // extra key.
        QCOMPARE(QFile::permissions(cleat->homeFile("settings.json")),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    void pairAndInviteWaitUntilALocalRelayIsShared()
    {
        // A local relay that isn't shared yet: this is the state in which pair and invite must
        // refuse.
        const QJsonObject mesh{{"relay", "http://127.0.0.1:7718"}, {"name", "workstation"}, {"mesh", "m-1"},
                               {"machine", "local"}, {"local_relay", true}, {"shared", false}};
        QVERIFY(writeJson(cleat->homeFile("mesh.json"), mesh));

        // Pairing needs the local relay to be reachable from outside, so before sharing it answers
        // 409 with a message saying why.
        const auto pair = cleat->post("/api/pair", "{}");
        QCOMPARE(pair.status, 409);
        QVERIFY(pair.text().contains("only runs on this computer"));
        QCOMPARE(cleat->post("/api/invite", "{}").status, 409);

        // Sharing rewrites mesh.json; the expected object below is the original with only shared
        // and shared_url changed.
        QCOMPARE(cleat->post("/api/share", "{}").status, 200);
        QJsonObject shared = mesh;
        shared.insert("shared", true);
        shared.insert("shared_url", "https://box.tail1234.ts.net:8443");
        QCOMPARE(readJson(cleat->homeFile("mesh.json")), shared); // other keys kept

        const auto paired = cleat->post("/api/pair", "{}");
        QCOMPARE(paired.status, 200);
        const QJsonObject p = paired.json();
        // Each value in the pair answer is checked, not just the known keys, so any new non-string
        // field fails here.
        for (const QString& k : p.keys())
            QVERIFY2(p.value(k).isString(), qPrintable(k)); // the phone reads an object of strings
        QVERIFY(p.value("url").toString().startsWith("cleat://pair?"));
        QVERIFY(p.value("browser_url").toString().startsWith("https://app.cleat.example"));
        // Two calls in a row must give different links, so a pairing link is fresh on every
        // request.
        QVERIFY(p.value("url").toString() != cleat->post("/api/pair", "{}").json().value("url").toString());

        const QJsonObject inv = cleat->post("/api/invite", "{}").json();
        for (const char* k : {"invite", "fingerprint", "command", "prompt"})
            QVERIFY2(inv.value(k).isString() && !inv.value(k).toString().isEmpty(), k);
        QVERIFY(inv.value("steps").isArray() && !inv.value("steps").toArray().isEmpty());
        for (const auto& step : inv.value("steps").toArray())
            QVERIFY(step.isString());
        // expires is in milliseconds since the epoch; with now at T it must exceed T + 1,740,000
        // ms, which allows a half-hour lifetime minus the time the test has already spent.
        QVERIFY(inv.value("expires").toInteger() > QDateTime::currentMSecsSinceEpoch() + 29 * 60 * 1000);
        // The invitation must appear inside the command, and the command inside the prompt, so
        // whichever one the user copies carries the invitation.
        QVERIFY(inv.value("command").toString().contains(inv.value("invite").toString()));
        QVERIFY(inv.value("prompt").toString().contains(inv.value("command").toString()));
    }

    void relayFaults_data()
    {
        QTest::addColumn<QByteArray>("meshJson"); // "" = no mesh.json
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        // A relay that isn't local has nothing to share, so share is a conflict (409) rather than
        // a server fault.
        QTest::newRow("remote relay: nothing to share")
            << QByteArray("{\"relay\": \"https:\/\/r.example\", \"mesh\": \"m\", \"local_relay\": false}") << "/api/share" << 409;
        // A mesh.json that doesn't parse, or one that has no relay, leaves the server unable to
        // act, which gives 503.
        QTest::newRow("unreadable mesh.json") << QByteArray("{") << "/api/pair" << 503;
        QTest::newRow("mesh.json without relay") << QByteArray(R"({"mesh":"m"})") << "/api/invite" << 503;
        // An empty meshJson means no mesh.json is written at all, and pairing then succeeds with
        // 200.
        QTest::newRow("scenario relay pairs") << QByteArray() << "/api/pair" << 200;
    }
    void relayFaults()
    {
        QFETCH(QByteArray, meshJson);
        QFETCH(QString, path);
        QFETCH(int, status);
        // Only rows with content write mesh.json; the scenario-relay row relies on the file being
        // absent.
        if (!meshJson.isEmpty()) {
            QFile f(cleat->homeFile("mesh.json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(meshJson);
        }
        const auto r = cleat->post(path.toStdString(), "{}");
        QCOMPARE(r.status, status);
        // Every refusal must carry a message that is non-empty and fits on one line.
        if (status != 200)
            QVERIFY(!r.body.empty() && r.body.find('\n') == std::string::npos);
        if (!meshJson.isEmpty()) {
            QFile f(cleat->homeFile("mesh.json"));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), meshJson); // refused: the file is left alone
        }
    }

    void sshHostsLeaveOutPatterns()
    {
        QDir().mkpath(cleat->userHome() + "/.ssh");
        QFile f(cleat->userHome() + "/.ssh/config");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A case-insensitive keyword and an '=' separator are accepted; entries holding *, ? or !
        // and Match lines are dropped; a quoted name stays one entry; the repeated build-box is
        // listed once.
        f.write("# hosts\n"
                "Host build-box gpu1\n"
                "  HostName 10.0.0.5\n"
                "host *.internal\n"
                "Host !bastion web?\n"
                "HOST=pi\n"
                "Host \"quoted name\" build-box\n"
                "Match host foo\n");
        f.close();
        // The expected array has exactly four names, so leaking foo from the Match line or any
        // pattern would fail the comparison.
        QCOMPARE(cleat->get("/api/ssh-hosts").jsonValue().toArray(),
                 QJsonArray({"build-box", "gpu1", "pi", "quoted name"}));
    }

    void sshInstallRunsNoCommandOfTheClient()
    {
        // Only an invitation of this mesh is ever taken from the command (the
        // rest is covered by the pairing tests).
        const auto r = cleat->postJson("/api/ssh-install", {{"host", "build-box"}, {"command", "echo 'hi'; touch /tmp/x"}});
        // The command is refused before anything runs; trimming the answer lets a trailing newline
        // pass.
        QCOMPARE(r.status, 400);
        QCOMPARE(r.text().trimmed(), QStringLiteral("The command holds no invitation to install with."));
    }

    void integrationsFollowTheHomeFile()
    {
        // Folds the integrations array into kind → installed and adds claude_hooks under the key
        // hooks; the home file is read again on every call.
        auto state = [&] {
            QHash<QString, bool> installed;
            const QJsonObject o = cleat->get("/api/integration").json();
            for (const auto& v : o.value("integrations").toArray())
                installed.insert(v.toObject().value("kind").toString(), v.toObject().value("installed").toBool());
            installed.insert("hooks", o.value("claude_hooks").toBool());
            return installed;
        };
        auto before = state();
        QCOMPARE(before.value("claude"), false);
        QCOMPARE(before.value("hooks"), false);
        // QHash::value gives false for an absent key, so the false checks above can't tell
        // "absent" from "not installed"; this contains check is what proves codex is listed.
        QVERIFY(before.contains("codex"));

        // grok is given a string, not a bool, and must still read as not installed afterwards.
        QVERIFY(writeJson(cleat->homeFile("integrations.json"), {{"claude", true}, {"codex", true}, {"grok", "yes"}}));
        const auto after = state();
        QCOMPARE(after.value("claude"), true);
        // Marking claude installed in integrations.json also makes claude_hooks report true.
        QCOMPARE(after.value("hooks"), true);
        QCOMPARE(after.value("codex"), true);
        QCOMPARE(after.value("grok"), false);
    }

    void toolsUpdateAndInstall_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("version"); // the tool's version afterwards; "" = not installed
        // The unknown id matches no tool, so for that row only the ok and error checks apply.
        QTest::newRow("update") << "/api/tools/update" << "tarn" << true << "0.9.3";
        QTest::newRow("install") << "/api/tools/install" << "opencode" << true << "1.2.0";
        QTest::newRow("unknown") << "/api/tools/install" << "nope" << false << "";
    }
    void toolsUpdateAndInstall()
    {
        QFETCH(QString, path);
        QFETCH(QString, id);
        QFETCH(bool, ok);
        QFETCH(QString, version);
        const QJsonObject r = cleat->postJson(path.toStdString(), {{"id", id}}).json();
        QCOMPARE(r.value("ok").toBool(), ok);
        // A success must carry output text and a failure must carry error text; neither may be
        // empty.
        QVERIFY(ok ? !r.value("output").toString().isEmpty() : !r.value("error").toString().isEmpty());
        // Only the entry with the requested id is checked: it must now be installed at the
        // expected version with no update pending.
        for (const auto& t : cleat->get("/api/tools?refresh=1").json().value("tools").toArray()) {
            const QJsonObject o = t.toObject();
            if (o.value("id").toString() != id)
                continue;
            QCOMPARE(o.value("installed").toBool(), true);
            QCOMPARE(o.value("version").toString(), version);
            QCOMPARE(o.value("update").toBool(), false);
        }
    }

    void browserAppPrivateSharing()
    {
        // By default the browser app isn't private and points at the public address.
        QJsonObject s = cleat->get("/api/webapp").json();
        QCOMPARE(s.value("private").toBool(), false);
        QCOMPARE(s.value("url").toString(), QStringLiteral("https://app.cleat.example"));
        s = cleat->postJson("/api/webapp", {{"private", true}}).json();
        QCOMPARE(s.value("private").toBool(), true);
        // Once private, the url given out is the private one.
        QCOMPARE(s.value("url").toString(), s.value("private_url").toString());
        // A later GET returns the same object, so the private setting persists across requests.
        QCOMPARE(cleat->get("/api/webapp").json(), s);
    }

    void usageRecord()
    {
        const QJsonArray groups = cleat->get("/api/usage").json().value("groups").toArray();
        QCOMPARE(groups.size(), 2);
        const QJsonObject row = groups[0].toObject().value("rows").toArray()[0].toObject();
        // The first row of the first of two groups reports 62 left.
        QCOMPARE(row.value("left").toInt(), 62);
        // "resets_in": 7200 in the file is a time two hours ahead.
        QVERIFY(qAbs(row.value("resets").toInteger() - QDateTime::currentMSecsSinceEpoch() - 7200000) < 60000);
        // The relative field from the file is not passed through to the answer.
        QVERIFY(!row.contains("resets_in"));
    }

    void badScenariosAreRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("says");
        // Each row pairs a file's content with a fragment the error must contain; errors name the
        // failing path, such as agents[0], or the value at fault.
        QTest::newRow("not json") << QByteArray("{") << "not valid JSON";
        QTest::newRow("no machines") << QByteArray(R"({"machines":[]})") << "machines";
        QTest::newRow("agent without id") << QByteArray(R"({"machines":[{"id":"m"}],"agents":[{"name":"x"}]})")
                                          << "agents[0]: missing \"id\"";
        QTest::newRow("status mistyped") << QByteArray(R"({"machines":[{"id":"m"}],"agents":[{"id":"a","status":3}]})")
                                         << "\"status\" must be a string";
        QTest::newRow("step names nobody")
            << QByteArray(R"({"machines":[{"id":"m"}],"timeline":[{"at":1,"do":"status","agent":"ghost","status":"idle"}]})")
            << "unknown agent \"ghost\"";
        QTest::newRow("unknown step") << QByteArray(R"({"machines":[{"id":"m"}],"timeline":[{"at":1,"do":"dance"}]})")
                                      << "unknown step";
    }
    void badScenariosAreRefused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, says);
        // The bad file is written into the connector's home folder, so each row overwrites the
        // previous one.
        const QString file = cleat->home() + "/bad.json";
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        const auto run = cleat->runCli({"serve", "--scenario", file, "--addr", "127.0.0.1:1"});
        QCOMPARE(run.exitCode, 1);
        const QString out = QString::fromUtf8(run.output).trimmed();
        // The error must be one line starting with the "cleat: scenario" prefix, and the process
        // must exit with 1.
        QVERIFY2(out.startsWith("cleat: scenario") && out.contains(says) && !out.contains('\n'), qPrintable(out));
    }

    // Without a writable home no client could read the token: one line, no serving.
    void anUnwritableHomeStopsServe()
    {
        // Creates a plain file, so a home path placed beneath it can never be created as a folder.
        QFile blocker(cleat->home() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A second process whose home lies under that file; the class's own cleat stays untouched.
        CleatProcess elsewhere(blocker.fileName() + "/home");
        const auto run = elsewhere.runCli({"serve", "--scenario", scenarioDir() + "/small.json", "--addr", "127.0.0.1:0"});
        QCOMPARE(run.exitCode, 1);
        const QString out = QString::fromUtf8(run.output).trimmed();
        // serve must stop with one line naming the home folder and must never reach the point of
        // printing "serving".
        QVERIFY2(out.startsWith("cleat: the connector's home") && out.contains("can't be written") && !out.contains('\n')
                     && !out.contains("serving"),
                 qPrintable(out));
    }

    void demoAndExampleScenariosLoad()
    {
        QVERIFY(cleat->start({"--demo"}));
        // The status body is parsed directly, without going through the json() helper.
        const QJsonObject first = QJsonDocument::fromJson(
            QByteArray::fromStdString(cleat->get("/api/status").body)).object();
        QCOMPARE(first.value("ok").toBool(), true);
        // The demo must include an agent a3 whose transcript can be read.
        QCOMPARE(cleat->postJson("/api/peek", {{"agent", "a3"}, {"limit", 40}}).status, 200);
        // small.json must also start without any --speed argument, at its normal pace.
        QVERIFY(cleat->start({"--scenario", scenarioDir() + "/small.json"}));
    }
};

// Runs the tests under a QCoreApplication with no GUI; the .moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(ServeHome)
#include "test_serve_home.moc"
