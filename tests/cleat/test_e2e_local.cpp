// Xvfb + the real halyard + the real cleat serving this computer's agents
// from a private tmux server with two fake agents: both agents are rows of the
// bar's agents list, and a question raised in a pane is answered in the Inbox
// and the answer reaches the pane.

#include "E2eFixture.h"
#include "LocalWorld.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace cleattest;
using namespace halyard::test;

// QtTest runs the slots in the order they are declared. w, events and panes are set once in
// initTestCase and read by every later slot.
class TestE2eLocal : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalWorld> w;
    // Events the connector sends, read through lastView and waitFor.
    std::unique_ptr<EventStream> events;
    E2eFixture m_e2e;
    QString shop;
    // Pane ids of the two fake agents: index 0 is claude, index 1 is codex.
    QStringList panes;

    QString traces() { return m_e2e.traces(); }
    // The search starts at offset 0, so any earlier match counts. Slots that need only new lines
    // pass a mark to waitForTrace or indexOf instead.
    bool waitTrace(const QString& line, int ms) { return m_e2e.waitForTrace(line, 0, ms); }
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }
    void pointer(int x, int y) { m_e2e.pointer(x, y); }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("tmux").isEmpty())
            QSKIP("needs Xvfb and tmux");
        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());

        // The connector runs in the desktop session, so it can bring terminals forward.
        w = std::make_unique<LocalWorld>();
        w->cleat.setEnv("DISPLAY", m_e2e.env().value("DISPLAY"));
        shop = w->folder("shop");
        QVERIFY2(w->startCleat(), w->cleat.output().constData());
        events = std::make_unique<EventStream>(w->cleat);
        panes << w->agent("claude", shop) << w->agent("codex", shop);
        // Waits up to 8 s until the latest view lists an agent for each of the two panes.
        QVERIFY(events->waitFor([&](const EventStream::Events& evs) {
            const LocalView v = lastView(evs);
            return !v.agentWithPane(panes[0]).isEmpty() && !v.agentWithPane(panes[1]).isEmpty();
        }, 8000));

        // Halyard skips its set-up when a mesh exists.
        QFile mesh(w->cleat.homeFile("mesh.json"));
        // Writes an empty JSON object over any existing mesh.json in the connector home.
        QVERIFY(mesh.open(QIODevice::WriteOnly));
        mesh.write("{}");
        mesh.close();
        m_e2e.useConnector(w->cleat.home(), w->root() + "/config", w->root() + "/cache");
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
        // The agents list has loaded in Halyard; later slots rely on this.
        QVERIFY2(waitTrace("halyard: agents list machines: ", 20000), qPrintable(traces()));
    }

    void questionAnsweredInTheInboxReachesThePane()
    {
        const QString id = lastView(events->events()).agentWithPane(panes[0]).value("id").toString();
        // Sends "ask" to the first agent, then waits until its item offers three options.
        QCOMPARE(w->cleat.postJson("/api/act", {{"action", "prompt"}, {"agent", id}, {"text", "ask"}}).status, 200);
        QVERIFY(events->waitFor([&](const EventStream::Events& evs) {
            return lastView(evs).itemOf(id).value("options").toArray().size() == 3;
        }, 8000));

        // The Inbox opens from the ring above the expanded bar's column.
        const qsizetype mark = traces().size();
        QVERIFY2(m_e2e.openInboxFromTheRing(), m_e2e.error());
        // A digit answers a card once it has been in sight a moment.
        const QString item = lastView(events->events()).itemOf(id).value("id").toString();
        QVERIFY2(m_e2e.waitForTrace("halyard: inbox ready " + item, mark, 5000), qPrintable(traces().right(2000)));
        // The digit picks the question's first option, as it would in the terminal.
        m_e2e.xdo({"key", "1"});
        // The pane shows the answer, and the item then stops being a question.
        QTRY_VERIFY_WITH_TIMEOUT(w->screen(panes[0]).contains("Answered 1"), 8000);
        QVERIFY(events->waitFor([&](const EventStream::Events& evs) { return lastView(evs).itemOf(id).value("kind") != "question"; }, 5000));
        // Escape and moving the pointer away close the Inbox and collapse the bar. settledRect
        // waits until the bar has settled for the next slot.
        m_e2e.xdo({"key", "Escape"});
        pointer(200, 500);
        QTRY_VERIFY_WITH_TIMEOUT(windowRect("Inbox").isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar collapsed", mark) >= 0, 5000);
        m_e2e.settledRect("Halyard bar");
    }

    void bothAgentsAreRowsOfTheList()
    {
        const LocalView v = lastView(events->events());
        const QSet<QString> ids{v.agentWithPane(panes[0]).value("id").toString(),
                                v.agentWithPane(panes[1]).value("id").toString()};
        const QRect bar = windowRect("Halyard bar");
        QSet<QString> opened;
        // One project with two rows: open each row in turn.
        for (int row = 0; row < 2; ++row) {
            pointer(bar.right(), bar.center().y());
            QTRY_VERIFY_WITH_TIMEOUT(!windowRect("Halyard agents").isEmpty(), 5000);
            const QRect agents = m_e2e.settledRect("Halyard agents");
            // Row 1 is 50 pixels below row 0. The fractional sum is truncated to int: with top
            // 100, row 0 gives 199 and row 1 gives 249.
            const int y = agents.top() + 6 + 34 + 4.5 + 30 + 25 + 50 * row;
            qsizetype mark = traces().size();
            pointer(agents.left() + 200, y);
            QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: hover agent ", mark) >= 0, 5000);
            mark = traces().size();
            m_e2e.xdo({"click", "1"});
            // This may match an older line. The QTRY that follows requires a new one after mark.
            QVERIFY2(waitTrace("halyard: open agent ", 5000), qPrintable(traces()));
            QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: open agent ", mark) >= 0, 5000);
            const QString line = traces().mid(traces().indexOf("halyard: open agent ", mark)).section('\n', 0, 0);
            // The fourth space-separated word, so "halyard: open agent X" gives "X".
            opened.insert(line.section(' ', 3, 3));
            const qsizetype away = traces().size();
            pointer(200, 500);
            QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar collapsed", away) >= 0, 5000);
            m_e2e.settledRect("Halyard bar");
        }
        // The set must equal both ids, so each row opened a different agent.
        QCOMPARE(opened, ids);
    }

    // A real terminal shows the agents' session under another window: focus
    // selects the agent's pane and brings that terminal forward.
    void focusBringsTheTerminalForward()
    {
        if (QStandardPaths::findExecutable("xterm").isEmpty())
            QSKIP("needs xterm (scripts/bootstrap)");
        QProcess terminal, cover;
        terminal.setProcessEnvironment(m_e2e.env());
        cover.setProcessEnvironment(m_e2e.env());
        // The terminal attaches to window main:0 on the private tmux socket, and the wait on
        // list-clients confirms it is attached.
        terminal.start("xterm", {"-e", "tmux", "-S", w->socket(), "attach", "-t", "main:0"});
        const auto windowOf = [&](const QProcess& p) {
            return run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(p.processId())}, m_e2e.env());
        };
        QTRY_VERIFY_WITH_TIMEOUT(!windowOf(terminal).isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!w->tmux(w->socket(), {"list-clients"}).out.isEmpty(), 10000);
        // sleep 600 keeps a second window open, and it takes focus so the focus action has
        // something to win from.
        cover.start("xterm", {"-e", "sleep", "600"});
        QTRY_VERIFY_WITH_TIMEOUT(!windowOf(cover).isEmpty(), 10000);
        run("xdotool", {"windowfocus", windowOf(cover)}, m_e2e.env());
        QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getwindowfocus"}, m_e2e.env()), windowOf(cover), 5000);

        const QJsonObject agent = lastView(events->events()).agentWithPane(panes[1]);
        const QString id = agent.value("id").toString();
        const Response r = w->cleat.postJson("/api/act", {{"action", "focus"}, {"agent", id}});
        QCOMPARE(r.status, 200);
        const QString req = r.json().value("req").toString();
        QJsonObject receipt;
        // Looks through all events for the receipt whose req matches. On success, receipt holds
        // that event.
        QVERIFY(events->waitFor([&](const EventStream::Events& evs) {
            for (const auto& e : evs)
                if (e.name == "receipt") {
                    receipt = QJsonDocument::fromJson(QByteArray::fromStdString(e.data)).object();
                    if (receipt.value("req").toString() == req)
                        return true;
                }
            return false;
        }, 8000));
        QVERIFY2(receipt.value("ok").toBool(), qPrintable(receipt.value("text").toString()));
        QCOMPARE(receipt.value("text").toString(), QString("Selected %1's pane and brought its terminal forward.").arg(agent.value("name").toString()));
        QCOMPARE(run("xdotool", {"getwindowfocus"}, m_e2e.env()), windowOf(terminal));
        // The session's active pane must now be the second agent's pane.
        QCOMPARE(w->tmux(w->socket(), {"display-message", "-p", "-t", "main", "#{pane_id}"}).out.trimmed(), panes[1]);
        stop(cover);
        stop(terminal);
    }

    void cleanupTestCase()
    {
        // Halyard stops first, and the event stream is dropped before the world whose connector it
        // reads. The display goes last.
        m_e2e.stopHalyard();
        events.reset();
        w.reset();
        m_e2e.stop();
    }
};

QTEST_GUILESS_MAIN(TestE2eLocal)
#include "test_e2e_local.moc"
