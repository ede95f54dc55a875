// Xvfb, our test notification server on a private bus, the real cleat with a
// scenario whose questions arrive after a few seconds, and the real halyard:
// a question is notified once with its answers, a notification button answers
// it, and the Inbox opened from the bar's ring answers the next with a digit.
// Real time, bounded waits.

#include "E2eFixture.h"
#include "PrivateBus.h"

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

    E2eFixture m_e2e;

    QString traces() { return m_e2e.traces(); }
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }

    // The connector's current snapshot: the first view on its event stream.
    std::optional<MeshView> snapshot()
    {
        const std::string token = m_e2e.token();
        httplib::Client client("127.0.0.1", m_e2e.connectorPort());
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

    QList<QJsonObject> notified(const QString& summary) { return m_e2e.notifications().calls(summary); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
        // The private bus of this run, where our notification server waits.
        QVERIFY2(m_e2e.useSessionBus(), m_e2e.error());
        QVERIFY2(m_e2e.startNotificationServer(), m_e2e.error());
        QVERIFY2(m_e2e.startConnector({"--scenario", QStringLiteral(HALYARD_FIXTURES) + "/inbox_questions.json"}),
                 m_e2e.error());
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
    }

    void cleanupTestCase() { m_e2e.stop(); }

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
        m_e2e.notifications().invoke(uint(n.value("id").toInt()), "opt:2");
        // The answer waits out its undo window before it reaches the connector:
        // still there 0.8 s on.
        QTest::qWait(800);
        if (clock.elapsed() < 1500)
            QVERIFY(hasItem("q1"));
        QTRY_VERIFY_WITH_TIMEOUT(!hasItem("q1"), 6000);
        QVERIFY(clock.elapsed() >= 1900);
        QCOMPARE(status("a1"), QString("working"));
        // The withdrawn notification is closed on the server.
        QTRY_VERIFY_WITH_TIMEOUT(m_e2e.notifications().closed().contains(n.value("id").toInt()), 5000);
    }

    void inboxFromTheRingAnswersWithADigit()
    {
        QTRY_COMPARE_WITH_TIMEOUT(notified("heron asks").size(), 1, 20000);
        const QRect bar = windowRect("Halyard bar");
        const qsizetype mark = m_e2e.traces().size();
        QVERIFY2(m_e2e.openInboxFromTheRing(), m_e2e.error());
        // A digit answers a card only once it has been in sight a moment.
        QVERIFY2(m_e2e.waitForTrace("halyard: inbox ready q2", mark, 5000), qPrintable(m_e2e.traces().right(2000)));
        const QRect inbox = windowRect("Inbox");
        QCOMPARE(inbox.width(), 460);
        QVERIFY(inbox.right() < bar.left());
        m_e2e.screenshot("/tmp/halyard_e2e_inbox.png");

        m_e2e.xdo({"key", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(!hasItem("q2"), 8000);
        QCOMPARE(status("a2"), QString("working"));
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestE2eInbox)
#include "test_e2e_inbox.moc"
