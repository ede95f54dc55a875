// Two machines of one mesh on this computer, meeting through a real Mosquitto
// (`cleat relay`): "beta" serves its own agents from a private tmux server with
// a fake agent, "alpha" has none and runs the real halyard on Xvfb. Halyard
// shows beta's agent, and a question raised in beta's pane is answered in
// halyard's Inbox; the answer crosses the relay and reaches the pane.

#include "E2eSupport.h"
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
    QProcess m_xvfb, m_compositor, m_halyard;
    QProcessEnvironment m_env;
    QString m_err;
    QString pane;

    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }
    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }
    void pointer(int x, int y) { run("xdotool", {"mousemove", QString::number(x), QString::number(y)}, m_env); }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty() || QStandardPaths::findExecutable("tmux").isEmpty()
            || QStandardPaths::findExecutable("mosquitto", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QSKIP("needs Xvfb, tmux and mosquitto");
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");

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

        int display = 0;
        m_env = xEnvironment(display);
        QVERIFY(startXvfb(m_xvfb, xvfb, display));
        m_env.insert("DISPLAY", QString(":%1").arg(display));
        QVERIFY(startCompositor(m_compositor, m_env));
        m_env.insert("CLEAT_HOME", alpha.home());
        m_env.insert("XDG_CONFIG_HOME", alpha.userHome() + "/config");
        m_env.insert("XDG_CACHE_HOME", alpha.cacheHome());
        m_env.insert("HALYARD_TRACE", "1");
        m_halyard.setProcessEnvironment(m_env);
        m_halyard.start(QStringLiteral(HALYARD_BIN), {});
        QVERIFY(m_halyard.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Halyard bar").isEmpty(), qPrintable(traces()), 20000);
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
        const QRect bar = windowRect("Halyard bar");
        const qsizetype mark = traces().size();
        pointer(bar.right(), bar.center().y());
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar expanded column", mark) >= 0, 5000);
        QTest::qWait(500);
        const auto m = QRegularExpression("bar expanded column (\\d+),(\\d+),(\\d+),(\\d+)")
                           .match(traces().mid(traces().lastIndexOf("bar expanded column")));
        QVERIFY2(m.hasMatch(), qPrintable(traces()));
        pointer(bar.left() + m.captured(1).toInt() + m.captured(3).toInt() / 2, bar.top() + m.captured(2).toInt() - 13 - 19);
        QTest::qWait(200);
        run("xdotool", {"click", "1"}, m_env);
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Inbox").isEmpty(), qPrintable(traces().right(1500)), 5000);
        QTest::qWait(300);
        run("xdotool", {"key", "1"}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(beta->screen(pane).contains("Answered 1"), 15000);
        QVERIFY(events->waitFor([&](const auto& evs) { return meshView(evs).itemOf(id).value("kind") != "question"; }, 10000));
    }

    void cleanupTestCase()
    {
        stop(m_halyard);
        stop(m_compositor);
        stop(m_xvfb);
        events.reset();
        alpha.stop();
        beta.reset();
        relay.terminate();
        relay.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(TestE2eMesh)
#include "test_e2e_mesh.moc"
