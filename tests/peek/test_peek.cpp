// The loader, the controller and the view under a fake clock: answers come
// from a scripted request function; sends go through the model to a small
// HTTP connector.

#include "FakeConnector.h"

#include "app/KeyPanel.h"
#include "model/AppModel.h"
#include "peek/PeekController.h"
#include "peek/PeekData.h"
#include "peek/PeekLoader.h"
#include "peek/PeekRows.h"
#include "peek/PeekView.h"
#include "style/Fonts.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace halyard;

namespace {

// Answers api/peek from a script: one body per agent; records every request.
struct Script {
    struct Call {
        QString agent;
        int limit = 0;
        std::function<void(std::optional<QByteArray>, int)> done;
    };
    // Answer body per agent id; an agent with no entry is answered with the bytes "{}".
    QHash<QString, QByteArray> bodies;
    // Status sent with every answer; when it is 0, answer() passes nullopt and 0 instead of a
    // body.
    int status = 200;
    bool hold = false; // keep answers back until release()
    // calls logs every request in arrival order, held or not; held is only the part still waiting
    // while hold is true.
    QList<Call> calls;
    QList<Call> held;

    // Builds the request function given to loaders and controllers. The lambda captures this, so
    // the Script must outlive every loader built from it. init() assigns a fresh Script into the
    // member, which keeps its address.
    PeekLoader::Request request()
    {
        return [this](const QJsonObject& body, std::function<void(std::optional<QByteArray>, int)> done) {
            // Reads agent and limit from the request body; a missing limit reads as 0 through
            // QJsonValue::toInt.
            Call c{body.value("agent").toString(), body.value("limit").toInt(), done};
            calls << c;
            if (hold)
                held << c;
            else
                answer(c);
        };
    }
    // Answers one call with the status and body current at that moment, so a test can change
    // either between the request and release().
    void answer(const Call& c)
    {
        if (status == 0)
            c.done(std::nullopt, 0);
        else
            c.done(bodies.value(c.agent, "{}"), status);
    }
    // Answers every held call in order. The list is swapped out first, so a request made by an
    // answer while hold is still true goes into a fresh held list rather than the one being
    // iterated.
    void release()
    {
        const auto waiting = std::exchange(held, {});
        for (const Call& c : waiting)
            answer(c);
    }
    // Counts recorded requests for one agent, whatever their limits.
    int callsFor(const QString& agent) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.agent == agent; }));
    }
};

// Builds a compact api/peek body of count messages numbered from firstIndex. Roles cycle me,
// assistant, tool by index modulo 3, and each ts is baseTs plus index thousand. For example,
// transcript(3) gives me, assistant and tool at baseTs, baseTs+1000 and baseTs+2000.
QByteArray transcript(int count, int firstIndex = 0, qint64 baseTs = 1'700'000'000'000)
{
    QJsonArray msgs;
    for (int i = firstIndex; i < firstIndex + count; ++i)
        msgs << QJsonObject{{"role", i % 3 == 0 ? "me" : i % 3 == 1 ? "assistant" : "tool"},
                            {"text", QString("message %1").arg(i)},
                            {"ts", baseTs + i * 1000}};
    return QJsonDocument(QJsonObject{{"messages", msgs}}).toJson(QJsonDocument::Compact);
}

// One agent on m1 whose name is its id and whose title is "Task of " plus the id; the
// popped-window title check relies on that title.
Agent agent(const QString& id, const QString& status = "working")
{
    Agent a;
    a.id = id;
    a.machine = "m1";
    a.kind = "claude";
    a.name = id;
    a.title = "Task of " + id;
    a.cwd = "/w/" + id;
    a.status = status;
    return a;
}

// A mesh in which m1 is this machine, online and primary, and carries the given agents. Applying a
// later one without an agent is how a test makes that agent leave.
MeshView mesh(const QList<Agent>& agents)
{
    MeshView view;
    view.me = "m1";
    view.online << "m1";
    MachineState m;
    m.machine.id = "m1";
    m.machine.name = "desk";
    m.machine.primary = true;
    m.agents = agents;
    view.machines << m;
    return view;
}

// Returns the first child of type T with the given accessible name, or nullptr; the tests locate
// buttons, lines and panes by these names.
template <typename T> T* find(QWidget* root, const QString& accessibleName)
{
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == accessibleName)
            return w;
    return nullptr;
}

} // namespace

class TestPeek : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created by init() for each test; cleanup() releases them in the reverse of init()'s order,
    // the clock last.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;
    std::unique_ptr<test::FakeConnector> m_connector;
    std::unique_ptr<AppModel> m_model;
    Script m_script;

    // Pointer position the controller reads through env.pointer. init() resets it to (1600, 500),
    // which lies inside kAgents.
    QPoint m_pointer{1600, 500};
    // Rectangle handed to the controller as its anchor, on the right half of the 1920-wide screen.
    const QRectF kAgents{1454, 200, 400, 500};
    // When false, the anchor yields nullopt; noAnchorNoPeek uses this to keep any peek from
    // showing.
    bool m_agentsVisible = true;

    // Builds a controller over the fixture's model. It gets one screen whose visible frame is (0,
    // 30, 1920, 1050), this fixture's pointer and scripted requests, and an anchor that follows
    // m_agentsVisible.
    std::unique_ptr<PeekController> controller()
    {
        PeekEnvironment env;
        env.pointer = [this] { return m_pointer; };
        env.screens = [] { return QList<peek::ScreenArea>{{QRectF(0, 0, 1920, 1080), QRectF(0, 30, 1920, 1050)}}; };
        env.request = m_script.request();
        auto c = std::make_unique<PeekController>(m_model.get(), env);
        c->anchor = [this]() -> std::optional<QRectF> {
            return m_agentsVisible ? std::optional<QRectF>(kAgents) : std::nullopt;
        };
        return c;
    }

private slots:
    // Points QSettings and XDG_CONFIG_HOME at the temporary dir, so runs touch no user settings,
    // and sets one UI font family before any widget is built.
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        setUiFontFamily(QStringLiteral("DejaVu Sans"));
    }

    // The call holds an img tag and bold markup. The test passes only if converting the tooltip
    // from HTML back to plain text gives exactly the call, which means it was escaped, not
    // rendered.
    void toolLineTipShowsTheCallAsItStands()
    {
        // A tooltip that looks like markup would load the picture it names.
        const QString call = QStringLiteral("cat <img src=\"/dev/stdin\"> && <b>done</b>");
        std::unique_ptr<QWidget> row(makeMessageRow(PeekMsg{QStringLiteral("tool"), call, std::nullopt}));
        QCOMPARE(QTextDocumentFragment::fromHtml(row->toolTip()).toPlainText(), call);
    }

    // Runs before each test: a fresh clock, connector and model, the link online, agents a1 and a2
    // on m1, a new Script, and the pointer and anchor back to their defaults.
    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
        m_connector = std::make_unique<test::FakeConnector>();
        m_model = std::make_unique<AppModel>();
        m_model->applyLink(LinkState::Online);
        m_model->applyView(mesh({agent("a1"), agent("a2")}));
        m_script = Script();
        m_pointer = {1600, 500};
        m_agentsVisible = true;
    }

    void cleanup()
    {
        m_model.reset();
        m_connector.reset();
        m_scope.reset();
        m_clock.reset();
    }

    // --- Loader ---

    void loaderPollsOnlyWhileStarted()
    {
        m_script.bodies["a1"] = transcript(3);
        PeekLoader loader(m_script.request());
        // Ten seconds pass before start(); with no agent, the loader must send nothing.
        m_clock->advance(10);
        QCOMPARE(m_script.calls.size(), 0); // never started: no reads

        loader.start("a1");
        // start() reads at once, with the first limit of 40.
        QCOMPARE(m_script.calls.size(), 1); // at once
        QCOMPARE(m_script.calls[0].limit, 40);
        // Polls every 2 s: nothing by 1.9 s, the second call at 2.0 s, then four more seconds add
        // two, four in all.
        m_clock->advance(1.9);
        QCOMPARE(m_script.calls.size(), 1);
        m_clock->advance(0.1);
        QCOMPARE(m_script.calls.size(), 2);
        m_clock->advance(4);
        QCOMPARE(m_script.calls.size(), 4);

        loader.stop();
        m_clock->advance(10);
        QCOMPARE(m_script.calls.size(), 4);
        QCOMPARE(loader.data()->messageCount(), 3); // kept for the next show
    }

    // dataChanged must fire only when the decoded record differs, not on every answer.
    void unchangedAnswersChangeNothing()
    {
        m_script.bodies["a1"] = transcript(3);
        PeekLoader loader(m_script.request());
        QSignalSpy changed(&loader, &PeekLoader::dataChanged);
        loader.start("a1");
        // Reads at 0, 2, 4 and 6 s return the same body, yet only one signal fires.
        m_clock->advance(6);
        QCOMPARE(changed.count(), 1);
        // The same record in other bytes is still the same record.
        m_script.bodies["a1"] = QJsonDocument::fromJson(transcript(3)).toJson(QJsonDocument::Indented);
        m_clock->advance(2);
        QCOMPARE(changed.count(), 1);
        // A fourth message is a real change and gives the second signal.
        m_script.bodies["a1"] = transcript(4);
        m_clock->advance(2);
        QCOMPARE(changed.count(), 2);
    }

    // Three ways a read fails: a non-200 status, no answer at all, and a 200 body that does not
    // decode because a role is a number.
    void failedReadsKeepTheTranscript_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("connector answering 500") << 500 << QByteArray("oops");
        QTest::newRow("no answer") << 0 << QByteArray();
        QTest::newRow("an answer that does not decode") << 200 << QByteArray(R"({"messages":[{"role":1}]})");
    }

    void failedReadsKeepTheTranscript()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_script.bodies["a1"] = transcript(3);
        PeekLoader loader(m_script.request());
        loader.start("a1");
        // The first read at start() succeeded.
        QVERIFY(!loader.failed());
        m_script.status = status;
        m_script.bodies["a1"] = body;
        // The next poll fails; failed() turns true while the three messages from before stay.
        m_clock->advance(2);
        QVERIFY(loader.failed());
        QCOMPARE(loader.data()->messageCount(), 3);
        // A good answer at the following poll clears failed().
        m_script.status = 200;
        m_script.bodies["a1"] = transcript(3);
        m_clock->advance(2);
        QVERIFY(!loader.failed());
    }

    // With answers held, the requests for a1 and then a2 both wait. On release, a1's answer
    // arrives after the switch and must not replace a2's data.
    void lateAnswersForAnotherAgentAreDropped()
    {
        m_script.bodies["a1"] = transcript(5);
        m_script.bodies["a2"] = transcript(2);
        m_script.hold = true;
        PeekLoader loader(m_script.request());
        loader.start("a1");
        // Raised for a1, so the check below shows that starting another agent resets it.
        loader.setLimit(100);
        loader.start("a2");
        QCOMPARE(loader.limit(), 40); // another agent starts afresh
        m_script.release();
        QCOMPARE(loader.data()->messageCount(), 2);
        QCOMPARE(*loader.agentID(), QString("a2"));
    }

    // --- Controller ---

    void showsAfterTheDelayAndSwitchesAtOnce()
    {
        m_script.bodies["a1"] = transcript(3);
        auto c = controller();
        // Rests for less than the delay: nothing.
        c->hover(agent("a1"), true);
        // Hover for 0.3 s and leave; this is under the delay, so nothing shows even a second
        // later.
        m_clock->advance(0.3);
        c->hover(agent("a1"), false);
        m_clock->advance(1);
        QVERIFY(!c->isShown());

        c->hover(agent("a1"), true);
        // The show delay falls between 0.34 and 0.36 s: hidden at 0.34, shown by 0.36.
        m_clock->advance(0.34);
        QVERIFY(!c->isShown());
        m_clock->advance(0.02);
        QVERIFY(c->isShown());
        // The expected frame is 520 by 560. Its left edge is 1454 - 528 = 926, which leaves 8
        // between its right edge and the anchor. Its top is 500 - 280 = 220, so its middle sits at
        // pointer y 500.
        QCOMPARE(*c->shownID(), QString("a1"));
        // Right half of the screen: to the list's left, centred on the pointer.
        QCOMPARE(*c->visibleFrame(), QRectF(1454 - 528, 220, 520, 560));

        // The next row: at once, and its loader starts afresh.
        c->loader()->setLimit(100);
        // Leaving one row and entering the next shows a2 at once with no delay. The pointer moved
        // to y 600, so the frame's top becomes 600 - 280 = 320.
        c->hover(agent("a1"), false);
        m_pointer = {1600, 600};
        c->hover(agent("a2"), true);
        QCOMPARE(*c->shownID(), QString("a2"));
        // The limit raised to 100 for a1 is back to 40 for the new agent.
        QCOMPARE(c->loader()->limit(), 40);
        QCOMPARE(c->visibleFrame()->top(), 320.0);
        // Entering a2 leaves no hide check waiting from the leave of a1.
        QVERIFY(!c->isHideCheckPending());
    }

    void staysWhileThePointerIsOnIt()
    {
        auto c = controller();
        c->hover(agent("a1"), true);
        m_clock->advance(0.4);
        QVERIFY(c->isShown());
        // Kept so the pointer can be placed relative to the panel.
        const QRectF frame = *c->visibleFrame();

        // Leaves the row for the panel (within its 8-point margin).
        c->hover(agent("a1"), false);
        // A point 6 right of the frame's right edge lies inside the margin, so after 2 s the panel
        // is still shown and has kept polling.
        m_pointer = QPoint(int(frame.right()) + 6, int(frame.center().y()));
        m_clock->advance(2);
        QVERIFY(c->isShown());
        QVERIFY(m_script.callsFor("a1") >= 2); // polling while shown

        // Further away: gone at the next check, and the poll stops.
        m_pointer = QPoint(int(frame.right()) + 12, int(frame.center().y()));
        // A point 12 right is beyond the margin, and the panel is hidden within 0.36 s.
        m_clock->advance(0.36);
        QVERIFY(!c->isShown());
        QVERIFY(!c->loader()->isPolling());
        // Ten more seconds bring no read, because polling ended with the hide.
        const int calls = m_script.calls.size();
        m_clock->advance(10);
        QCOMPARE(m_script.calls.size(), calls);
    }

    void sameAgentAgainShowsTheLastTranscriptAtOnce()
    {
        m_script.bodies["a1"] = transcript(3);
        auto c = controller();
        // The first show reads 3 messages. After hide(), answers are held, so the second show has
        // only the data kept from before; the one held call is its new read.
        c->hover(agent("a1"), true);
        m_clock->advance(0.4);
        c->hide();
        m_script.hold = true;
        c->hover(agent("a1"), true);
        m_clock->advance(0.4);
        QVERIFY(c->isShown());
        QCOMPARE(c->loader()->data()->messageCount(), 3); // before the new read answers
        QCOMPARE(m_script.held.size(), 1);
    }

    void noAnchorNoPeek()
    {
        // Without an anchor, the controller neither shows nor reads, even after a full second of
        // hover.
        m_agentsVisible = false;
        auto c = controller();
        c->hover(agent("a1"), true);
        m_clock->advance(1);
        QVERIFY(!c->isShown());
        QCOMPARE(m_script.calls.size(), 0);
    }

    void poppedWindowsPollUntilClosed()
    {
        auto c = controller();
        c->hover(agent("a1"), true);
        m_clock->advance(0.4);
        QVERIFY(c->isShown());
        // Popping a1 out hides the hover panel. Popping an id absent from the mesh still opens a
        // window.
        c->popOut("a1");
        QVERIFY(!c->isShown()); // the hover panel makes way
        c->popOut("gone");
        QCOMPARE(c->poppedWindows().size(), 2);
        QStringList titles;
        for (QWidget* w : c->poppedWindows())
            titles << w->windowTitle();
        // Sorted so the check does not rest on the order poppedWindows() returns.
        titles.sort();
        // The a1 window takes the agent's title; the unknown id falls back to "Agent".
        QCOMPARE(titles, (QStringList{"Agent", "Task of a1"}));

        // One poll per window every 2 s, the hover panel hidden.
        const int a1 = m_script.callsFor("a1");
        m_clock->advance(2);
        QCOMPARE(m_script.callsFor("a1"), a1 + 1);
        QCOMPARE(m_script.callsFor("gone"), 2);

        // The QPointers turn null once the window and its loader are deleted. QTRY_VERIFY keeps
        // the event loop running, because deletion may be deferred.
        QPointer<QWidget> first = c->poppedWindows().first();
        QPointer<PeekLoader> firstLoader = c->loaderOf(first);
        first->close();
        QCOMPARE(c->poppedWindows().size(), 1);
        QTRY_VERIFY(!first && !firstLoader); // released once closed
        // Only one window polls now, so 2 s adds exactly one call.
        const int before = m_script.calls.size();
        m_clock->advance(2);
        QCOMPARE(m_script.calls.size(), before + 1); // only the one left
    }

    // --- View ---

    void readingThenFailureTexts()
    {
        // With answers held, the view has no data and shows the reading text; releasing a 500
        // answer turns it into the failure text.
        m_script.hold = true;
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        QCOMPARE(view.placeholderText(), QString("Reading…"));
        m_script.status = 500;
        m_script.release();
        QCOMPARE(view.placeholderText(), QString("Couldn't read this agent."));
    }

    void olderMessagesKeepTheReadingPosition()
    {
        const qint64 base = 1'700'000'000'000;
        // Messages 40 to 79. Row keys are role|ts|text, so message 75 is me (75 % 3 is 0) at base
        // + 75000, and message 40 is assistant (40 % 3 is 1).
        m_script.bodies["a1"] = transcript(40, 40);
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.resize(520, 560);
        view.show();
        const QString kept = QString("me|%1|message 75").arg(base + 75'000);
        // The row for message 75 is built at once because it is near the end; message 40 is not.
        QWidget* keptRow = view.messageRow(kept);
        QVERIFY(keptRow);
        QVERIFY(!view.messageRow(QString("assistant|%1|message 40").arg(base + 40'000))); // built when near
        QScrollBar* bar = view.scrollArea()->verticalScrollBar();
        // Waits for layout to give a scroll range, then for the view to settle at the bottom.
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum()); // starts at the end

        // Scrolling up builds the older rows; then "Load earlier" shows.
        bar->setValue(0);
        // At the top, the row for message 40 is built. The 40 messages fill the limit of 40, so a
        // Load earlier button is offered.
        QVERIFY(view.messageRow(QString("assistant|%1|message 40").arg(base + 40'000)));
        QVERIFY(find<QAbstractButton>(&view, "Load earlier"));

        // 40 more, older: the rows shown are kept, the first one at the top.
        const QString firstShown = QString("assistant|%1|message 40").arg(base + 40'000);
        // The next answer holds messages 0 to 79. loadEarlier asks with the next limit, 100, and
        // since 80 is under 100 no further button appears.
        m_script.bodies["a1"] = transcript(80, 0);
        view.loadEarlier();
        QCOMPARE(m_script.calls.last().limit, 100);
        // The row for message 75 is the same widget as before, not a rebuilt one.
        QCOMPARE(view.messageRow(kept), keptRow);
        QVERIFY(!find<QAbstractButton>(&view, "Load earlier")); // 80 < 100
        // After layout, the scroll offset equals the y of message 40's row, so the row that was at
        // the top stays there although 40 rows were added above it.
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), view.messageRow(firstShown)->y());
    }

    void scrolledUpStaysPut()
    {
        m_script.bodies["a1"] = transcript(40);
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.resize(520, 560);
        view.show();
        m_clock->advance(0);
        QScrollBar* bar = view.scrollArea()->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        // 700 above the bottom is no longer at the bottom. The value is read back afterwards,
        // since building older rows may shift the range.
        bar->setValue(bar->maximum() - 700);
        const int where = bar->value(); // older rows may have been built meanwhile
        QVERIFY(!view.atBottom());
        // A 41st message arrives while scrolled up, and the position must stay where it was.
        m_script.bodies["a1"] = transcript(41);
        m_clock->advance(2);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), where);
        // Back at the bottom, a 42nd message must keep the view pinned to the new maximum.
        bar->setValue(bar->maximum());
        QVERIFY(view.atBottom());
        m_script.bodies["a1"] = transcript(42);
        m_clock->advance(2);
        QCoreApplication::processEvents();
        m_clock->advance(0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void subagentsAndWorking()
    {
        // Each of the three subagents started 59 s before the fake wall clock, so its age reads
        // 59s. One second later it must read 1m 0s.
        const qint64 now = m_clock->wallMs();
        QJsonArray subs;
        for (int i = 0; i < 3; ++i)
            subs << QJsonObject{{"description", QString("task %1").arg(i)}, {"started", now - 59'000}};
        m_script.bodies["a1"] = QJsonDocument(QJsonObject{{"subagents", subs}}).toJson();
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.show();
        QVERIFY(find<SymbolLine>(&view, "· 59s"));
        m_clock->advance(1); // the ages tick every second while shown
        QVERIFY(find<SymbolLine>(&view, "· 1m 0s"));
        auto* working = view.findChild<QLabel*>("WorkingText");
        QVERIFY(working);
        // Three subagents give the plural waiting text.
        QCOMPARE(working->text(), QString("Waiting on 3 background tasks"));
    }

    void sendGoesThroughTheUndoWindow()
    {
        m_script.bodies["a1"] = transcript(1);
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        QAbstractButton* send = find<QAbstractButton>(&view, "Send");
        QVERIFY(send);
        // Send starts disabled while the field is empty.
        QVERIFY(!send->isEnabled());
        // Whitespace enables the button, but send() trims the text and drops a blank one without
        // queuing anything.
        view.setMessage("   ");
        QVERIFY(send->isEnabled()); // not empty, though blank
        view.send();
        QVERIFY(view.outgoing().isEmpty()); // and sending it does nothing

        // The text is trimmed to hello and the field is cleared. A pending model action labelled
        // with the agent id and the text is queued. When it runs, it posts to /api/act as a
        // prompt.
        view.setMessage("  hello \n");
        view.send();
        QCOMPARE(view.outgoing().size(), 1);
        QCOMPARE(view.outgoing().first().text, QString("hello"));
        QCOMPARE(view.message(), QString());
        QCOMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending().first().label, QString("Sending to a1: hello"));
        // Two seconds let the pending action run; QTRY waits for the connector to receive the
        // post.
        m_clock->advance(2.0);
        QTRY_COMPARE(m_connector->count(), 1);
        const auto req = m_connector->at(0);
        QCOMPARE(req.path, std::string("/api/act"));
        QCOMPARE(req.body, (QJsonObject{{"action", "prompt"}, {"agent", "a1"}, {"text", "hello"}}));

        // The transcript shows it: no longer "Sending…".
        m_script.bodies["a1"] = QJsonDocument(QJsonObject{
            {"messages", QJsonArray{QJsonObject{{"role", "me"}, {"text", "hello"}, {"ts", m_clock->wallMs()}}}}}).toJson();
        // The poll brings a me message with the same text at the current wall time, which confirms
        // the send and removes it from outgoing.
        m_clock->advance(2);
        QVERIFY(view.outgoing().isEmpty());
    }

    void takenBackBeforeItRuns()
    {
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.setMessage("hello");
        view.send();
        // takeBack() withdraws the pending send: outgoing empties, and even after 3 s the
        // connector has received nothing.
        QVERIFY(m_model->takeBack());
        QVERIFY(view.outgoing().isEmpty());
        m_clock->advance(3);
        QCoreApplication::processEvents();
        QCOMPARE(m_connector->count(), 0);
    }

    void refusedMessageComesBack()
    {
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        // The connector refuses, so the posted send fails and reports its error.
        m_connector->refuse = true;
        view.setMessage("first try");
        view.send();
        // Text typed after sending must survive the failure; the failed text is put back only into
        // an empty field, as the second half shows.
        view.setMessage("new words");
        m_clock->advance(2);
        QTRY_VERIFY(view.sendError().has_value());
        QVERIFY(view.outgoing().isEmpty());
        QCOMPARE(*view.sendError(), QString("Halyard's connector isn't running on this computer."));
        QCOMPARE(view.message(), QString("new words")); // not overwritten

        // Clearing the field and typing anew before sending again.
        view.setMessage("");
        view.setMessage("second try");
        view.send();
        QVERIFY(!view.sendError()); // a new send clears it
        view.setMessage("");
        m_clock->advance(2);
        QTRY_VERIFY(view.sendError().has_value());
        QCOMPARE(view.message(), QString("second try")); // back in the empty field
    }

    void unconfirmedSendsLeaveAfterAMinute()
    {
        PeekLoader loader(m_script.request());
        loader.start("a1");
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.setMessage("hello");
        view.send();
        // The send is posted at 2 s but never confirmed. It is still outgoing at 59 s and gone by
        // 60.5 s, so the cutoff falls between.
        m_clock->advance(2);
        QTRY_COMPARE(m_model->waitingActs(), 1); // posted; its receipt never comes
        m_clock->advance(57);
        QCOMPARE(view.outgoing().size(), 1);
        m_clock->advance(1.5);
        QVERIFY(view.outgoing().isEmpty());
    }

    void readOnlyAndDepartedAgents()
    {
        Agent ro = agent("a3", "idle");
        // A read-only agent: the view shows its reason instead of a composer, plus an open-in
        // button named from its source.
        ro.readOnly = "This session runs in the Codex app; reply to it there.";
        ro.source = "Codex app";
        m_model->applyView(mesh({agent("a1"), ro}));
        PeekLoader loader(m_script.request());
        loader.start("a3");
        PeekView view(*m_model, loader, "a3", false, {}, [](const QString&) {});
        QVERIFY(!find<QAbstractButton>(&view, "Send"));
        QVERIFY(find<QAbstractButton>(&view, "Open in Codex"));
        QCOMPARE(view.findChild<QLabel*>("ReadOnlyReason")->text(), *ro.readOnly);

        m_script.bodies["a1"] = transcript(3);
        PeekLoader loader1(m_script.request());
        loader1.start("a1");
        QString talked;
        // The last constructor argument receives the agent id when "Say it instead" is clicked.
        PeekView gone(*m_model, loader1, "a1", false, {}, [&](const QString& id) { talked = id; });
        find<QAbstractButton>(&gone, "Say it instead")->click();
        QCOMPARE(talked, QString("a1"));
        // Once a1 is gone from the mesh, the composer and header are removed, yet the transcript
        // rows stay.
        m_model->applyView(mesh({ro})); // a1 leaves
        QVERIFY(!find<QWidget>(&gone, "Composer"));
        QVERIFY(!find<QWidget>(&gone, "Peek header"));
        QVERIFY(gone.messageRow(QString("me|%1|message 0").arg(1'700'000'000'000)));
    }

    void hugeAnswersStayResponsive()
    {
        // A 5 MB transcript with a 200 KB message, 10,000 subagents and a
        // 500 x 500 screen: shown, cut where needed, without stalling.
        QJsonArray msgs, subs;
        // Each message carries 450 copies of a 27-character phrase, 12,150 characters. The 399
        // such messages plus the 200,000-character word put the body past 5 MB.
        const QString words = QString("lorem ipsum dolor sit amet ").repeated(450);
        for (int i = 0; i < 399; ++i)
            msgs << QJsonObject{{"role", i % 2 ? "assistant" : "me"}, {"text", QString::number(i) + words}};
        msgs << QJsonObject{{"role", "assistant"}, {"text", QString(200'000, QChar('w'))}}; // one endless word
        for (int i = 0; i < 10'000; ++i)
            subs << QJsonObject{{"description", QString("sub %1").arg(i)}, {"started", 1}};
        // 500 lines of 500 characters for the screen field, joined with newlines.
        QStringList screen(500, QString(500, QChar('#')));
        m_script.bodies["a1"] = QJsonDocument(QJsonObject{{"messages", msgs}, {"subagents", subs},
                                                          {"screen", screen.join(QChar(10))}}).toJson(QJsonDocument::Compact);
        QVERIFY(m_script.bodies["a1"].size() > 5'000'000);
        PeekLoader loader(m_script.request());
        QElapsedTimer t;
        t.start();
        loader.start("a1");
        // start() must return within 50 ms; QTRY then waits up to 20 s for the data to arrive.
        QVERIFY2(t.elapsed() < 50, qPrintable(QString::number(t.elapsed()))); // decoded aside
        QTRY_VERIFY_WITH_TIMEOUT(loader.data().has_value(), 20000);
        qInfo() << "5 MB peek decoded in" << t.elapsed() << "ms";
        t.restart();
        PeekView view(*m_model, loader, "a1", false, {}, {});
        view.resize(520, 560);
        qInfo() << "built in" << t.elapsed() << "ms";
        view.show();
        QCoreApplication::processEvents();
        qInfo() << "shown in" << t.elapsed() << "ms";
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed()))); // generous: a shared machine
        QCOMPARE(loader.data()->messageCount(), 400);
        // The screen pane holds under 70,000 characters of the 250,499 sent.
        QVERIFY(find<QPlainTextEdit>(&view, "Screen")->toPlainText().size() < 70'000);
        // An unchanged poll of all that is nearly free.
        t.restart();
        // A poll returning the same 5 MB must be handled within 50 ms.
        m_clock->advance(2);
        QVERIFY2(t.elapsed() < 50, qPrintable(QString::number(t.elapsed())));
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init() and
// cleanup() around each one.
QTEST_MAIN(TestPeek)
#include "test_peek.moc"
