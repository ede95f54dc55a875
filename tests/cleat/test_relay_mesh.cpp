// Connectors of several homes meet through a real Mosquitto on loopback (run
// by `cleat relay` on a free port): they see each other's machines, carry
// acts and receipts across, notice a vanished machine, survive a broker
// restart, and refuse what strangers and tampered messages bring.

#include "CleatProcess.h"
#include "RelaySeal.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using cleattest::CleatProcess;
using cleattest::CliRun;
using cleattest::EventStream;

namespace {

// Returns the JSON object stored in the file at path. A file that can't be opened, or that doesn't
// hold a JSON object, gives an empty object, so a caller reading a key then gets an empty string
// or value instead of an error.
QJsonObject readJson(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// Replaces the file's whole contents. Returns true only if the file opened and every byte was
// written, so a short write counts as failure.
bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Walks the events newest first and parses the first "view" it meets, so the result is always the
// latest view. With no view event yet it returns an empty object, which several waits below treat
// as "not ready".
QJsonObject lastView(const EventStream::Events& evs)
{
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
        if (it->name == "view")
            return QJsonDocument::fromJson(QByteArray::fromStdString(it->data)).object();
    return {};
}

// Keeps the order of the view's "machines" array, so everyMachineSeesTheOthers can check that the
// first id is the viewing machine's own.
QStringList machineIds(const QJsonObject& view)
{
    QStringList ids;
    for (const auto& m : view.value(QLatin1String("machines")).toArray())
        ids << m.toObject().value(QLatin1String("machine")).toObject().value(QLatin1String("id")).toString();
    return ids;
}

// Flattens the agents of every machine into one list. For example, with alpha, beta and gamma each
// serving one agent, the list is a1, b1, c1, whatever order the view gives them.
QStringList agentIds(const QJsonObject& view)
{
    QStringList ids;
    for (const auto& m : view.value(QLatin1String("machines")).toArray())
        for (const auto& a : m.toObject().value(QLatin1String("agents")).toArray())
            ids << a.toObject().value(QLatin1String("id")).toString();
    return ids;
}

// A machine counts as online only if its id is an element of the view's "online" array. A view
// without that array, such as the empty one lastView gives before any view arrives, reads as
// offline.
bool isOnline(const QJsonObject& view, const QString& machine)
{
    return view.value(QLatin1String("online")).toArray().contains(machine);
}

// Waits until an event named "receipt" carries the given req, and returns its parsed body. On
// timeout the optional stays empty, and callers check it with QVERIFY. The predicate rescans every
// event on each call, so a receipt that arrived before this call is still found.
std::optional<QJsonObject> receipt(const EventStream& events, const QString& req, int timeoutMs)
{
    std::optional<QJsonObject> found;
    events.waitFor(
        [&](const EventStream::Events& evs) {
            for (const auto& e : evs) {
                // Each event's data is parsed before its name is checked. Data that isn't a JSON
                // object parses to an empty object, whose empty req never matches a real request.
                const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(e.data)).object();
                if (e.name == "receipt" && o.value(QLatin1String("req")).toString() == req) {
                    found = o;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// One machine's scenario: agent AGENT, blocked on question ITEM.
QByteArray machineScenario(const QString& name, const QString& agent, const QString& item)
{
    // Builds one machine whose id and name are both name, one blocked agent, and one inbox item
    // owned by that agent with two options. For example, ("beta", "b1", "qb") gives machine beta,
    // agent b1 and question qb, the ids the later tests act on.
    return QJsonDocument(QJsonObject{
                             {"machines", QJsonArray{QJsonObject{{"id", name}, {"name", name}}}},
                             {"agents", QJsonArray{QJsonObject{{"id", agent}, {"name", agent}, {"status", "blocked"}}}},
                             {"inbox", QJsonArray{QJsonObject{{"id", item}, {"agent", agent}, {"title", "Proceed?"},
                                                              {"options", QJsonArray{"Yes", "No"}}}}},
                         })
        .toJson();
}

// A machine of the mesh: its own connector home serving a one-machine scenario.
struct Machine {
    // Each Machine owns a separate connector home and process. The id below is read from that
    // home.
    CleatProcess cleat;
    // Path of the scenario file passed to --scenario. It must be set and written before start(),
    // and tests may change it between a stop and the next start.
    QString scenario;

    // Reads the id fresh from the home's mesh.json on every call, so it is empty until init or
    // join has written that file.
    QString id() const { return readJson(cleat.homeFile(QStringLiteral("mesh.json"))).value(QLatin1String("machine")).toString(); }
    // Sets the environment before launching, so the process starts with a 5 s keep-alive.
    // aVanishedMachineGoesOfflineWithinTheKeepAlive's 15 s wait is sized against that 5 s. Returns
    // whatever CleatProcess::start reports.
    bool start()
    {
        cleat.setEnv(QStringLiteral("CLEAT_RELAY_KEEPALIVE_S"), QStringLiteral("5"));
        cleat.setEnv(QStringLiteral("CLEAT_RECEIPT_DELAY_MS"), QStringLiteral("0"));
        return cleat.start({QStringLiteral("--scenario"), scenario, QStringLiteral("--mesh")});
    }
};

} // namespace

// One relay process and three machines are shared by every test slot. They are started once in
// initTestCase. The slots then run in declaration order, and several stop and restart the relay,
// beta or gamma, so each slot waits for the state it needs instead of assuming it.
class TestRelayMesh : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Chosen once in initTestCase and reused by every startRelay, so homes whose mesh names
    // relayUrl() find a restarted relay at the same address.
    quint16 relayPort = 0;
    // Null while no relay runs. stopRelay resets it and startRelay creates a fresh process.
    std::unique_ptr<QProcess> relay;
    // alpha's home creates the mesh with init. beta and gamma join it with a code that alpha's
    // pair command prints.
    Machine alpha, beta, gamma;

    bool startRelay()
    {
        // A new QProcess on every start lets brokerRestartLosesNoActAndRepeatsNone stop the relay
        // and start it again on the same port.
        relay = std::make_unique<QProcess>();
        relay->setProcessChannelMode(QProcess::MergedChannels);
        // The relay runs with alpha's process environment.
        relay->setProcessEnvironment(alpha.cleat.env());
        relay->start(cleattest::cleatBin(), {QStringLiteral("relay"), QStringLiteral("--port"), QString::number(relayPort)});
        if (!relay->waitForStarted(5000))
            return false;
        QByteArray said;
        // Reads the merged output until "relay on" appears or 10 s pass with nothing new. Each
        // waitForReadyRead restarts the 10 s, so a slow but talkative relay can take longer in
        // total.
        while (!said.contains("relay on") && relay->waitForReadyRead(10000))
            said += relay->readAll();
        // On failure, logs everything the relay printed so the cause shows in the test output.
        if (!said.contains("relay on"))
            qWarning("cleat relay: %s", said.constData());
        return said.contains("relay on");
    }
    void stopRelay()
    {
        // Returning early on a null relay makes cleanupTestCase harmless when initTestCase skipped
        // before the relay started.
        if (!relay)
            return;
        // Asks the relay to exit first, and kills it only if it hasn't finished after 10 s.
        relay->terminate();
        if (!relay->waitForFinished(10000))
            relay->kill();
        relay.reset();
    }

    // The relay address as the homes are given it: the loopback address with the chosen port.
    QString relayUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(relayPort); }

    // Another home joined with a code of alpha's mesh, its mesh.json then changed by edit.
    bool joinAltered(Machine& m, const std::function<void(QJsonObject&)>& edit, const QString& name)
    {
        // The code is the first line of pair's output, read the same way initTestCase reads it.
        const QString code = alpha.cleat.runCli({QStringLiteral("pair")}).output.split('\n').first();
        if (m.cleat.runCli({QStringLiteral("join"), code, QStringLiteral("--name"), name}).exitCode != 0)
            return false;
        QJsonObject mesh = readJson(m.cleat.homeFile(QStringLiteral("mesh.json")));
        edit(mesh);
        // The scenario lives in the test's temporary directory, next to the shared ones.
        m.scenario = dir.filePath(name + QStringLiteral(".json"));
        return writeText(m.cleat.homeFile(QStringLiteral("mesh.json")), QJsonDocument(mesh).toJson())
            && writeText(m.scenario, machineScenario(name, name + QStringLiteral("-agent"), name + QStringLiteral("-q")));
    }

    // Builds the mosquitto client options -h, -p, -u and -P from alpha's relay_user and
    // relay_password. The command-line tools therefore log in exactly as the homes do.
    QStringList relayLogin()
    {
        const QJsonObject mesh = readJson(alpha.cleat.homeFile(QStringLiteral("mesh.json")));
        return {"-h", "127.0.0.1", "-p", QString::number(relayPort), "-u", mesh.value("relay_user").toString(), "-P",
                mesh.value("relay_password").toString()};
    }
    // Full topics are "cleat/<relay_user>/<tail>". For example, tail "s/beta-id" becomes
    // "cleat/<user>/s/beta-id", the topic the relay user's homes use.
    QString fullTopic(const QString& tail)
    {
        return QStringLiteral("cleat/%1/%2").arg(readJson(alpha.cleat.homeFile("mesh.json")).value("relay_user").toString(), tail);
    }

    // What someone with the relay login records with mosquitto_sub: the next
    // message on a topic (a retained one at once) after trigger ran.
    QByteArray capture(const QString& topicTail, const std::function<void()>& trigger = {})
    {
        QProcess sub;
        // Line-buffered, so its word that it has subscribed arrives at once.
        sub.start(QStringLiteral("stdbuf"), QStringList{"-oL", "mosquitto_sub"} + relayLogin() + QStringList{"-d", "-q", "1", "-C", "1", "-F", "%x", "-t", fullTopic(topicTail)});
        QByteArray said;
        // The trigger runs only after the broker confirms the subscription. Otherwise a message
        // that isn't retained could be published before the subscription exists and be missed.
        while (!said.contains("received SUBACK") && sub.waitForReadyRead(10000))
            said += sub.readAllStandardOutput();
        if (trigger)
            trigger();
        // If no message comes within 15 s, the subscriber is killed and the result is empty.
        // Callers check for that with isEmpty.
        if (!sub.waitForFinished(15000)) {
            sub.kill();
            sub.waitForFinished(2000);
            return {};
        }
        said += sub.readAllStandardOutput();
        // Debug lines begin with "Client " or "Subscribed". The first other non-empty line is the
        // hex payload, turned back into the original bytes.
        for (const QByteArray& line : said.split('\n'))
            if (!line.isEmpty() && !line.startsWith("Client ") && !line.startsWith("Subscribed"))
                return QByteArray::fromHex(line);
        return {};
    }

    // A message as a member with key k would send it: its JSON with k's public half, signed, sealed.
    QByteArray signedFor(const cleat::SigningKey& k, const QString& tail, QJsonObject o)
    {
        // The mesh key is the base64 "key" field of alpha's mesh.json. Every member home shares it
        // after joining.
        const QByteArray meshKey = QByteArray::fromBase64(readJson(alpha.cleat.homeFile("mesh.json")).value("key").toString().toLatin1());
        o.insert("key", QString::fromLatin1(k.publicBytes().toBase64()));
        const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
        const QByteArray topic = fullTopic(tail).toUtf8();
        return cleat::seal(meshKey, topic, k.sign(cleat::signedBytes(topic, json)) + json);
    }
    // Rebuilds a member's signing key from the base64 "machine_key" in its mesh.json. The optional
    // is dereferenced unchecked, so it must only be called for a home that has joined.
    static cleat::SigningKey keyOf(const Machine& m)
    {
        return *cleat::SigningKey::fromPrivate(QByteArray::fromBase64(
            readJson(m.cleat.homeFile("mesh.json")).value("machine_key").toString().toLatin1()));
    }

    // mosquitto_pub with alpha's relay login: an insider of the broker without the mesh key.
    int publishRaw(const QString& topicTail, const QByteArray& payload, bool retain = false)
    {
        // Every call overwrites the same file, so publishes must not overlap.
        const QString file = dir.filePath(QStringLiteral("payload.bin"));
        writeText(file, payload);
        QProcess pub;
        pub.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args = relayLogin() + QStringList{"-q", "1", "-t", fullTopic(topicTail), "-f", file};
        if (retain)
            args << "-r";
        pub.start(QStringLiteral("mosquitto_pub"), args);
        pub.waitForFinished(10000);
        return pub.exitCode();
    }

private slots:
    // Skips the whole suite when neither a mosquitto on PATH nor /usr/sbin/mosquitto exists.
    // Otherwise the setup order is: relay up, alpha init against it, one pair code, beta and gamma
    // join, scenarios written, and only then are all three started.
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty()
            && !QFile::exists(QStringLiteral("/usr/sbin/mosquitto")))
            QSKIP("mosquitto is not installed (scripts/bootstrap installs it)");
        // This port is also where the relay comes back after every restart.
        relayPort = cleattest::freePort();
        QVERIFY(startRelay());
        // init makes alpha's home the first member of a mesh on this relay.
        const CliRun init = alpha.cleat.runCli({"init", "--relay", relayUrl(), "--name", "alpha"});
        QVERIFY2(init.exitCode == 0, init.output.constData());
        // The relay only this computer reaches still pairs connector homes on this computer.
        const CliRun pair = alpha.cleat.runCli({QStringLiteral("pair")});
        QVERIFY2(pair.exitCode == 0, pair.output.constData());
        // One code serves both joins below.
        const QString code = QString::fromUtf8(pair.output.split('\n').first());
        for (Machine* m : {&beta, &gamma}) {
            // Names the home after its member: beta or gamma.
            const QString name = m == &beta ? QStringLiteral("beta") : QStringLiteral("gamma");
            const CliRun join = m->cleat.runCli({QStringLiteral("join"), code, QStringLiteral("--name"), name});
            QVERIFY2(join.exitCode == 0, join.output.constData());
        }
        alpha.scenario = dir.filePath("alpha.json");
        beta.scenario = dir.filePath("beta.json");
        gamma.scenario = dir.filePath("gamma.json");
        // The agents a1, b1, c1 and questions qa, qb, qc written here are the ids the later tests
        // use.
        QVERIFY(writeText(alpha.scenario, machineScenario("alpha", "a1", "qa")));
        QVERIFY(writeText(beta.scenario, machineScenario("beta", "b1", "qb")));
        QVERIFY(writeText(gamma.scenario, machineScenario("gamma", "c1", "qc")));
        // On a failed start, the machine's own output is shown.
        for (Machine* m : {&alpha, &beta, &gamma})
            QVERIFY2(m->start(), m->cleat.output().constData());
    }

    void cleanupTestCase()
    {
        // The machines stop before the relay, so each can still reach the broker while shutting
        // down.
        for (Machine* m : {&alpha, &beta, &gamma})
            m->cleat.stop();
        stopRelay();
    }

    void everyMachineSeesTheOthers()
    {
        // Each machine must reach a view that is connected, with three agents (one per scenario)
        // and three machines online. It must name itself as "me", list itself first, and report no
        // relay_error.
        for (Machine* m : {&alpha, &beta, &gamma}) {
            EventStream events(m->cleat);
            QVERIFY2(events.waitFor(
                         [&](const auto& evs) {
                             const QJsonObject v = lastView(evs);
                             return v.value(QLatin1String("connected")).toBool() && agentIds(v).size() == 3
                                 && v.value(QLatin1String("online")).toArray().size() == 3;
                         },
                         10000),
                     qPrintable(QJsonDocument(lastView(events.events())).toJson()));
            const QJsonObject v = lastView(events.events());
            QCOMPARE(v.value(QLatin1String("me")).toString(), m->id());
            QCOMPARE(machineIds(v).first(), m->id()); // this machine first
            QVERIFY(!v.contains(QLatin1String("relay_error")));
        }
    }

    void anActOnAnotherMachineReachesItAndItsReceiptReturns()
    {
        EventStream atAlpha(alpha.cleat);
        EventStream atBeta(beta.cleat);
        // Acts only once alpha sees all three machines online, so the act has a route to beta.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return lastView(evs).value("online").toArray().size() == 3; }, 10000));
        // Option 1 answers beta's question qb. The response carries the req that the receipt will
        // echo.
        const auto r = alpha.cleat.postJson("/api/act", {{"action", "answer"}, {"agent", "b1"}, {"item", "qb"}, {"option", 1}});
        QCOMPARE(r.status, 200);
        const auto got = receipt(atAlpha, r.json().value("req").toString(), 10000);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(true));
        QCOMPARE(got->value("agent").toString(), QStringLiteral("b1"));
        // Beta carried it out: the question is gone and the agent works, there and at alpha.
        const auto answered = [](const auto& evs) {
            const QJsonObject v = lastView(evs);
            for (const auto& m : v.value("machines").toArray())
                for (const auto& i : m.toObject().value("inbox").toArray())
                    if (i.toObject().value("id").toString() == QLatin1String("qb"))
                        return false;
            return !v.isEmpty();
        };
        QVERIFY(atBeta.waitFor(answered, 10000));
        QVERIFY(atAlpha.waitFor(answered, 10000));
    }

    void anActOnAnUnknownAgentFailsAtHome()
    {
        EventStream atAlpha(alpha.cleat);
        // Waits for a first view before acting, so the act isn't sent before the connector is up.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return !lastView(evs).isEmpty(); }));
        const auto r = alpha.cleat.postJson("/api/act", {{"action", "stop"}, {"agent", "nobody"}});
        // The act is accepted and a receipt is still expected for it, but it reports failure
        // because no machine serves an agent named "nobody".
        const auto got = receipt(atAlpha, r.json().value("req").toString(), 10000);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(false));
    }

    // Screens and transcripts are read on each agent's own machine: asked
    // elsewhere, the answer names that machine instead of calling it unknown.
    void readingAnotherMachinesAgentNamesItsMachine()
    {
        EventStream atAlpha(alpha.cleat);
        // Waits until alpha knows b1 is on beta. Before that, reading b1 would get the 404 for an
        // unknown agent rather than the expected 409.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return agentIds(lastView(evs)).contains("b1"); }, 10000));
        // Each row gives a path, the body key that gets the value 10, an agent, the expected
        // status, and the exact text expected for every status other than 200.
        const struct {
            const char* path;
            const char* key;
            const char* agent;
            int status;
            const char* says;
        } cases[] = {
            {"/api/read", "lines", "b1", 409, "That agent runs on beta; its screen can be read only there."},
            {"/api/peek", "limit", "b1", 409, "That agent runs on beta; its transcript can be read only there."},
            {"/api/read", "lines", "a1", 200, ""},
            {"/api/peek", "limit", "nobody", 404, "There's no agent \"nobody\"."},
        };
        for (const auto& c : cases) {
            const auto r = alpha.cleat.postJson(c.path, {{"agent", c.agent}, {c.key, 10}});
            QCOMPARE(r.status, c.status);
            // A 200 row only checks the status; its body isn't compared.
            if (c.status != 200)
                QCOMPARE(r.text(), QString::fromUtf8(c.says));
        }
    }

    void brokerRestartLosesNoActAndRepeatsNone()
    {
        EventStream atAlpha(alpha.cleat);
        // Starts from a connected alpha, so the later disconnect is seen as a change.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return lastView(evs).value("connected").toBool(); }, 10000));
        stopRelay();
        // With the relay gone, alpha's view must show it as not connected and carry a relay_error
        // string.
        QVERIFY(atAlpha.waitFor(
            [](const auto& evs) {
                const QJsonObject v = lastView(evs);
                return !v.value("connected").toBool() && v.value("relay_error").isString();
            },
            10000));
        // Sent while the relay is down: it waits, then goes once.
        const QString text = QStringLiteral("run the tests once");
        // The prompt is accepted with 200 while no relay runs.
        const auto r = alpha.cleat.postJson("/api/act", {{"action", "prompt"}, {"agent", "b1"}, {"text", text}});
        QCOMPARE(r.status, 200);
        QVERIFY(startRelay());
        // Allows 30 s for the relay restart, the reconnect and the delivery.
        const auto got = receipt(atAlpha, r.json().value("req").toString(), 30000);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(true));
        // Waits for all three machines to be online again, so the following slots start from a
        // full mesh.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return lastView(evs).value("online").toArray().size() == 3; }, 20000));

        // Beta's transcript must hold the text exactly once: zero would mean the act was lost, and
        // two would mean it was sent twice.
        const auto peek = beta.cleat.postJson("/api/peek", {{"agent", "b1"}, {"limit", 100}});
        int times = 0;
        for (const auto& m : peek.json().value("messages").toArray())
            times += m.toObject().value("text").toString() == text;
        QCOMPARE(times, 1);
    }

    void strangersSeeNothingAndCanDoNothing()
    {
        // wrongKey keeps a valid relay login but has its mesh key replaced by bytes of the right
        // length, so the broker admits it. wrongLogin keeps the real key but has the password
        // "guessed".
        Machine wrongKey, wrongLogin;
        QVERIFY(joinAltered(wrongKey,
                            [](QJsonObject& m) {
                                m.insert("key", QString::fromLatin1(QByteArray(cleat::kMeshKeyBytes, 'x').toBase64()));
                            },
                            "stranger"));
        QVERIFY(joinAltered(wrongLogin, [](QJsonObject& m) { m.insert("relay_password", "guessed"); }, "intruder"));
        QVERIFY(wrongKey.start());
        QVERIFY(wrongLogin.start());

        // The relay lets the one with a good login in, but its messages open for no one.
        EventStream atStranger(wrongKey.cleat);
        QVERIFY(atStranger.waitFor([](const auto& evs) { return lastView(evs).value("connected").toBool(); }, 10000));
        // Alpha's output must report the stranger's state topic s/<id> as not sealed. That shows
        // the broker delivered the message and alpha couldn't open it.
        QTRY_VERIFY_WITH_TIMEOUT(alpha.cleat.output().contains(
                                     QStringLiteral("on cleat/%1/s/%2 that isn't sealed").arg(readJson(wrongKey.cleat.homeFile("mesh.json")).value("relay_user").toString(), wrongKey.id()).toUtf8()),
                                 10000);
        EventStream atAlpha(alpha.cleat);
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return !lastView(evs).isEmpty(); }));
        // Alpha never lists the stranger, and the stranger's own view lists only itself.
        QVERIFY(!machineIds(lastView(atAlpha.events())).contains(wrongKey.id()));
        QCOMPARE(machineIds(lastView(atStranger.events())), QStringList{wrongKey.id()});
        // What it sends to an agent it can't see stays at home and fails there.
        const auto r = wrongKey.cleat.postJson("/api/act", {{"action", "stop"}, {"agent", "b1"}});
        const auto got = receipt(atStranger, r.json().value("req").toString(), 10000);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(false));

        // A wrong password never gets in, and says why.
        EventStream atIntruder(wrongLogin.cleat);
        // The intruder's relay_error must name the refused login. Its view stays disconnected and
        // alpha never lists it.
        QVERIFY(atIntruder.waitFor(
            [](const auto& evs) {
                return lastView(evs).value("relay_error").toString().contains(QLatin1String("refused this machine's login"));
            },
            10000));
        QVERIFY(!lastView(atIntruder.events()).value("connected").toBool());
        QVERIFY(!machineIds(lastView(atAlpha.events())).contains(wrongLogin.id()));
    }

    void aRelayThatNeverAnswersIsNamed()
    {
        Machine lost;
        // A freshly picked free port, so nothing is expected to answer there.
        const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(cleattest::freePort());
        QVERIFY(joinAltered(lost, [&](QJsonObject& m) { m.insert("relay", nowhere); }, "lost"));
        QVERIFY(lost.start());
        EventStream events(lost.cleat);
        QVERIFY(events.waitFor(
            [&](const auto& evs) {
                // The exact message names the configured relay URL.
                return lastView(evs).value("relay_error").toString()
                    == QStringLiteral("The relay at %1 doesn't answer; trying again.").arg(nowhere);
            },
            15000));
        // Its own machine stays in view and online.
        QVERIFY(isOnline(lastView(events.events()), lost.id()));
    }

    void hostileMessagesAreRefusedWithOneLine()
    {
        // Every case is published with alpha's relay login by mosquitto_pub. Only alpha's output
        // is checked for each refusal.
        const QString betaId = beta.id();
        const QJsonObject mesh = readJson(alpha.cleat.homeFile(QStringLiteral("mesh.json")));
        const QByteArray key = QByteArray::fromBase64(mesh.value("key").toString().toLatin1());
        const QString base = QStringLiteral("cleat/%1/").arg(mesh.value("relay_user").toString());
        // A freshly generated key that no member of the mesh holds.
        const auto evil = *cleat::SigningKey::generate();
        const auto sealedFor = [&](const QString& tail, const QJsonObject& o) { return signedFor(evil, tail, o); };
        // A state that claims to be beta's machine, with seq 99.
        QJsonObject forgedState{{"seq", 99},
                                {"machine", QJsonObject{{"id", betaId}, {"name", "beta"}, {"os", "linux"}, {"can_route", true},
                                                        {"primary", true}, {"tarn", true}, {"version", "9"}}},
                                {"agents", QJsonArray{}}, {"inbox", QJsonArray{}}};
        QByteArray tampered = sealedFor("s/evil", {{"t", "state"}, {"from", "evil"}, {"boot", "x"}, {"state", forgedState}});
        // Flips the lowest bit of the middle byte of a correctly sealed payload. Alpha must then
        // report it as not sealed with this mesh's key.
        tampered[tampered.size() / 2] = char(tampered.at(tampered.size() / 2) ^ 1);

        struct Case {
            QString topic;
            QByteArray payload;
            const char* says;
        };
        // Each row targets one check: bytes that aren't sealed, a tampered seal, a state naming
        // beta on evil's topic, beta's topic with "from" evil, a state that isn't an object, a
        // numeric act, a signature followed by invalid JSON, and JSON sealed without a signature.
        const QList<Case> cases{
            {"s/evil", "not sealed at all", "isn't sealed with this mesh's key"},
            {"s/evil", tampered, "isn't sealed with this mesh's key"},
            // Another machine's id inside a state sealed with the right key.
            {"s/evil", sealedFor("s/evil", {{"t", "state"}, {"from", "evil"}, {"boot", "x"}, {"state", forgedState}}),
             "describes another machine"},
            {"s/" + betaId, sealedFor("s/" + betaId, {{"t", "state"}, {"from", "evil"}, {"state", forgedState}}),
             "claims to come from"},
            {"s/evil", sealedFor("s/evil", {{"t", "state"}, {"from", "evil"}, {"state", "nonsense"}}), "not a machine state"},
            {"q/" + alpha.id(), sealedFor("q/" + alpha.id(), {{"t", "act"}, {"from", "evil"}, {"req", "r1"}, {"act", 5}}),
             "malformed request"},
            {"s/evil", cleat::seal(key, (base + "s/evil").toUtf8(), evil.sign("x") + "{not json"), "malformed message"},
            // As cleat sealed messages before machines signed them.
            {"s/evil", cleat::seal(key, (base + "s/evil").toUtf8(), QJsonDocument(QJsonObject{{"t", "state"}, {"from", "evil"}}).toJson()),
             "unsigned message"},
        };
        for (const Case& c : cases) {
            // Counts the phrase before and after, instead of looking for it at all, because
            // several rows expect the same phrase and earlier tests may have printed it already.
            const qsizetype before = alpha.cleat.output().count(c.says);
            QCOMPARE(publishRaw(c.topic, c.payload), 0);
            QTRY_VERIFY2_WITH_TIMEOUT(alpha.cleat.output().count(c.says) > before, c.says, 10000);
        }
        // Larger than the relay takes: the broker drops the sender, nobody else notices.
        publishRaw("s/evil", QByteArray(5 << 20, 'x'));

        EventStream atAlpha(alpha.cleat);
        // After every hostile message, alpha's view still has no "evil" machine, beta's b1
        // remains, and alpha is still running.
        QVERIFY(atAlpha.waitFor([](const auto& evs) { return !lastView(evs).isEmpty(); }));
        const QJsonObject v = lastView(atAlpha.events());
        QVERIFY(!machineIds(v).contains(QStringLiteral("evil")));
        QVERIFY(agentIds(v).contains(QStringLiteral("b1"))); // beta's real state stands
        QVERIFY(alpha.cleat.running());
    }

    // A member holds the mesh key and its own machine key, but can't speak
    // for another machine: not its state, its presence or its receipts.
    void aMemberCannotSpeakForAnother()
    {
        EventStream atAlpha(alpha.cleat);
        const QString betaId = beta.id();
        // Starts from beta online with b1 listed, so any effect of a forgery would show.
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), betaId) && agentIds(lastView(evs)).contains("b1"); }, 10000));
        // gamma's real key, so the forgeries are signed by a roster member, just not by beta.
        const cleat::SigningKey member = keyOf(gamma);
        // The forged state adds an inbox item "deploy". Its absence afterwards shows the state was
        // not taken.
        const QJsonObject state{{"seq", 1000000},
                                {"machine", QJsonObject{{"id", betaId}, {"name", "beta"}, {"os", "linux"}, {"can_route", true},
                                                        {"primary", true}, {"tarn", true}, {"version", "9"}}},
                                {"agents", QJsonArray{QJsonObject{{"id", "b1"}, {"machine", betaId}, {"kind", "claude"}, {"name", "b1"},
                                                                  {"status", "blocked"}}}},
                                {"inbox", QJsonArray{QJsonObject{{"id", "deploy"}, {"agent", "b1"}, {"kind", "question"},
                                                                 {"title", "Allow deploy to production?"}}}}};
        // Both forgeries, and the forged receipt below, must draw this same phrase.
        const QByteArray says = "it isn't signed with that machine's key in the roster";
        const struct {
            QString tail;
            QJsonObject message;
        } forgeries[] = {
            {"s/" + betaId, {{"t", "state"}, {"from", betaId}, {"boot", 1000000}, {"state", state}}},
            {"p/" + betaId, {{"t", "presence"}, {"from", betaId}, {"boot", 1000000}, {"online", false}}},
        };
        for (const auto& f : forgeries) {
            const qsizetype before = alpha.cleat.output().count(says);
            // The state goes to beta's state topic and the presence to beta's presence topic, each
            // sealed for its own topic.
            QCOMPARE(publishRaw(f.tail, signedFor(member, f.tail, f.message)), 0);
            QTRY_VERIFY_WITH_TIMEOUT(alpha.cleat.output().count(says) > before, 10000);
        }
        // The forged presence said offline, yet beta stays online.
        QVERIFY(isOnline(lastView(atAlpha.events()), betaId));
        for (const auto& m : lastView(atAlpha.events()).value("machines").toArray())
            for (const auto& i : m.toObject().value("inbox").toArray())
                QVERIFY(i.toObject().value("id").toString() != QLatin1String("deploy"));

        // A receipt for a request beta hasn't carried out yet.
        ::kill(pid_t(beta.cleat.pid()), SIGSTOP);
        // Beta is stopped just above, so the act alpha sends now waits unanswered. That gives the
        // forged receipt a request that beta has not yet answered.
        QString appReq;
        const QByteArray act = capture("q/" + betaId, [&] {
            appReq = alpha.cleat.postJson("/api/act", {{"action", "stop"}, {"agent", "b1"}}).json().value("req").toString();
        });
        const QByteArray meshKey = QByteArray::fromBase64(readJson(alpha.cleat.homeFile("mesh.json")).value("key").toString().toLatin1());
        // Opens the captured act with the mesh key and its topic. The JSON follows the signature,
        // the same layout signedFor builds, so the req is read from what comes after
        // kSignatureBytes.
        const auto opened = cleat::unseal(meshKey, fullTopic("q/" + betaId).toUtf8(), act);
        const QString req = opened ? QJsonDocument::fromJson(opened->mid(cleat::kSignatureBytes)).object().value("req").toString() : QString();
        const qsizetype before = alpha.cleat.output().count(says);
        const QString tail = "r/" + alpha.id();
        // A receipt sent on alpha's receipt topic, claiming to be from beta and saying the act
        // failed, but signed with gamma's key.
        publishRaw(tail, signedFor(member, tail, {{"t", "receipt"}, {"from", betaId}, {"req", req}, {"ok", false}, {"text", "forged"}}));
        // The result is stored before beta is resumed, and every check comes after the resume, so
        // a failing check never leaves beta stopped.
        const bool refused = QTest::qWaitFor([&] { return alpha.cleat.output().count(says) > before; }, 10000);
        ::kill(pid_t(beta.cleat.pid()), SIGCONT);
        QVERIFY2(!req.isEmpty(), qPrintable(QStringLiteral("%1 bytes, opened %2, app req %3").arg(act.size()).arg(opened.has_value()).arg(appReq)));
        QVERIFY(refused);
        // Once beta runs again, the real receipt arrives with ok true, so the forged failure was
        // not taken.
        const auto got = receipt(atAlpha, appReq, 15000);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(true));
    }

    void aVanishedMachineGoesOfflineWithinTheKeepAlive()
    {
        EventStream atAlpha(alpha.cleat);
        // Gamma is killed without warning, so no goodbye is sent.
        const QString gone = gamma.id();
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), gone); }, 10000));
        ::kill(pid_t(gamma.cleat.pid()), SIGKILL); // no goodbye: only the broker's last will tells
        // Keep-alive 5 s: the broker gives up after 1.5 times that.
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return !isOnline(lastView(evs), gone); }, 15000));
        // It stays listed, offline, with its last agents.
        QVERIFY(machineIds(lastView(atAlpha.events())).contains(gone));
        // Gamma is restarted so the following slots find it online again.
        gamma.cleat.stop();
        QVERIFY(gamma.start());
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), gone); }, 10000));
    }

    void aStoppedMachineSaysGoodbye()
    {
        EventStream atAlpha(alpha.cleat);
        const QString leaving = gamma.id();
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), leaving); }, 10000));
        // A clean disconnect suppresses the last will: the goodbye itself must arrive.
        QCOMPARE(gamma.cleat.stop(), 0);
        // 5 s is shorter than the 7.5 s the last will would take, so going offline in time can
        // only come from the goodbye itself.
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return !isOnline(lastView(evs), leaving); }, 5000));
        QVERIFY(gamma.start());
    }

    // A captured request sent again after the machine restarted is not
    // carried out again: the machine remembers it on disk until its deadline.
    void aReplayedActAfterARestartIsNotCarriedOut()
    {
        EventStream atAlpha(alpha.cleat);
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), beta.id()); }, 10000));
        const QString text = QStringLiteral("deploy once");
        QString req;
        // Captures the sealed act as it travels to beta, then waits for its successful receipt.
        const QByteArray act = capture("q/" + beta.id(), [&] {
            req = alpha.cleat.postJson("/api/act", {{"action", "prompt"}, {"agent", "b1"}, {"text", text}}).json().value("req").toString();
        });
        QVERIFY(!act.isEmpty());
        const auto got = receipt(atAlpha, req, 10000);
        QVERIFY(got && got->value("ok").toBool());

        // Beta restarts, so only what it kept on disk can recognise the copy.
        beta.cleat.stop();
        QVERIFY(beta.start());
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), beta.id()); }, 10000));
        // The restarted machine answers the copy with the receipt it gave, and does nothing.
        const QByteArray repeated = capture("r/" + alpha.id(), [&] { QCOMPARE(publishRaw("q/" + beta.id(), act), 0); });
        QVERIFY(!repeated.isEmpty());
        // The prompt text must appear nowhere in b1's transcript.
        const auto peek = beta.cleat.postJson("/api/peek", {{"agent", "b1"}, {"limit", 100}});
        QCOMPARE(peek.status, 200);
        for (const auto& m : peek.json().value("messages").toArray())
            QVERIFY(m.toObject().value("text").toString() != text);
    }

    // A machine frozen past an act's deadline never carries it out when it
    // wakes, and the asker reports the failure only after the deadline.
    void anActPastItsDeadlineIsNeverCarriedOut()
    {
        Machine hasty;
        // An empty edit: a plain new member, given a 2 s act timeout through its environment
        // before it starts.
        QVERIFY(joinAltered(hasty, [](QJsonObject&) {}, "hasty"));
        hasty.cleat.setEnv(QStringLiteral("CLEAT_ACT_TIMEOUT_S"), QStringLiteral("2"));
        QVERIFY(hasty.start());
        EventStream atHasty(hasty.cleat);
        // Starts from hasty seeing beta online with b1, so the act is routed to beta rather than
        // failing at home.
        QVERIFY(atHasty.waitFor([&](const auto& evs) { return isOnline(lastView(evs), beta.id()) && agentIds(lastView(evs)).contains("b1"); }, 10000));

        const QString text = QStringLiteral("too late to run");
        ::kill(pid_t(beta.cleat.pid()), SIGSTOP);
        // Measures from the moment of asking, to check that the failing receipt isn't reported
        // before the 2 s deadline.
        QElapsedTimer asked;
        asked.start();
        const auto r = hasty.cleat.postJson("/api/act", {{"action", "prompt"}, {"agent", "b1"}, {"text", text}});
        QCOMPARE(r.status, 200);
        // The wait is 20 s, well past the deadline. Beta is resumed before the checks, so it
        // always wakes.
        const auto got = receipt(atHasty, r.json().value("req").toString(), 20000);
        ::kill(pid_t(beta.cleat.pid()), SIGCONT);
        QVERIFY(got);
        QCOMPARE(got->value("ok"), QJsonValue(false));
        QVERIFY2(asked.elapsed() >= 2000, qPrintable(QString::number(asked.elapsed())));

        // Once awake, beta reports the act as past its deadline, and its transcript never gains
        // the text.
        QTRY_VERIFY_WITH_TIMEOUT(beta.cleat.output().contains("after its deadline"), 20000);
        const auto peek = beta.cleat.postJson("/api/peek", {{"agent", "b1"}, {"limit", 100}});
        for (const auto& m : peek.json().value("messages").toArray())
            QVERIFY(m.toObject().value("text").toString() != text);
    }

    // States are ordered by the machine's run, counted on disk: a restarted
    // machine's first state shows at once, and a state of an earlier run is
    // refused, also by a machine that restarted since.
    void statesFollowTheMachinesRuns()
    {
        // Starts from gamma online with c1 listed.
        EventStream atAlpha(alpha.cleat);
        const QString id = gamma.id();
        QVERIFY(atAlpha.waitFor([&](const auto& evs) { return isOnline(lastView(evs), id) && agentIds(lastView(evs)).contains("c1"); }, 10000));
        // With no trigger, this returns the retained state on gamma's state topic at once, kept as
        // a message of gamma's earlier run.
        const QByteArray before = capture("s/" + id);
        QVERIFY(!before.isEmpty());

        gamma.cleat.stop();
        const QString second = dir.filePath(QStringLiteral("gamma2.json"));
        // The new run serves c2 and qc2, so alpha's view tells the runs apart.
        QVERIFY(writeText(second, machineScenario("gamma", "c2", "qc2")));
        gamma.scenario = second;
        QVERIFY(gamma.start());
        // True only when the view shows the new run: c2 present and c1 gone.
        const auto showsRestarted = [&](const auto& evs) {
            const QStringList ids = agentIds(lastView(evs));
            return ids.contains("c2") && !ids.contains("c1");
        };
        QVERIFY2(atAlpha.waitFor(showsRestarted, 10000), qPrintable(agentIds(lastView(atAlpha.events())).join(',')));

        const QByteArray says = "it has run since";
        // The old state is republished as retained. Alpha must refuse it and keep showing the new
        // run.
        QCOMPARE(publishRaw("s/" + id, before, true), 0);
        QTRY_VERIFY_WITH_TIMEOUT(alpha.cleat.output().contains(says), 10000);
        QVERIFY(showsRestarted(atAlpha.events()));

        // The old state is now what the relay keeps; a restarted alpha still refuses it.
        alpha.cleat.stop();
        QVERIFY(alpha.start());
        QTRY_VERIFY_WITH_TIMEOUT(alpha.cleat.output().contains(says), 10000);
        EventStream again(alpha.cleat);
        QVERIFY(again.waitFor([](const auto& evs) { return !lastView(evs).isEmpty(); }));
        QVERIFY(!agentIds(lastView(again.events())).contains("c1"));

        // Back as it was for the others.
        gamma.cleat.stop();
        // Restores gamma's original scenario. The wait for c1 shows that its new run is accepted
        // after the refused old one.
        gamma.scenario = dir.filePath("gamma.json");
        QVERIFY(gamma.start());
        QVERIFY(again.waitFor([](const auto& evs) { return agentIds(lastView(evs)).contains("c1"); }, 10000));
    }

    void sealedPayloadsOpenOnlyWithTheirKeyAndTopic_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("topic");
        QTest::addColumn<int>("flip"); // byte to change, -1 none
        QTest::addColumn<int>("cut");  // bytes to drop at the end
        QTest::addColumn<bool>("opens");
        // Every row seals with this key and topic. The rows vary only the key and topic used to
        // open, and the damage done to the sealed bytes.
        const QByteArray k(cleat::kMeshKeyBytes, 'k');
        QTest::newRow("as sealed") << k << QByteArray("cleat/u/s/m") << -1 << 0 << true;
        QTest::newRow("another key") << QByteArray(cleat::kMeshKeyBytes, 'j') << QByteArray("cleat/u/s/m") << -1 << 0 << false;
        QTest::newRow("moved to another topic") << k << QByteArray("cleat/u/s/n") << -1 << 0 << false;
        // Byte 20 is XORed with 0x40 before opening.
        QTest::newRow("a byte changed") << k << QByteArray("cleat/u/s/m") << 20 << 0 << false;
        // Dropping the last byte, or the last 40 bytes, must also stop it from opening.
        QTest::newRow("cut short") << k << QByteArray("cleat/u/s/m") << -1 << 1 << false;
        QTest::newRow("only a header") << k << QByteArray("cleat/u/s/m") << -1 << 40 << false;
    }

    void sealedPayloadsOpenOnlyWithTheirKeyAndTopic()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, topic);
        QFETCH(int, flip);
        QFETCH(int, cut);
        QFETCH(bool, opens);
        // The plain text contains "state", which lets the next check see whether any plaintext
        // leaks into the sealed bytes.
        const QByteArray plain("{\"t\":\"state\",\"from\":\"m\"}");
        QByteArray sealed = cleat::seal(QByteArray(cleat::kMeshKeyBytes, 'k'), "cleat/u/s/m", plain);
        QVERIFY(!sealed.contains("state")); // the relay sees only ciphertext
        if (flip >= 0)
            sealed[flip] = char(sealed.at(flip) ^ 0x40);
        // A cut of 0 leaves the sealed bytes whole.
        sealed.chop(cut);
        const auto opened = cleat::unseal(key, topic, sealed);
        // On the one row that opens, the exact original bytes must come back.
        QCOMPARE(opened.has_value(), opens);
        if (opens)
            QCOMPARE(*opened, plain);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestRelayMesh)
#include "test_relay_mesh.moc"
