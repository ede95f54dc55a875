// Two machines of one mesh on this computer, meeting through a real Mosquitto
// (`cleat relay`): "beta" serves its own agents from a private tmux server with
// a fake agent, "alpha" has none and runs the real halyard on Xvfb. Halyard
// shows beta's agent, and a question raised in beta's pane is answered in
// halyard's Inbox; the answer crosses the relay and reaches the pane.

#include "E2eFixture.h"
#include "LocalWorld.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace cleattest;
using namespace halyard::test;

namespace {

// The agents and inbox of every machine of the newest view.
LocalView meshView(const EventStream::Events& evs)
{
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
        if (it->name == "view") {
            LocalView all;
            const QJsonObject v = QJsonDocument::fromJson(QByteArray::fromStdString(it->data)).object();
            for (const QJsonValue& m : v.value(QStringLiteral("machines")).toArray()) {
                for (const QJsonValue& a : m.toObject().value(QStringLiteral("agents")).toArray())
                    all.agents.append(a);
                for (const QJsonValue& i : m.toObject().value(QStringLiteral("inbox")).toArray())
                    all.inbox.append(i);
            }
            return all;
        }
    return {};
}

} // namespace

class TestE2eMesh : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> beta;
    CleatProcess alpha;
    QProcess relay;
    std::unique_ptr<EventStream> events; // alpha's
    E2eFixture m_e2e;
    QString pane;

    QString traces() { return m_e2e.traces(); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("tmux").isEmpty()
            || QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QSKIP("needs Xvfb, tmux and mosquitto");

        // The relay runs from alpha's home; beta joins with alpha's code.
        const quint16 relayPort = cleattest::freePort();
        relay.setProcessEnvironment(alpha.env());
        relay.setProcessChannelMode(QProcess::MergedChannels);
        relay.start(cleatBin(), {"relay", "--port", QString::number(relayPort)});
        QVERIFY(relay.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += relay.readAll()).contains("relay on"), 10000);
        CliRun r = alpha.runCli({"init", "--relay", QStringLiteral("http://127.0.0.1:%1").arg(relayPort), "--name", "alpha"});
        QVERIFY2(r.exitCode == 0, r.output.constData());
        r = alpha.runCli({"pair"});
        QVERIFY2(r.exitCode == 0, r.output.constData());
        beta = std::make_unique<LocalWorld>();
        r = beta->cleat.runCli({"join", QString::fromUtf8(r.output.split('\n').first()), "--name", "beta"});
        QVERIFY2(r.exitCode == 0, r.output.constData());

        QVERIFY2(beta->startCleat(), beta->cleat.output().constData());
        pane = beta->agent("claude", beta->folder("shop"));
        QFile scenario(alpha.homeFile("alpha.json"));
        QVERIFY(scenario.open(QIODevice::WriteOnly));
        scenario.write(R"({"machines": [{"id": "alpha", "name": "alpha"}]})");
        scenario.close();
        // Halyard finds its connector through settings.json.
        const QString addr = QStringLiteral("127.0.0.1:%1").arg(cleattest::freePort());
        QFile settings(alpha.homeFile("settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(QStringLiteral("{\"local_addr\": \"%1\"}").arg(addr).toUtf8());
        settings.close();
        QVERIFY2(alpha.start({"--scenario", scenario.fileName(), "--mesh", "--addr", addr}), alpha.output().constData());
        events = std::make_unique<EventStream>(alpha);
        QVERIFY(events->waitFor([&](const auto& evs) { return !meshView(evs).agentWithPane(pane).isEmpty(); }, 15000));

        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
        m_e2e.useConnector(alpha.home(), alpha.userHome() + "/config", alpha.cacheHome());
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
        // Beta's group is in the agents list.
        static const QRegularExpression betaListed(QStringLiteral("halyard: agents list machines: [^\n]*beta"));
        QTRY_VERIFY2_WITH_TIMEOUT(traces().contains(betaListed), qPrintable(traces()), 20000);
    }

    void questionOnAnotherMachineIsAnsweredInTheInbox()
    {
        const QString id = meshView(events->events()).agentWithPane(pane).value("id").toString();
        // The prompt that makes the fake agent ask crosses the relay too.
        QCOMPARE(alpha.postJson("/api/act", {{"action", "prompt"}, {"agent", id}, {"text", "ask"}}).status, 200);
        QVERIFY(events->waitFor([&](const auto& evs) { return meshView(evs).itemOf(id).value("options").toArray().size() == 3; },
                                15000));

        // The Inbox opens from the ring above the expanded bar's column.
        const qsizetype mark = traces().size();
        QVERIFY2(m_e2e.openInboxFromTheRing(), m_e2e.error());
        // A digit answers a card once it has been in sight a moment.
        const QString item = meshView(events->events()).itemOf(id).value("id").toString();
        QVERIFY2(m_e2e.waitForTrace("halyard: inbox ready " + item, mark, 5000), qPrintable(traces().right(2000)));
        m_e2e.xdo({"key", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(beta->screen(pane).contains("Answered 1"), 15000);
        QVERIFY(events->waitFor([&](const auto& evs) { return meshView(evs).itemOf(id).value("kind") != "question"; }, 10000));
    }

    void cleanupTestCase()
    {
        m_e2e.stopHalyard();
        events.reset();
        alpha.stop();
        beta.reset();
        relay.terminate();
        relay.waitForFinished(10000);
        m_e2e.stop();
    }
};

QTEST_GUILESS_MAIN(TestE2eMesh)
#include "test_e2e_mesh.moc"
