// Xvfb + xcompmgr + the real cleat + the real halyard: resting the pointer
// on an agent's row shows its peek beside the list with the scenario's
// transcript, the next row switches it at once, leaving both hides it; the
// pop-out button opens a window that outlives the bar's collapse, and a
// message typed there reaches the agent's transcript in the connector.
// Real time, bounded waits.

#include "E2eFixture.h"
#include "RealTimeTry.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace halyard::test;

class TestE2ePeek : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void restingOnARowPeeksAndSwitches();
    void poppedWindowOutlivesTheBarAndSends();
    void cleanupTestCase();

private:
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }
    bool visible(const QString& title) { return m_e2e.visible(title); }
    QString traces() { return m_e2e.traces(); }
    bool waitTrace(const QString& line, int ms) { return m_e2e.waitForTrace(line, m_mark, ms); }
    void pointer(int x, int y)
    {
        m_mark = traces().size();
        m_e2e.pointer(x, y);
    }
    // Opens the agents list and finds the rows of two agents on it.
    bool openList();
    QJsonObject peekOf(const QString& agent);

    E2eFixture m_e2e;
    qsizetype m_mark = 0;
    QRect m_agents;
    QHash<QString, int> m_rowY; // agent id -> a y on its row
};

void TestE2ePeek::initTestCase()
{
    QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
    QVERIFY2(m_e2e.startConnector({"--scenario", QStringLiteral(HALYARD_SCENARIOS) + "/small.json"}), m_e2e.error());
    QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
    QVERIFY2(waitTrace("halyard: agents list machines: workstation, travel-mbp", 20000), qPrintable(traces()));
}

bool TestE2ePeek::openList()
{
    // A collapse may still be moving the bar: take it where it rests.
    const QRect bar = m_e2e.settledRect("Halyard bar");
    pointer(200, 900);
    pointer(bar.right(), bar.center().y());
    if (!waitTrace("halyard: bar expanded", 5000))
        return false;
    if (!m_e2e.waitForWindow("Halyard agents", 5000))
        return false;
    m_agents = m_e2e.settledRect("Halyard agents");
    if (m_agents.isEmpty())
        return false;
    // Each row's place in the list's window, as the list last traced it.
    m_rowY.clear();
    const QRegularExpression row("halyard: agents list row (\\S+) at (-?\\d+),(-?\\d+)");
    for (auto it = row.globalMatch(traces()); it.hasNext();) {
        const auto m = it.next();
        m_rowY.insert(m.captured(1), m_agents.top() + m.captured(3).toInt());
    }
    return m_rowY.size() >= 2;
}

QJsonObject TestE2ePeek::peekOf(const QString& agent)
{
    httplib::Client client("127.0.0.1", m_e2e.connectorPort());
    client.set_read_timeout(5, 0);
    const auto r = client.Post("/api/peek", {{"X-Cleat", m_e2e.token()}},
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
    QVERIFY2(!traces().contains("halyard: peek shown"), qPrintable(traces().right(2000)));
    pointer(m_agents.left() + 150, m_rowY.value(first));
    QElapsedTimer t;
    t.start();
    QVERIFY2(waitTrace("halyard: peek shown " + first, 5000), qPrintable(traces().right(2000)));
    // It waits for the pointer to rest; how much longer a loaded machine
    // takes is for the benchmarks.
    QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Halyard peek"), "the peek was traced but never showed", 5000);
    const QRect peek = m_e2e.settledRect("Halyard peek");
    QCOMPARE(peek.size(), QSize(520, 560));
    QVERIFY2(peek.right() < m_agents.left() && m_agents.left() - peek.right() <= 10, "beside the list, on its left");
    const QJsonObject transcript = peekOf(first);
    const int expected = transcript.value("messages").toArray().size();
    QVERIFY(waitTrace(QString("halyard: peek transcript %1: %2 messages").arg(first).arg(expected), 5000));
    m_e2e.screenshot(QDir::temp().filePath("halyard_e2e_peek.png"));

    // The next row: with a peek open it switches without resting again.
    pointer(m_agents.left() + 150, m_rowY.value(second));
    QVERIFY2(waitTrace("halyard: peek shown " + second, 5000), qPrintable(traces().right(2000)));

    // Away from the row and the panel: gone.
    pointer(200, 900);
    QVERIFY2(waitTrace("halyard: peek hidden", 5000), qPrintable(traces().right(2000)));
    QVERIFY(waitTrace("halyard: bar collapsed", 5000));
}

void TestE2ePeek::poppedWindowOutlivesTheBarAndSends()
{
    QVERIFY2(openList(), qPrintable(traces().right(2000)));
    // The agent with a transcript in the scenario.
    QVERIFY(m_rowY.contains("a1"));
    pointer(m_agents.left() + 150, m_rowY.value("a1"));
    QVERIFY2(waitTrace("halyard: peek shown a1", 5000), qPrintable(traces().right(2000)));
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Halyard peek"), "the peek was traced but never showed", 5000);
    const QRect peek = m_e2e.settledRect("Halyard peek");
    // The pop-out button: the header's last control, 16 points in from the right.
    m_mark = traces().size();
    m_e2e.click({peek.right() - 16 - 12, peek.top() + 14 + 18});
    QVERIFY2(waitTrace("halyard: peek popped a1", 5000), qPrintable(traces().right(2000)));
    QTRY_VERIFY2_WITH_TIMEOUT(visible("Fix flaky login test"), "no popped-out window", 5000);

    pointer(100, 100);
    QVERIFY(waitTrace("halyard: bar collapsed", 5000));
    m_e2e.settledRect("Halyard bar");
    QVERIFY2(visible("Fix flaky login test"), "the popped-out window went with the bar");

    // A message typed in the window reaches the agent two seconds later.
    const QRect window = m_e2e.settledRect("Fix flaky login test");
    m_e2e.xdo({"search", "--onlyvisible", "--name", "^Fix flaky login test$", "windowactivate", "--sync"});
    m_e2e.click({window.left() + 120, window.bottom() - 48});
    QTRY_VERIFY2_WITH_TIMEOUT(m_e2e.focusedWindowName() == "Fix flaky login test", "the popped-out window never took the keyboard",
                              5000);
    m_e2e.xdo({"type", "--delay", "20", "hello from the peek"});
    m_e2e.xdo({"key", "Return"});
    QElapsedTimer t;
    t.start();
    auto reached = [&] {
        for (const QJsonValue& m : peekOf("a1").value("messages").toArray())
            if (m.toObject().value("role").toString() == "me" && m.toObject().value("text").toString() == "hello from the peek")
                return true;
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reached(), "the message never reached the transcript", 10000);
    qInfo() << "reached the transcript after" << t.elapsed() << "ms";
    QVERIFY2(t.elapsed() >= 1900, "sent before the undo window ran out");
    m_e2e.screenshot(QDir::temp().filePath("halyard_e2e_peek_window.png"));
}

void TestE2ePeek::cleanupTestCase() { m_e2e.stop(); }

QTEST_MAIN(TestE2ePeek)
#include "test_e2e_peek.moc"
