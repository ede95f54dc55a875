/*
 * Drives a BarController through a fake clock, a fake window list, an INI settings file in a
 * temporary directory and lambdas that report the pointer and screen frames, then checks where the
 * bar and its panels land and when they open and close. init builds a fresh set of these for every
 * test and makeBar hands them to the controller; cleanup destroys them in reverse order, so the
 * controller goes before the model, settings, window list and clock it was given. Time moves only
 * when a test calls tick, and the pointer moves only when a test assigns it, so every timing step
 * is deterministic.
 */
#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "bar/BarUI.h"
#include "model/AppModel.h"
#include "platform/WindowList.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {
// The visible frame leaves a 30-point strip at the top of the 1920 × 1080 screen, so it spans y 30
// to 1080.
const QRectF kScreen(0, 0, 1920, 1080);
const QRectF kVf(0, 30, 1920, 1050);
// Both control rectangles are in the bar's own coordinates; screenPoint moves them onto the screen
// before the pointer is set there.
const QRectF kTalkLocal(11, 100, 38, 20);
const QRectF kMoreLocal(11, 160, 38, 38);

// The id comes from the index, so working(1) has id "a1", the value rowActions expects to see in
// its call log.
Agent working(int i)
{
    Agent a;
    a.id = QString("a%1").arg(i);
    a.machine = "m1";
    a.name = a.id;
    a.title = "task";
    a.cwd = "/w/app";
    a.status = "working";
    return a;
}

// One machine, "m1", with n working agents.
MeshView workingMesh(int n)
{
    MeshView view;
    view.me = "m1";
    MachineState m;
    m.machine.id = "m1";
    for (int i = 0; i < n; ++i)
        m.agents << working(i);
    view.machines << m;
    return view;
}
} // namespace

// Every member is rebuilt in init, so no test sees what an earlier one stored, drew or scheduled.
class TestController : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeClock> clock;
    // Holds the fake clock in place for the test; cleanup resets it before the clock it was built
    // from.
    std::unique_ptr<ScopedClock> scoped;
    std::shared_ptr<QSettings> settings;
    std::shared_ptr<platform::FakeWindowList> windows;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<BarController> bar;
    // Read through env.pointer on every query, so assigning it between ticks is how a test moves
    // the pointer.
    QPoint pointer{10, 10};

    // The pointer lambda captures this and reads the member on each call, while both frames are
    // fixed, so only the pointer changes during a test.
    void makeBar()
    {
        BarEnvironment env;
        env.pointer = [this] { return pointer; };
        env.visibleFrame = [] { return std::optional(kVf); };
        env.screenFrame = [] { return std::optional(kScreen); };
        env.settings = settings;
        env.windows = windows;
        bar = std::make_unique<BarController>(model.get(), env);
        // The tip layer gets its own screen source, the same visible frame the bar uses.
        bar->tips()->setScreenSource([](QPointF) { return std::optional(kVf); });
    }

    // Position of the bar's centre as a fraction of the visible height: a centre at y 355.5 gives
    // (355.5 − 30) / 1050 = 0.31, the default.
    double centreFromTop() const { return (bar->barFrame().center().y() - kVf.top()) / kVf.height(); }
    QPoint onBar() const { return bar->barFrame().center().toPoint(); }
    QPoint screenPoint(const QRectF& local) const
    {
        // With the bar at x 1860, the talk control's local centre (30, 110) becomes x 1890 and 110
        // points below the bar's top.
        return local.translated(bar->barFrame().topLeft()).center().toPoint();
    }
    void tick(double seconds) { clock->advance(seconds); }
    // Only the class is stored and the app name is left unset, so any window of class "Strip"
    // counts.
    void watchStrip(const QRectF& frame)
    {
        settings->setValue("watchedAppClass", "Strip");
        windows->set({{"strip", "Strip", frame}});
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        clock = std::make_unique<FakeClock>();
        scoped = std::make_unique<ScopedClock>(clock.get());
        // The settings live in the temporary directory, so values such as barPosition or
        // toolbarEdge written by one test are gone by the next.
        settings = std::make_shared<QSettings>(dir->filePath("halyard.conf"), QSettings::IniFormat);
        windows = std::make_shared<platform::FakeWindowList>();
        model = std::make_unique<AppModel>();
        // The pointer is a plain member that outlives the test, so it is put back off the bar
        // before the controller is built.
        pointer = {10, 10};
        makeBar();
    }

    // Torn down in reverse order of creation, so nothing outlives what it was given.
    void cleanup()
    {
        bar.reset();
        model.reset();
        windows.reset();
        settings.reset();
        scoped.reset();
        clock.reset();
        dir.reset();
    }

    // A bar with no stored settings and no watched app sits on the right, 60 wide, with its centre
    // 0.31 down the visible frame.
    void freshBarSitsAtTheRightEdge()
    {
        bar->show();
        QVERIFY(bar->isBarVisible());
        QCOMPARE(bar->edge(), QString("right"));
        QCOMPARE(bar->barFrame().right(), kVf.right());
        QCOMPARE(bar->barFrame().width(), 60.0);
        QCOMPARE(centreFromTop(), 0.31);
        QCOMPARE(QRectF(bar->panel()->frame()), bar->barFrame().toRect());
        QVERIFY(!bar->isWatching());
        tick(1); // the panel's own settling
        // After one second with the bar collapsed, no timer is left on the fake clock.
        QCOMPARE(clock->pendingTimers(), 0); // nothing polls while collapsed
    }

    void barHeightFollowsTheGlyphs()
    {
        bar->show();
        // 405.5 is the one-row height also used with no agents; after the 30 agents arrive,
        // place(false) must run before the new height of 869.5 shows in the frame.
        QCOMPARE(bar->barFrame().height(), 405.5);
        model->applyView(workingMesh(30));
        bar->place(false);
        QCOMPARE(bar->barFrame().height(), 869.5);
    }

    void watchedWindowMovesTheBar_data()
    {
        QTest::addColumn<QRectF>("window");
        QTest::addColumn<double>("position");
        // A slim window on the bar's side in the top half pushes the bar down to 0.74, one in the
        // bottom half pulls it up to 0.26; a window on the other half, or 220 wide and so not
        // slim, leaves the default 0.31.
        QTest::newRow("top half, bar's side") << QRectF(1860, 80, 60, 300) << 0.74;
        QTest::newRow("bottom half, bar's side") << QRectF(1860, 700, 60, 300) << 0.26;
        QTest::newRow("other half") << QRectF(0, 80, 60, 300) << 0.31;
        QTest::newRow("too wide to be the strip") << QRectF(1700, 80, 220, 300) << 0.31;
    }

    void watchedWindowMovesTheBar()
    {
        QFETCH(QRectF, window);
        QFETCH(double, position);
        watchStrip(window);
        bar->show();
        QCOMPARE(centreFromTop(), position);
        QVERIFY(bar->isWatching());
    }

    void watchFollowsTheApplication()
    {
        bar->show();
        QVERIFY(!bar->isWatching());
        watchStrip(QRectF(1860, 80, 60, 300)); // it starts
        QVERIFY(bar->isWatching());
        QCOMPARE(centreFromTop(), 0.74);
        // Moving the window of an app that is already running does not reposition the bar at once;
        // it only takes effect after the 4 s re-check below.
        windows->set({{"strip", "Strip", QRectF(1860, 700, 60, 300)}});
        QCOMPARE(centreFromTop(), 0.74); // same app still running: the 4 s re-check notices
        tick(4);
        QCOMPARE(centreFromTop(), 0.26);
        // An empty window list is noticed without a tick: watching stops and the bar returns to
        // 0.31.
        windows->set({}); // it quits
        QVERIFY(!bar->isWatching());
        QCOMPARE(centreFromTop(), 0.31);
    }

    void storedPositionWinsOverTheWatchedApplication()
    {
        // A stored barPosition beats the watched window even after two re-check periods.
        settings->setValue("barPosition", 0.5);
        bar->show();
        watchStrip(QRectF(1860, 80, 60, 300));
        tick(8);
        QCOMPARE(centreFromTop(), 0.5);
        // Clearing the stored position is not enough on its own; place(true) is what brings back
        // the automatic 0.74.
        settings->remove("barPosition"); // the settings window's "Automatic"
        bar->place(true);
        QCOMPARE(centreFromTop(), 0.74);
    }

    void hoverOpensTheListAndThePollClosesIt()
    {
        bar->show();
        pointer = onBar();
        bar->hoverAgents(true);
        QVERIFY(bar->ui()->expanded());
        QVERIFY(bar->isAgentsPanelVisible());
        QVERIFY(bar->isPolling());
        // With no agents the list takes its minimum height of 90 and sits 6 points left of the
        // bar.
        QCOMPARE(bar->agentsFrame().height(), 90.0); // no agents: the minimum
        QCOMPARE(bar->agentsFrame().right(), bar->barFrame().left() - 6);

        tick(1);
        QVERIFY(bar->isAgentsPanelVisible());
        pointer = {300, 900};
        // The count of time outside starts at this first tick, so the later comments add up from
        // here: the list hides after 0.3 s, and the bar stays expanded at 0.55 s but has collapsed
        // at 0.65 s, with polling stopped and no timer left.
        tick(0.05); // first tick outside starts the count
        tick(0.2);
        QVERIFY(bar->isAgentsPanelVisible());
        tick(0.1); // 0.3 s outside
        QVERIFY(!bar->isAgentsPanelVisible());
        QVERIFY(bar->ui()->expanded());
        tick(0.25); // 0.55 s
        QVERIFY(bar->ui()->expanded());
        tick(0.1); // 0.65 s
        QVERIFY(!bar->ui()->expanded());
        QVERIFY(!bar->isPolling());
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void crossingToTheListKeepsBothOpen()
    {
        bar->show();
        pointer = onBar();
        bar->hoverAgents(true);
        // Through the gap between bar and list, then onto the list.
        pointer = QPoint(int(bar->barFrame().left()) - 3, int(bar->agentsFrame().center().y()));
        tick(1);
        pointer = bar->agentsFrame().center().toPoint();
        tick(1);
        QVERIFY(bar->isAgentsPanelVisible());
        QVERIFY(bar->ui()->expanded());
    }

    void foldingAMachineKeepsTheListTopUnderThePointer()
    {
        model->applyView(workingMesh(6));
        bar->show();
        pointer = onBar();
        bar->hoverAgents(true);
        // The list's frame while the machine is unfolded, kept to compare against after folding.
        const QRectF open = bar->agentsFrame();

        // Folded from inside the list: the top stays, the panel shortens.
        pointer = (open.topLeft() + QPointF(100, 20)).toPoint();
        // Folding with the pointer inside the list keeps the list's top where it was, so the rows
        // above the pointer do not jump.
        bar->listUI()->toggle("m1");
        QCOMPARE(bar->agentsFrame().top(), open.top());
        QVERIFY(bar->agentsFrame().height() < open.height());

        // Away from the list it centres on the bar again.
        pointer = onBar();
        // Two toggles unfold the machine again; with the pointer on the bar the list is centred on
        // the bar once more.
        bar->listUI()->toggle("m1");
        bar->listUI()->toggle("m1");
        QCOMPARE(bar->agentsFrame().center().y(), bar->barFrame().center().y());
    }

    void comingBackInsideRestartsTheCount()
    {
        bar->show();
        bar->expand();
        pointer = {300, 900};
        // 0.45 s outside, then one tick back on the bar, then another 0.45 s: the bar is still
        // expanded, so coming back resets the count instead of pausing it.
        tick(0.45);
        pointer = onBar();
        tick(0.05);
        pointer = {300, 900};
        tick(0.45);
        QVERIFY(bar->ui()->expanded());
    }

    void tapExpandsThenOpensTheInbox()
    {
        int inbox = 0;
        bar->onInbox = [&] { ++inbox; };
        // The first tap only expands the bar; onInbox is called on the second tap, once the bar is
        // already expanded.
        bar->tapBar();
        QVERIFY(bar->ui()->expanded());
        QCOMPARE(inbox, 0);
        bar->tapBar();
        QCOMPARE(inbox, 1);
        bar->collapse();
        QVERIFY(!bar->isPolling());
    }

    void hoveredControlShowsItsTip()
    {
        bar->show();
        // The update control has zero size, so the pointer is never placed on it.
        bar->registerControl("talk", {"Talk to Halyard", std::nullopt, {}}, [] { return kTalkLocal; });
        bar->registerControl("more", {"More", QString("Quit, move the bar…"), {}}, [] { return kMoreLocal; });
        bar->registerControl("update", {"Update", std::nullopt, {}}, [] { return QRectF(11, 220, 0, 0); });
        pointer = onBar();
        bar->hoverAgents(true);

        pointer = screenPoint(kTalkLocal);
        // After 0.05 s on the talk control it is hovered and the list is hidden, but the tip is
        // not shown yet; it shows by 0.45 s.
        tick(0.05);
        QCOMPARE(bar->ui()->hovered(), std::optional<QString>("talk"));
        QVERIFY(!bar->isAgentsPanelVisible()); // a control's tip replaces the list
        QVERIFY(!bar->tips()->state()->shown());
        tick(0.4);
        QVERIFY(bar->tips()->state()->shown());
        QCOMPARE(bar->tips()->tip().text, QString("Talk to Halyard"));
        // The bar is on the right edge here, and the tip does not come from the left.
        QVERIFY(!bar->tips()->state()->fromLeft());

        pointer = screenPoint(kMoreLocal);
        tick(0.05);
        QCOMPARE(bar->ui()->hovered(), std::optional<QString>("more"));
        QVERIFY(bar->ui()->moreOpen());
        // Once a tip is up, moving to the next control switches its text at once, with no new
        // delay.
        QCOMPARE(bar->tips()->tip().text, QString("More")); // glided at once

        // 200 points below the bar's centre is on the bar but on no control, so nothing is hovered
        // and the tip is gone within another 0.1 s.
        pointer = onBar() + QPoint(0, 200); // on the bar, between controls
        tick(0.05);
        QCOMPARE(bar->ui()->hovered(), std::nullopt);
        QVERIFY(bar->ui()->moreOpen()); // stays unfolded until collapse
        tick(0.1);
        QVERIFY(!bar->tips()->state()->shown());

        bar->collapse();
        QVERIFY(!bar->ui()->moreOpen());
    }

    void controlActionsHideTheTipFirst()
    {
        bar->show();
        // The tip is shown directly, with no hover, and given time to appear.
        bar->tips()->show("talk", {"Talk", std::nullopt, {}}, false, [] { return QRectF(1871, 400, 38, 20); });
        tick(0.4);
        bool tipWasUp = true;
        bool listen = false;
        // The handler records whether the tip was still up when it ran; the check below requires
        // that chat hid it before calling onChat.
        bar->onChat = [&](bool l) {
            tipWasUp = bar->tips()->state()->shown();
            listen = l;
        };
        bar->chat(true);
        QVERIFY(!tipWasUp);
        QVERIFY(listen);
    }

    void rowActions()
    {
        bar->show();
        bar->hoverAgents(true);
        QStringList calls;
        // Each call is logged with a note when the list was still open, so the expected list also
        // shows that tapAgent closed the list first.
        bar->onAgent = [&](const Agent& a) { calls << "open " + a.id + (bar->isAgentsPanelVisible() ? " (list open)" : ""); };
        bar->onTalkTo = [&](const Agent& a) { calls << "talk " + a.id; };
        bar->talkTo(working(1));
        bar->tapAgent(working(2));
        // Hovering a row does nothing while no peek is open, so the log holds just the talk and
        // the open calls, in the order made.
        bar->hoverRow(working(3), true); // no peek yet: nothing happens
        QCOMPARE(calls, (QStringList{"talk a1", "open a2"}));
    }

    void dragStoresTheHeight()
    {
        bar->show();
        pointer = {1800, 100};
        // The second drag goes far past the top, and the bar stops at the top of the visible
        // frame.
        bar->drag(-40);
        bar->drag(-5000); // past the top
        QCOMPARE(bar->barFrame().top(), kVf.top());
        bar->endDrag();
        // With the top at 30, the centre is 30 + 405.5 / 2, so the stored fraction is (405.5 / 2)
        // / 1050.
        QCOMPARE(settings->value("barPosition").toDouble(), (405.5 / 2) / kVf.height());
        QCOMPARE(bar->edge(), QString("right"));
        // A release with no drag since the last one neither moves nor flips the bar.
        bar->endDrag(); // a second release without a drag changes nothing
        QCOMPARE(bar->edge(), QString("right"));
    }

    void dropOnTheOtherHalfFlipsTheEdge()
    {
        bar->show();
        bar->expand();
        // x 300 is on the left half of the 1920-wide screen, so the release flips the bar to the
        // left edge, stores "left" and collapses it.
        pointer = {300, 600};
        bar->drag(100);
        bar->endDrag();
        QCOMPARE(bar->edge(), QString("left"));
        QCOMPARE(settings->value("toolbarEdge").toString(), QString("left"));
        QVERIFY(!bar->ui()->expanded());
        QCOMPARE(bar->barFrame().left(), kVf.left());
    }

    void slowDragAcrossTheScreenStaysExpanded()
    {
        bar->show();
        bar->expand();
        // Two seconds with the pointer outside the bar during a drag would collapse an idle bar;
        // while dragging it stays expanded.
        pointer = {1000, 600}; // well outside the bar, on its way left
        bar->drag(20);
        tick(2.0);
        QVERIFY(bar->ui()->expanded());
        pointer = {300, 620};
        bar->drag(40);
        bar->endDrag();
        QCOMPARE(bar->edge(), QString("left"));
    }

    void flipEdgeFromTheMenu()
    {
        bar->show();
        bar->expand();
        // Flipping from the menu also collapses the bar and keeps it visible; a second flip brings
        // it back to the right.
        bar->flipEdge();
        QCOMPARE(bar->edge(), QString("left"));
        QVERIFY(!bar->ui()->expanded());
        QCOMPARE(bar->barFrame().left(), kVf.left());
        QVERIFY(bar->isBarVisible());
        bar->flipEdge();
        QCOMPARE(bar->edge(), QString("right"));
        QCOMPARE(bar->barFrame().right(), kVf.right());
    }

    void edgeOffHidesTheBarAndCentresSidePanels()
    {
        bar->show();
        // The first show happens with the default edge; writing "off" and showing again is what
        // hides the bar and the list.
        settings->setValue("toolbarEdge", "off");
        bar->show();
        QVERIFY(!bar->isBarVisible());
        QVERIFY(!bar->isAgentsPanelVisible());
        // With the bar off, a side panel is centred on the visible frame vertically and ends 6
        // points left of its right edge: 300 wide plus the 6-point gap.
        QCOMPARE(bar->sidePanelFrame(bar::Alignment::Center, 300, 200),
                 QRectF(kVf.right() - 306, kVf.center().y() - 100, 300, 200));
    }

    void sidePanelsBesideTheBar()
    {
        settings->setValue("toolbarEdge", "left");
        bar->show();
        const QRectF f = bar->sidePanelFrame(bar::Alignment::Top, 300, 200);
        // On the left edge a side panel starts at x 66, the bar's 60 plus the 6-point gap, with
        // its top on the bar's top for Top alignment.
        QCOMPARE(f, QRectF(66, bar->barFrame().top(), 300, 200));
    }
};

// QTEST_MAIN builds a GUI application, which the bar's windows need, unlike the GUI-less main the
// geometry tests use.
QTEST_MAIN(TestController)
#include "test_controller.moc"
