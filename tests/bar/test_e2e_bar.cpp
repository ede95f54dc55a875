// Xvfb + xcompmgr + the real cleat + the real halyard: the pointer on the
// bar opens the agents list with the scenario's machines, leaving collapses
// it after 0.6 s, a drag to the other half moves the bar there, and a click
// on a row reaches that row's agent while the connector keeps re-sorting
// the projects under the pointer; Ctrl+Q over the bar quits. Real time,
// bounded waits.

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

#include "E2eFixture.h"

using namespace halyard::test;

class TestE2eBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hoverOpensListAndLeavingCollapses();
    void clickOnRowReachesItsAgentWhileProjectsResort();
    void dragToOtherHalfMovesEdge();
    void ctrlQOverTheBarQuits(); // last: it ends halyard
    void cleanupTestCase();

private:
    // X, Y, WIDTH, HEIGHT of a visible window of ours by title; empty when none.
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }
    bool visible(const QString& title) { return m_e2e.visible(title); }
    // The bar's window as it rests: a collapse or a move may still be under way.
    QRect settledBar() { return m_e2e.settledRect("Halyard bar"); }
    QString traces() { return m_e2e.traces(); }
    bool waitTrace(const QString& line, int ms);
    // Traces are looked for from the last pointer move on, so a line printed
    // before the wait starts is still found.
    void pointer(int x, int y)
    {
        m_mark = traces().size();
        m_e2e.pointer(x, y);
    }
    void screenshot(const QString& name) { m_e2e.screenshot("/tmp/" + name); }

    E2eFixture m_e2e;
    qsizetype m_mark = 0;
};

bool TestE2eBar::waitTrace(const QString& line, int ms) { return m_e2e.waitForTrace(line, m_mark, ms); }

void TestE2eBar::initTestCase()
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        QSKIP("Xvfb is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("xcompmgr").isEmpty(), "xcompmgr missing (scripts/bootstrap)");
    QVERIFY2(m_e2e.startDisplay(), m_e2e.error());

    // A scenario with two machines whose two local projects swap places
    // every 0.6 s: the urgent one always sorts first.
    QFile small(QStringLiteral(HALYARD_SCENARIOS) + "/small.json");
    QVERIFY(small.open(QIODevice::ReadOnly));
    QJsonObject scenario = QJsonDocument::fromJson(small.readAll()).object();
    QJsonArray timeline = scenario.value("timeline").toArray();
    for (int i = 0; i < 500; ++i) {
        const bool even = i % 2 == 0;
        timeline.append(QJsonObject{{"at", 2 + 0.6 * i}, {"do", "status"}, {"agent", "a1"}, {"status", even ? "done" : "working"}});
        timeline.append(QJsonObject{{"at", 2 + 0.6 * i}, {"do", "status"}, {"agent", "a2"}, {"status", even ? "working" : "done"}});
    }
    scenario.insert("timeline", timeline);
    QFile resorting(m_e2e.path("resorting.json"));
    QVERIFY(resorting.open(QIODevice::WriteOnly));
    resorting.write(QJsonDocument(scenario).toJson());
    resorting.close();
    QVERIFY2(m_e2e.startConnector({"--scenario", resorting.fileName()}), m_e2e.error());
    QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
    // The snapshot has reached the list once its machines are traced.
    QVERIFY2(waitTrace("halyard: agents list machines: workstation, travel-mbp", 20000) ||
                 traces().contains("halyard: agents list machines: workstation, travel-mbp"),
             qPrintable(traces()));
}

void TestE2eBar::hoverOpensListAndLeavingCollapses()
{
    const QRect bar = settledBar();
    QCOMPARE(bar.width(), 60);
    QVERIFY2(bar.right() >= 1599 - 1, "the bar starts at the right edge");
    screenshot("halyard_e2e_bar_collapsed.png");

    // The collapsed column hugs the screen edge.
    pointer(bar.right(), bar.center().y()); // at the screen edge, as a hand flung there
    QVERIFY2(waitTrace("halyard: bar expanded", 5000), qPrintable(traces()));
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 5000);
    const QRect agents = windowRect("Halyard agents");
    QCOMPARE(agents.width(), 400);
    QVERIFY(agents.right() < bar.left());          // beside the bar, on the screen side
    QVERIFY(bar.left() - agents.right() <= 8);     // 6-point gap
    QVERIFY(agents.height() >= 90);
    m_e2e.settledRect("Halyard agents"); // the entrance over, for the picture
    screenshot("halyard_e2e_bar_expanded.png");

    // Away from both: the list closes first, the bar collapses after 0.6 s.
    QElapsedTimer t;
    t.start();
    pointer(200, 500);
    QVERIFY2(waitTrace("halyard: bar collapsed", 5000), qPrintable(traces()));
    QVERIFY2(t.elapsed() >= 600, qPrintable(QString::number(t.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(!visible("Halyard agents"), 2000);
}

void TestE2eBar::clickOnRowReachesItsAgentWhileProjectsResort()
{
    const QRect bar = settledBar();
    pointer(bar.right(), bar.center().y()); // at the screen edge, as a hand flung there
    QTRY_VERIFY_WITH_TIMEOUT(visible("Halyard agents"), 5000);
    const QRect agents = m_e2e.settledRect("Halyard agents");
    // First machine header (34), first project header (4.5 + 30), then the first row.
    const int rowY = agents.top() + 6 + 34 + 4.5 + 30 + 25;
    pointer(agents.left() + 200, rowY);
    QVERIFY2(waitTrace("halyard: hover agent ", 5000), qPrintable(traces()));
    const auto hovered = QRegularExpression("halyard: hover agent (\\S+)").match(traces(), m_mark);
    QVERIFY(hovered.hasMatch());
    // Several swaps go by while the pointer rests on the row: the rest is the case.
    QTest::qWait(2000);
    m_mark = traces().size();
    m_e2e.xdo({"click", "1"});
    QVERIFY2(waitTrace("halyard: open agent " + hovered.captured(1) + "\n", 5000), qPrintable(traces().mid(m_mark)));
    QTRY_VERIFY_WITH_TIMEOUT(visible("Inbox"), 5000); // the agent opens in the Inbox
    pointer(200, 500);
    QVERIFY(waitTrace("halyard: bar collapsed", 5000));
}

void TestE2eBar::dragToOtherHalfMovesEdge()
{
    // Real pointer motion on a loaded machine can be coalesced or land while
    // the expansion still animates, so a missed drag is tried again.
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
        const QRect bar = settledBar();
        pointer(bar.right(), bar.center().y());
        QVERIFY2(waitTrace("halyard: bar expanded", 5000), qPrintable(traces().mid(traces().size() - 1500)));
        settledBar(); // the expansion over
        // Press on the column where the expanded bar shows it.
        const auto m = QRegularExpression("bar expanded column (\\d+),(\\d+),(\\d+),(\\d+)")
                           .match(traces().mid(traces().lastIndexOf("bar expanded column")));
        QVERIFY2(m.hasMatch(), qPrintable(traces()));
        const int y = bar.top() + m.captured(2).toInt() + m.captured(4).toInt() / 2;
        m_mark = traces().size();
        m_e2e.xdo({"mousemove", "--sync", QString::number(bar.left() + m.captured(1).toInt() + m.captured(3).toInt() / 2),
                   QString::number(y), "mousedown", "1"});
        // Paced as a hand drags, so the motion is not folded into one jump.
        for (int x = bar.right(), dy = 0; x > 300; x -= 100, dy += 6) {
            pointer(x, y + dy);
            QTest::qWait(60);
        }
        pointer(300, y + 80);
        QTest::qWait(150);
        m_e2e.xdo({"mouseup", "1"});
        QElapsedTimer t;
        t.start();
        while (!moved && t.elapsed() < 4000) {
            moved = windowRect("Halyard bar").left() <= 1;
            QTest::qWait(100);
        }
        if (!moved) {
            pointer(800, 500);
            waitTrace("halyard: bar collapsed", 3000);
        }
    }
    QVERIFY2(moved, qPrintable("the bar did not move to the left edge; traces:\n" + traces().right(1500)));
    QCOMPARE(windowRect("Halyard bar").width(), 60);
    pointer(800, 500);
    settledBar(); // at rest, for the picture
    screenshot("halyard_e2e_bar_left.png");
}

void TestE2eBar::ctrlQOverTheBarQuits()
{
    const QRect bar = settledBar();
    pointer(bar.left() <= 1 ? bar.left() : bar.right(), bar.center().y()); // the screen edge, on either side
    QVERIFY(waitTrace("halyard: bar expanded", 5000));
    // The keys go to the window under the pointer.
    m_e2e.xdo({"key", "ctrl+q"});
    QVERIFY2(m_e2e.halyard().waitForFinished(5000), "Ctrl+Q over the bar did not quit");
    QCOMPARE(m_e2e.halyard().exitCode(), 0);
}

void TestE2eBar::cleanupTestCase() { m_e2e.stop(); }

QTEST_MAIN(TestE2eBar)
#include "test_e2e_bar.moc"
