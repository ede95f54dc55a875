// Xvfb + xcompmgr + the real cleat + the real halyard: resting the pointer
// on an agent's row shows its peek beside the list with the scenario's
// transcript, the next row switches it at once, leaving both hides it; the
// pop-out button opens a window that outlives the bar's collapse, and a
// message typed there reaches the agent's transcript in the connector.
// Real time, bounded waits.

#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "E2eSupport.h"

using namespace halyard::test;

class TestE2ePeek : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void restingOnARowPeeksAndSwitches();
    void poppedWindowOutlivesTheBarAndSends();
    void cleanupTestCase();

private:
    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }
    bool visible(const QString& title) { return !windowRect(title).isEmpty(); }
    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }
    bool waitTrace(const QString& line, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (traces().indexOf(line, m_mark) >= 0)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    void pointer(int x, int y)
    {
        m_mark = traces().size();
        run("xdotool", {"mousemove", QString::number(x), QString::number(y)}, m_env);
    }
    // Opens the agents list and finds the rows of two agents on it.
    bool openList();
    QJsonObject peekOf(const QString& agent);

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_compositor, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    QString m_err;
    qsizetype m_mark = 0;
    QRect m_agents;
    QHash<QString, int> m_rowY; // agent id -> a y on its row
};

void TestE2ePeek::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool missing (scripts/bootstrap)");
    int display = 0;
    m_env = xEnvironment(display);
    QVERIFY(startXvfb(m_xvfb, xvfb, display));
    m_env.insert("DISPLAY", QString(":%1").arg(display));
    QVERIFY(startCompositor(m_compositor, m_env));
    QVERIFY(startConnector(m_cleat, m_env, m_dir.path(), {"--scenario", QStringLiteral(HALYARD_SCENARIOS) + "/small.json"}));
    m_env.insert("HALYARD_TRACE", "1");
    m_halyard.setProcessEnvironment(m_env);
    m_halyard.start(QStringLiteral(HALYARD_BIN), {});
    QVERIFY(m_halyard.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Halyard bar"), qPrintable("no bar window; halyard said:\n" + traces()), 20000);
    QVERIFY2(waitTrace("halyard: agents list machines: workstation, travel-mbp", 20000), qPrintable(traces()));
}

bool TestE2ePeek::openList()
{
    // A collapse may still be moving the bar: take it where it rests, and
    // try again when a loaded machine lost the pointer's arrival.
    bool expanded = false;
    for (int attempt = 0; attempt < 3 && !expanded; ++attempt) {
        QRect bar = windowRect("Halyard bar");
        for (int i = 0; i < 20; ++i) {
            QTest::qWait(150);
            const QRect now = windowRect("Halyard bar");
            if (now == bar)
                break;
            bar = now;
        }
        pointer(200, 900);
        QTest::qWait(100);
        pointer(bar.right(), bar.center().y());
        expanded = waitTrace("halyard: bar expanded", 5000);
    }
    if (!expanded)
        return false;
    QElapsedTimer t;
    t.start();
    while (!visible("Halyard agents") && t.elapsed() < 5000)
        QTest::qWait(50);
    QTest::qWait(300);
    m_agents = windowRect("Halyard agents");
    if (m_agents.isEmpty())
        return false;
    // Down the list in small steps; each row traces its agent when entered.
    m_rowY.clear();
    const QRegularExpression hovered("halyard: hover agent (\\S+)");
    for (int y = m_agents.top() + 20; y < m_agents.bottom() - 10 && m_rowY.size() < 2; y += 12) {
        pointer(m_agents.left() + 150, y);
        QTest::qWait(40);
        const auto m = hovered.match(traces(), m_mark);
        if (m.hasMatch() && !m_rowY.contains(m.captured(1)))
            m_rowY.insert(m.captured(1), y + 6);
    }
    return m_rowY.size() >= 2;
}

QJsonObject TestE2ePeek::peekOf(const QString& agent)
{
    QFile tokenFile(m_env.value("CLEAT_HOME") + "/local.token");
    tokenFile.open(QIODevice::ReadOnly);
    QFile settings(m_env.value("CLEAT_HOME") + "/settings.json");
    settings.open(QIODevice::ReadOnly);
    const QString addr = QJsonDocument::fromJson(settings.readAll()).object().value("local_addr").toString();
    httplib::Client client("127.0.0.1", addr.section(':', 1).toInt());
    const auto r = client.Post("/api/peek", {{"X-Cleat", tokenFile.readAll().trimmed().toStdString()}},
                               QJsonDocument(QJsonObject{{"agent", agent}, {"limit", 40}}).toJson().toStdString(),
                               "application/json");
    return r && r->status == 200 ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
}

void TestE2ePeek::restingOnARowPeeksAndSwitches()
{
    QVERIFY2(openList(), qPrintable(traces().right(2000)));
    const QStringList ids = m_rowY.keys();
    const QString first = m_rowY.value(ids[0]) < m_rowY.value(ids[1]) ? ids[0] : ids[1];
    const QString second = first == ids[0] ? ids[1] : ids[0];
    // Both rows were only passed over: no peek yet.
    pointer(m_agents.left() + 150, m_rowY.value(first));
    QElapsedTimer t;
    t.start();
    QVERIFY2(waitTrace("halyard: peek shown " + first, 3000), qPrintable(traces().right(2000)));
    const qint64 shownAfter = t.elapsed();
    qInfo() << "peek shown" << shownAfter << "ms after the pointer came to rest";
    QVERIFY2(shownAfter >= 300 && shownAfter <= 1000, qPrintable(QString::number(shownAfter))); // 0.35 s, busy machine
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard peek"), 2000);
    const QRect peek = windowRect("Halyard peek");
    QCOMPARE(peek.size(), QSize(520, 560));
    QVERIFY2(peek.right() < m_agents.left() && m_agents.left() - peek.right() <= 10, "beside the list, on its left");
    const QJsonObject transcript = peekOf(first);
    const int expected = transcript.value("messages").toArray().size();
    QVERIFY(waitTrace(QString("halyard: peek transcript %1: %2 messages").arg(first).arg(expected), 3000));
    run("import", {"-window", "root", "/tmp/halyard_e2e_peek.png"}, m_env);

    // The next row: at once.
    t.restart();
    pointer(m_agents.left() + 150, m_rowY.value(second));
    QVERIFY2(waitTrace("halyard: peek shown " + second, 2000), qPrintable(traces().right(2000)));
    QVERIFY2(t.elapsed() < 300, qPrintable(QString::number(t.elapsed())));

    // Away from the row and the panel: gone.
    pointer(200, 900);
    QVERIFY2(waitTrace("halyard: peek hidden", 3000), qPrintable(traces().right(2000)));
    QVERIFY(waitTrace("halyard: bar collapsed", 5000));
}

void TestE2ePeek::poppedWindowOutlivesTheBarAndSends()
{
    QVERIFY2(openList(), qPrintable(traces().right(2000)));
    // The agent with a transcript in the scenario.
    QVERIFY(m_rowY.contains("a1"));
    pointer(m_agents.left() + 150, m_rowY.value("a1"));
    QVERIFY2(waitTrace("halyard: peek shown a1", 3000), qPrintable(traces().right(2000)));
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard peek"), 2000);
    const QRect peek = windowRect("Halyard peek");
    // The pop-out button: the header's last control, 16 points in from the right.
    pointer(peek.right() - 16 - 12, peek.top() + 14 + 18);
    QTest::qWait(150);
    run("xdotool", {"click", "1"}, m_env);
    QVERIFY2(waitTrace("halyard: peek popped a1", 3000), qPrintable(traces().right(2000)));
    QTRY_VERIFY_WITH_TIMEOUT(visible("Fix flaky login test"), 5000);

    pointer(100, 100);
    QVERIFY(waitTrace("halyard: bar collapsed", 5000));
    QTest::qWait(500);
    QVERIFY(visible("Fix flaky login test"));

    // A message typed in the window reaches the agent two seconds later.
    const QRect window = windowRect("Fix flaky login test");
    run("xdotool", {"search", "--onlyvisible", "--name", "^Fix flaky login test$", "windowactivate", "--sync"}, m_env);
    pointer(window.left() + 120, window.bottom() - 48);
    QTest::qWait(150);
    run("xdotool", {"click", "1"}, m_env);
    QTest::qWait(200);
    run("xdotool", {"type", "--delay", "20", "hello from the peek"}, m_env);
    run("xdotool", {"key", "Return"}, m_env);
    QElapsedTimer t;
    t.start();
    auto reached = [&] {
        for (const QJsonValue& m : peekOf("a1").value("messages").toArray())
            if (m.toObject().value("role").toString() == "me" && m.toObject().value("text").toString() == "hello from the peek")
                return true;
        return false;
    };
    QTest::qWait(1000);
    QVERIFY2(!reached(), "sent before the undo window ran out");
    QTRY_VERIFY_WITH_TIMEOUT(reached(), 8000);
    qInfo() << "reached the transcript after" << t.elapsed() << "ms";
    QVERIFY(t.elapsed() >= 1900);
    run("import", {"-window", "root", "/tmp/halyard_e2e_peek_window.png"}, m_env);
}

void TestE2ePeek::cleanupTestCase()
{
    stop(m_halyard);
    stop(m_cleat);
    stop(m_compositor);
    stop(m_xvfb);
}

QTEST_MAIN(TestE2ePeek)
#include "test_e2e_peek.moc"
