// Xvfb, our test notification server on a private bus, the real cleat with a
// scenario whose questions arrive after a few seconds, and the real halyard:
// a question is notified once with its answers, a notification button answers
// it, and the Inbox opened from the bar's ring answers the next with a digit.
// Real time, bounded waits.

#include "E2eSupport.h"
#include "PrivateBus.h"
#include "TestNotificationServer.h"

#include "connector/Records.h"

#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;
using namespace halyard::test;

class TestE2eInbox : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_compositor, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    TestNotificationServer m_server;
    QString m_err;
    int m_port = 0;

    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }

    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }

    // The connector's current snapshot: the first view on its event stream.
    std::optional<MeshView> snapshot()
    {
        QFile tokenFile(m_env.value("CLEAT_HOME") + "/local.token");
        tokenFile.open(QIODevice::ReadOnly);
        const std::string token = tokenFile.readAll().trimmed().toStdString();
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(5, 0);
        std::string data;
        std::optional<MeshView> view;
        client.Get("/api/events", {{"X-Cleat", token}}, [&](const char* bytes, size_t n) {
            data.append(bytes, n);
            const auto start = data.find("event: view\ndata: ");
            if (start == std::string::npos)
                return true;
            const auto end = data.find("\n\n", start);
            if (end == std::string::npos)
                return true;
            const auto body = start + std::string("event: view\ndata: ").size();
            view = decodeMeshView(std::string_view(data).substr(body, end - body));
            return false;
        });
        return view;
    }

    bool hasItem(const QString& id)
    {
        const auto v = snapshot();
        if (!v)
            return false;
        for (const auto& ms : v->machines)
            for (const auto& item : ms.inbox)
                if (item.id == id)
                    return true;
        return false;
    }

    QString status(const QString& agent)
    {
        if (const auto v = snapshot())
            for (const auto& ms : v->machines)
                for (const auto& a : ms.agents)
                    if (a.id == agent)
                        return a.status;
        return {};
    }

    QList<QJsonObject> notified(const QString& summary) const { return m_server.calls(summary); }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(m_server.start());
        int display = 0;
        m_env = xEnvironment(display);
        // The private bus of this run, where our notification server waits.
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(startXvfb(m_xvfb, xvfb, display));
        m_env.insert("DISPLAY", QString(":%1").arg(display));
        QVERIFY(startCompositor(m_compositor, m_env));
        QVERIFY(startConnector(m_cleat, m_env, m_dir.path(),
                               {"--scenario", QStringLiteral(HALYARD_FIXTURES) + "/inbox_questions.json"}));
        QFile settings(m_env.value("CLEAT_HOME") + "/settings.json");
        settings.open(QIODevice::ReadOnly);
        m_port = QJsonDocument::fromJson(settings.readAll()).object().value("local_addr").toString().section(':', 1).toInt();
        m_env.insert("HALYARD_TRACE", "1");
        m_halyard.setProcessEnvironment(m_env);
        m_halyard.start(QStringLiteral(HALYARD_BIN), {});
        QVERIFY(m_halyard.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Halyard bar").isEmpty(), qPrintable(traces()), 20000);
    }

    void cleanupTestCase()
    {
        stop(m_halyard);
        stop(m_cleat);
        m_server.stop();
        stop(m_compositor);
        stop(m_xvfb);
    }

    void notificationButtonAnswers()
    {
        QTRY_COMPARE_WITH_TIMEOUT(notified("otter asks").size(), 1, 20000);
        const QJsonObject n = notified("otter asks").first();
        QCOMPARE(n.value("body").toString(), QString("Which token store should the test use?"));
        QStringList actions;
        for (const QJsonValue& a : n.value("actions").toArray())
            actions << a.toString();
        QCOMPARE(actions, (QStringList{"default", "Open", "opt:1", "1. In-memory store", "opt:2",
                                       "2. The real keyring", "opt:3", "3. A temporary keyring"}));
        QTest::qWait(500);
        QCOMPARE(notified("otter asks").size(), 1); // one notification, not one per snapshot

        QElapsedTimer clock;
        clock.start();
        m_server.invoke(uint(n.value("id").toInt()), "opt:2");
        // The answer waits out its undo window before it reaches the connector.
        QTest::qWait(800);
        if (clock.elapsed() < 1500)
            QVERIFY(hasItem("q1"));
        QTRY_VERIFY_WITH_TIMEOUT(!hasItem("q1"), 6000);
        QVERIFY(clock.elapsed() >= 1900);
        QCOMPARE(status("a1"), QString("working"));
        // The withdrawn notification is closed on the server.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.closed().contains(n.value("id").toInt()), 5000);
    }

    void inboxFromTheRingAnswersWithADigit()
    {
        QTRY_COMPARE_WITH_TIMEOUT(notified("heron asks").size(), 1, 20000);
        const QRect bar = windowRect("Halyard bar");
        const qsizetype mark = traces().size();
        run("xdotool", {"mousemove", QString::number(bar.right()), QString::number(bar.center().y())}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar expanded column", mark) >= 0, 5000);
        QTest::qWait(500); // let the expansion settle
        const auto m = QRegularExpression("bar expanded column (\\d+),(\\d+),(\\d+),(\\d+)")
                           .match(traces().mid(traces().lastIndexOf("bar expanded column")));
        QVERIFY2(m.hasMatch(), qPrintable(traces()));
        // The ring sits 12.5 points above the column, 38 points tall.
        const int x = bar.left() + m.captured(1).toInt() + m.captured(3).toInt() / 2;
        const int y = bar.top() + m.captured(2).toInt() - 13 - 19;
        run("xdotool", {"mousemove", QString::number(x), QString::number(y)}, m_env);
        QTest::qWait(200);
        run("xdotool", {"click", "1"}, m_env);
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Inbox").isEmpty(), qPrintable(traces().right(1500)), 5000);
        const QRect inbox = windowRect("Inbox");
        QCOMPARE(inbox.width(), 460);
        QVERIFY(inbox.right() < bar.left());
        QTest::qWait(300);
        run("import", {"-window", "root", "/tmp/halyard_e2e_inbox.png"}, m_env);

        run("xdotool", {"key", "1"}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(!hasItem("q2"), 8000);
        QCOMPARE(status("a2"), QString("working"));
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestE2eInbox)
#include "test_e2e_inbox.moc"
