// The bar's views offscreen: glyph column, controls, agents list rows and
// headers, spinner clock. Widgets are found by their accessible names.

#include "bar/AgentsDigest.h"
#include "bar/AgentsList.h"
#include "bar/BarController.h"
#include "bar/BarControls.h"
#include "bar/BarUI.h"
#include "bar/BarView.h"
#include "bar/CleatSpinner.h"
#include "bar/StatusGlyph.h"
#include "bar/Tooltip.h"
#include "base/Clock.h"
#include "base/Prefs.h"
#include "model/AppModel.h"
#include "setup/Updater.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/ThemeStore.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace halyard;

namespace {

// Builds an agent whose id is reused as its name and in its title, on m1 in /w/proj by default.
// Its since is 60 000 ms (one minute) before a fixed millisecond timestamp, and it has no source
// unless one is given.
Agent makeAgent(const QString& id, const QString& status, const QString& machine = QStringLiteral("m1"),
                const QString& cwd = QStringLiteral("/w/proj"), std::optional<QString> source = std::nullopt)
{
    Agent a;
    a.id = id;
    a.machine = machine;
    a.kind = QStringLiteral("claude");
    a.name = id;
    a.title = QStringLiteral("Task ") + id;
    a.cwd = cwd;
    a.status = status;
    a.since = 1'780'000'000'000 - 60'000;
    a.source = std::move(source);
    return a;
}

// Builds a connected MeshView. The first listed machine is me, and every listed machine is online.
// Each agent goes under the machine whose id matches its machine field, so an agent naming an
// unlisted machine is dropped. m1 gets the display name workstation; other machines keep their id.
MeshView meshOf(const QList<Agent>& agents, const QStringList& machines = {QStringLiteral("m1")})
{
    MeshView v;
    v.me = machines.value(0);
    v.connected = true;
    for (const QString& id : machines) {
        MachineState ms;
        ms.machine.id = id;
        ms.machine.name = id == QLatin1String("m1") ? QStringLiteral("workstation") : id;
        ms.machine.os = QStringLiteral("linux");
        ms.machine.tarn = true;
        for (const Agent& a : agents)
            if (a.machine == id)
                ms.agents.append(a);
        v.machines.append(ms);
        v.online.append(id);
    }
    return v;
}

// Hidden widgets only when asked: dropped ones linger until the event loop runs.
template <typename T = QWidget> T* byName(QWidget* root, const QString& name, bool hiddenToo = false)
{
    // The first match in findChildren order wins. When nothing matches it returns nullptr, which
    // callers check with QVERIFY.
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && (hiddenToo || !w->isHidden()))
            return w;
    return nullptr;
}

void hover(QWidget* w, bool on)
{
    if (on) {
        // sendEvent delivers at once, so the widget's hover state is already set when hover
        // returns. One point serves as the local, scene and global position.
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &e);
    } else {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
}

// Tooltips in button order, compared as the row's visible list of actions.
QStringList tips(const QList<RowIconButton*>& buttons)
{
    QStringList out;
    for (auto* b : buttons)
        out << b->toolTip();
    return out;
}

} // namespace

// Each test gets a fresh clock and model, and the pointer is reset to off screen. The bar
// controller is built lazily by ctl().
class TestViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;
    std::unique_ptr<AppModel> m_model;
    // Created on first use by ctl(), so a test can load the model and set callbacks before the bar
    // exists.
    std::unique_ptr<BarController> m_ctl;
    // What env.pointer reports. It stays far off screen unless a test moves it over the bar.
    QPoint m_pointer{-1000, -1000};

    BarController& ctl()
    {
        if (!m_ctl) {
            BarEnvironment env;
            // Settings go to a file in the temporary directory, so a stored bar position never
            // carries over between runs. Both the visible frame and the screen frame are a
            // 1920×1080 display at the origin.
            env.settings = std::make_shared<QSettings>(m_dir.filePath(QStringLiteral("bar.ini")), QSettings::IniFormat);
            env.pointer = [this] { return m_pointer; };
            env.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
            env.screenFrame = env.visibleFrame;
            m_ctl = std::make_unique<BarController>(m_model.get(), env);
        }
        return *m_ctl;
    }

    // The list of `agents`, shown at the bar's size for it.
    std::unique_ptr<AgentsList> shownList(const QList<Agent>& agents)
    {
        // The model gets the snapshot before the list is built, so the list starts with its rows.
        m_model->applyView(meshOf(agents));
        auto list = std::make_unique<AgentsList>(*m_model, &ctl());
        list->resize(400, 300);
        list->show();
        return list;
    }

private slots:
    void initTestCase()
    {
        // Default settings and the XDG config home are pointed at the temporary directory, so
        // settings written during the run land there.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        qputenv("XDG_CONFIG_HOME", m_dir.path().toUtf8());
        // One fixed font family keeps the text measurements these tests compare the same from
        // machine to machine.
        setUiFontFamily(QStringLiteral("DejaVu Sans"));
    }

    void init()
    {
        // Prefs is shared, so a test that turned reduce motion on must not carry it into the next
        // test.
        Prefs::shared().setReduceMotion(false);
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
        m_model = std::make_unique<AppModel>();
        // Every test begins online; the link tests change it themselves.
        m_model->applyLink(LinkState::Online);
    }

    void cleanup()
    {
        // The controller was given the model's raw pointer, so it is destroyed before the model.
        // The pointer also returns off screen.
        m_ctl.reset();
        m_pointer = QPoint(-1000, -1000);
        m_model.reset();
        m_scope.reset();
        m_clock.reset();
    }

    // --- Glyph column ---

    void columnCapsGlyphs_data()
    {
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("more");
        QTest::addColumn<qreal>("size");
        QTest::newRow("collapsed") << false << 6 << "+4" << 7.0;
        QTest::newRow("expanded") << true << 8 << "+2" << 9.0;
    }
    void columnCapsGlyphs()
    {
        QFETCH(bool, expanded);
        QFETCH(int, shown);
        QFETCH(QString, more);
        QFETCH(qreal, size);
        QList<Agent> agents;
        // Ten working agents, more than either layout shows. Collapsed, the column shows 6 glyphs
        // plus "+4"; expanded, 8 plus "+2". Each pair adds up to ten.
        for (int i = 0; i < 10; ++i)
            agents << makeAgent(QStringLiteral("a%1").arg(i), QStringLiteral("working"));
        m_model->applyView(meshOf(agents));
        ctl().ui()->setExpanded(expanded);
        BarView view(*m_model, ctl());
        view.resize(60, 560);
        view.show();

        const auto glyphs = view.column()->shownGlyphs();
        QCOMPARE(glyphs.size(), shown);
        for (auto* g : glyphs) {
            QCOMPARE(g->status(), QStringLiteral("working"));
            QCOMPARE(g->glyphSize(), size);
            QVERIFY(g->toolTip().startsWith(QStringLiteral("Task a")));
        }
        QCOMPARE(view.column()->overflowText(), more);
        auto* label = byName<QLabel>(view.column(), more);
        QVERIFY(label);
        // "+N" is drawn, in the secondary text colour.
        const QImage img = label->grab().toImage();
        const QColor text2 = currentPalette().text2;
        bool inked = false;
        for (int y = 0; y < img.height() && !inked; ++y)
            for (int x = 0; x < img.width() && !inked; ++x) {
                const QColor c = img.pixelColor(x, y);
                // A pixel counts as ink when its alpha is above 100 and its red and blue are each
                // within 40 of text2.
                inked = c.alpha() > 100 && qAbs(c.red() - text2.red()) < 40 && qAbs(c.blue() - text2.blue()) < 40;
            }
        QVERIFY(inked);
        // The column width less both glyph margins: 12 collapsed, 38 expanded.
        QCOMPARE(view.column()->width() - 2 * StatusGlyph::kMargin, expanded ? 38 : 12);
    }

    void placeholderFollowsLink_data()
    {
        QTest::addColumn<LinkState>("link");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("dot"); // palette field of the Inbox ring's dot
        QTest::newRow("up") << LinkState::Online << "idle" << "done";
        QTest::newRow("down") << LinkState::Offline << "offline" << "danger";
        QTest::newRow("connecting") << LinkState::Connecting << "offline" << "danger";
    }
    void placeholderFollowsLink()
    {
        QFETCH(LinkState, link);
        QFETCH(QString, status);
        QFETCH(QString, dot);
        // With no agents the column still shows one placeholder glyph. It is idle while online and
        // offline for both Offline and Connecting, and the Inbox dot changes from done to danger
        // in the same way.
        m_model->applyView(meshOf({}));
        m_model->applyLink(link);
        ctl().ui()->setExpanded(true);
        BarView view(*m_model, ctl());
        view.resize(60, 520);
        view.show();
        const auto glyphs = view.column()->shownGlyphs();
        QCOMPARE(glyphs.size(), 1);
        QCOMPARE(glyphs[0]->status(), status);
        QCOMPARE(view.column()->overflowText(), QString());
        const Palette& pal = currentPalette();
        QCOMPARE(view.inboxButton()->statusColor(), dot == QLatin1String("done") ? pal.done : pal.danger);
        QCOMPARE(view.inboxButton()->accessibleName(), QStringLiteral("Inbox"));
        // Only the states that are not online change the column's accessible name to the connector
        // message.
        if (link != LinkState::Online)
            QCOMPARE(view.column()->accessibleName(),
                     QStringLiteral("Halyard connector isn't running · drag to move"));
    }

    void lostLinkLeavesTheLastSnapshotStill()
    {
        m_model->applyView(meshOf({makeAgent(QStringLiteral("w1"), QStringLiteral("working")),
                                   makeAgent(QStringLiteral("b1"), QStringLiteral("blocked"))}));
        BarController& c = ctl();
        BarView view(*m_model, c);
        view.resize(60, 520);
        view.show();
        AgentsList list(*m_model, &c);
        list.resize(400, 300);
        list.show();
        // Two spinners turn, one in the bar and one in the list, as the count of 1 after hiding
        // the list shows.
        QCOMPARE(CleatSpinner::turningSpinners(), 2);

        m_model->applyLink(LinkState::Offline);
        // Still there, faded, and nothing turns: the collapsed bar costs no timer.
        const auto glyphs = view.column()->shownGlyphs();
        QCOMPARE(glyphs.size(), 2);
        for (StatusGlyph* g : glyphs)
            QVERIFY(g->stale());
        for (AgentRow* r : list.content()->rows())
            QVERIFY(r->stale());
        QCOMPARE(CleatSpinner::turningSpinners(), 0);
        QCOMPARE(m_clock->pendingTimers(), 1); // the list's 30 s status refresh alone
        list.hide();
        QCOMPARE(m_clock->pendingTimers(), 0);
        // Kept so the test can show that the bar repaints once the link returns.
        const QImage faded = view.grab().toImage();

        m_model->applyLink(LinkState::Online);
        QVERIFY(!glyphs[0]->stale());
        QCOMPARE(CleatSpinner::turningSpinners(), 1); // the list is hidden; the bar's spinner turns again
        QVERIFY(view.grab().toImage() != faded);
    }

    void lostLinkMarksEveryRowAsOldAndStopsItsActions()
    {
        m_model->applyView(meshOf({makeAgent(QStringLiteral("w1"), QStringLiteral("working")),
                                   makeAgent(QStringLiteral("b1"), QStringLiteral("blocked"))}));
        m_model->applyLink(LinkState::Online);
        BarController& c = ctl();
        AgentsList list(*m_model, &c);
        list.resize(400, 300);
        list.show();
        const auto rows = list.content()->rows();
        const auto working = std::find_if(rows.begin(), rows.end(), [](AgentRow* r) { return r->agent().id == "w1"; });
        QVERIFY(working != rows.end());
        AgentRow* row = *working;
        QCOMPARE(row->buttons().size(), 1); // its stop button
        RowIconButton* stop = row->buttons().first();
        QVERIFY(stop->isEnabled());
        // The first label's text colour while live, kept to compare its alpha once the row is
        // stale.
        const QColor live = row->findChildren<QLabel*>().first()->palette().color(QPalette::WindowText);

        m_model->applyLink(LinkState::Offline);
        QVERIFY(row->stale());
        stop = row->buttons().first();
        QVERIFY(!stop->isEnabled());
        QVERIFY2(stop->toolTip().endsWith("(unavailable: the connector isn't running)"), qPrintable(stop->toolTip()));
        QVERIFY(row->findChildren<QLabel*>().first()->palette().color(QPalette::WindowText).alphaF() < live.alphaF());
        QVERIFY(row->toolTip().endsWith("as last seen; the connector isn't running"));
        // Its age stops where the connector went.
        const QString age = row->statusText();
        m_clock->advance(600);
        // refreshTexts forces the text to be rebuilt, so an unchanged string shows the age is
        // frozen, not just not yet redrawn.
        row->refreshTexts();
        QCOMPARE(row->statusText(), age);
        const auto heads = list.content()->machineHeaders();
        QVERIFY(!heads.isEmpty());
        QCOMPARE(heads.first()->reachTip(), QString("Unknown: the connector isn't running"));
        // While offline, starting an agent from a project header is disabled.
        for (ProjectHeader* h : list.content()->projectHeaders())
            QVERIFY(!h->newButton()->isEnabled());

        m_model->applyLink(LinkState::Online);
        QVERIFY(!row->stale());
        QVERIFY(row->buttons().first()->isEnabled());
        QVERIFY(row->statusText() != age); // live again, ten minutes on
        QCOMPARE(heads.first()->reachTip(), QString("Online"));
    }

    void expandedControlsShowAndAct_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("called");
        QTest::addColumn<bool>("needsMore");
        QTest::newRow("inbox") << "Inbox" << "inbox" << false;
        QTest::newRow("talk") << "Talk to Halyard" << "chat:0" << false;
        QTest::newRow("say") << "Say what you need" << "chat:1" << false;
        QTest::newRow("shot") << "Point at it" << "shot" << false;
        QTest::newRow("settings") << "Settings" << "settings" << true;
        QTest::newRow("notes") << "Notes" << "notes" << true;
        QTest::newRow("remote") << "Take Halyard with you" << "remote" << true;
        QTest::newRow("usage") << "Usage" << "usage" << true;
    }
    void expandedControlsShowAndAct()
    {
        QFETCH(QString, name);
        QFETCH(QString, called);
        QFETCH(bool, needsMore);
        // Each callback appends a tag, so the final list shows that exactly one callback fired,
        // and which one.
        QStringList calls;
        BarController& c = ctl();
        c.onInbox = [&] { calls << "inbox"; };
        // Talk opens chat without listening (chat:0), and Say opens it with listening (chat:1).
        c.onChat = [&](bool listen) { calls << (listen ? "chat:1" : "chat:0"); };
        c.onShot = [&] { calls << "shot"; };
        c.onSettings = [&] { calls << "settings"; };
        c.onNotes = [&] { calls << "notes"; };
        c.onRemote = [&] { calls << "remote"; };
        c.onUsage = [&] { calls << "usage"; };
        m_model->applyView(meshOf({}));
        BarView view(*m_model, c);
        view.resize(60, 520);
        view.show();

        // Searched with hiddenToo, because the control exists but stays hidden until the bar
        // expands.
        auto* button = byName<QAbstractButton>(&view, name, true);
        QVERIFY(button);
        QVERIFY(!button->isVisible()); // collapsed: only the column
        c.ui()->setExpanded(true);
        // Settings, Notes, Remote and Usage sit behind More and stay hidden until it is opened.
        if (needsMore) {
            QVERIFY(!button->isVisible());
            c.ui()->setMoreOpen(true);
        }
        m_clock->advance(0.05); // the entrance has begun
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(calls, QStringList{called});
    }

    void updateOffered()
    {
        Updater updater;
        BarController& c = ctl();
        QStringList calls;
        c.onUpdate = [&] { calls << "update"; };
        BarView view(*m_model, c, &updater);
        view.resize(60, 560);
        view.show();
        QVERIFY(!view.column()->showsUpdateArrow());

        // Once a release is available, a collapsed bar shows it as an arrow in the column.
        // Expanding the bar swaps the arrow for the button.
        updater.setAvailable(Updater::Release{QStringLiteral("2.1.0")});
        QVERIFY(view.column()->showsUpdateArrow()); // collapsed: the arrow under the glyphs
        c.ui()->setExpanded(true);
        QVERIFY(!view.column()->showsUpdateArrow());
        auto* button = byName<UpdateButton>(&view, QStringLiteral("Update Halyard"), true);
        QVERIFY(button);
        m_clock->advance(1);
        QVERIFY(button->isVisible());
        // After one second the entrance has finished and grow is at 1.
        QCOMPARE(button->grow(), 1.0);
        QVERIFY(!button->busy());
        // Downloading marks the button busy, yet a click still reaches onUpdate.
        updater.setState(Updater::State::Downloading);
        QVERIFY(button->busy());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(calls, QStringList{"update"});

        // It leaves shrinking toward a point as it fades, then goes.
        updater.setAvailable(std::nullopt);
        // 0.06 s into the exit, grow and fade are both partway. By 0.36 s the button is hidden.
        m_clock->advance(0.06);
        QVERIFY(button->isVisible());
        QVERIFY(button->grow() < 0.9 && button->grow() > 0.05);
        QVERIFY(button->fade() < 0.9 && button->fade() > 0);
        m_clock->advance(0.3);
        QVERIFY(!button->isVisible());
    }

    void hoverComesFromBarUI()
    {
        BarController& c = ctl();
        c.ui()->setExpanded(true);
        BarView view(*m_model, c);
        view.resize(60, 520);
        view.show();
        // Hover here is set through BarUI rather than by pointer events, and the inbox's hovered
        // state follows whichever id is set.
        Prefs::shared().setReduceMotion(true); // the scale jumps
        auto* inbox = view.inboxButton();
        QCOMPARE(inbox->contentScale(), 1.0);
        c.ui()->setHovered(QStringLiteral("inbox"));
        QVERIFY(inbox->hovered());
        QCOMPARE(inbox->contentScale(), 1.08);
        c.ui()->setHovered(QStringLiteral("talk"));
        QVERIFY(!inbox->hovered());
        QCOMPARE(inbox->contentScale(), 1.0);
    }

    void moreAnchorHandsItselfToTheMenu()
    {
        QWidget* anchor = nullptr;
        BarController& c = ctl();
        // onMenu receives the widget the menu is anchored on. It must fire on the press, before
        // the release below.
        c.onMenu = [&](QWidget* w) { anchor = w; };
        c.ui()->setExpanded(true);
        BarView view(*m_model, c);
        view.resize(60, 520);
        view.show();
        auto* more = byName<MenuAnchor>(&view, QStringLiteral("More"));
        QVERIFY(more);
        QTest::mousePress(more, Qt::LeftButton, {}, more->rect().center());
        QCOMPARE(anchor, more);
        QTest::mouseRelease(more, Qt::LeftButton, {}, more->rect().center());
    }

    void columnTapAndDrag()
    {
        BarController& c = ctl();
        BarView view(*m_model, c);
        view.resize(60, 520);
        view.show();
        auto* col = view.column();
        QVERIFY(col->accessibleName().endsWith(QStringLiteral(" · drag to move")));
        QVERIFY(!c.ui()->expanded());
        QTest::mouseClick(col, Qt::LeftButton, {}, col->rect().center());
        QVERIFY(c.ui()->expanded()); // a tap expands the bar

        // A move of 4 points or more is a drag; its release stores the height.
        QVERIFY(!c.settings()->contains(QStringLiteral("barPosition")));
        const QPointF p = col->rect().center();
        const QPointF g = col->mapToGlobal(p);
        // Sends raw mouse events offset by dp from the column's centre, in both local and global
        // coordinates, so the drag check sees the real distance.
        auto send = [&](QEvent::Type type, QPointF dp, Qt::MouseButtons held) {
            QMouseEvent e(type, p + dp, g + dp, Qt::LeftButton, held, {});
            QApplication::sendEvent(col, &e);
        };
        send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
        // A 2-point move stays under the drag threshold.
        send(QEvent::MouseMove, QPointF(0, 2), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPointF(0, 2), Qt::NoButton);
        QVERIFY(!c.settings()->contains(QStringLiteral("barPosition"))); // a tap, not a drag
        send(QEvent::MouseButtonPress, {}, Qt::LeftButton);
        // A 60-point move is a drag, and its release writes barPosition.
        send(QEvent::MouseMove, QPointF(0, 60), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, QPointF(0, 60), Qt::NoButton);
        QVERIFY(c.settings()->contains(QStringLiteral("barPosition")));
    }

    // --- Spinner ---

    // Hover fade, spinner and tooltip glide all move with FakeClock alone.
    void everyMotionStepsWithTheFakeClock()
    {
        m_model->applyView(meshOf({makeAgent(QStringLiteral("w1"), QStringLiteral("working"))}));
        BarController& c = ctl();
        c.ui()->setExpanded(true);
        BarView view(*m_model, c);
        view.resize(60, 560);
        view.show();
        // One second lets the expand entrance finish before hover is measured.
        m_clock->advance(1);

        auto* pill = byName<PillButton>(&view, QStringLiteral("Talk to Halyard"));
        QVERIFY(pill);
        c.ui()->setHovered(QStringLiteral("talk"));
        m_clock->advance(0.05);
        // 0.05 s into the hover, the disc and the scale are both partway. By 0.55 s the disc is
        // full and the scale is 1.08.
        QVERIFY(pill->discOn() > 0 && pill->discOn() < 1);
        QVERIFY(pill->contentScale() > 1 && pill->contentScale() < 1.2);
        m_clock->advance(0.5);
        QCOMPARE(pill->discOn(), 1.0);
        QCOMPARE(pill->contentScale(), 1.08);

        CleatSpinner* spinner = view.column()->shownGlyphs().value(0)->spinner();
        QVERIFY(spinner);
        const qreal before = spinner->moonAngle();
        // 0.55 s turns the moon by 90 degrees, which is a full turn every 2.2 s. fmod keeps the
        // expected angle within 0 to 360.
        m_clock->advance(0.55);
        QCOMPARE(spinner->moonAngle(), std::fmod(before + 90.0, 360.0));

        TooltipController* tips = c.tips();
        tips->setScreenSource([](QPointF) { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); });
        tips->show(QStringLiteral("a"), TipContent{QStringLiteral("One"), {}, {}}, false,
                   [] { return QRectF(1800, 300, 38, 20); });
        // Past the first delay, the first card is up and has settled.
        m_clock->advance(tooltip::kFirstDelay + 0.3);
        const QRect first = tips->panel()->geometry();
        tips->show(QStringLiteral("b"), TipContent{QStringLiteral("Two"), {}, {}}, false,
                   [] { return QRectF(1800, 400, 38, 20); });
        m_clock->advance(0.05);
        const QRect mid = tips->panel()->geometry();
        // 0.05 s into the glide, the panel's top lies between its old place and the new target.
        QVERIFY2(mid.top() > first.top() && mid.top() < tips->panelFrame().top(), qPrintable(QString::number(mid.top())));
        m_clock->advance(tooltip::kGlide);
        QCOMPARE(tips->panel()->geometry(), tips->panelFrame().toRect());
    }

    void reduceMotionStillsSpinner()
    {
        Prefs::shared().setReduceMotion(true);
        StatusGlyph glyph(QStringLiteral("working"), 9);
        glyph.show();
        QVERIFY(glyph.spinner());
        QVERIFY(glyph.spinner()->still());
        // A still spinner rests at 45 degrees, with no animation and no timer.
        QCOMPARE(glyph.spinner()->moonAngle(), 45.0);
        QVERIFY(!CleatSpinner::animating());
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    void oneSpinnerClockOnlyWhileShown()
    {
        QList<Agent> agents;
        for (int i = 0; i < 6; ++i)
            agents << makeAgent(QStringLiteral("w%1").arg(i), QStringLiteral("working"));
        m_model->applyView(meshOf(agents));
        BarController& c = ctl();
        auto view = std::make_unique<BarView>(*m_model, c);
        view->resize(60, 520);
        // Nothing is shown yet, so there is no timer.
        QCOMPARE(m_clock->pendingTimers(), 0);
        view->show();
        QCOMPARE(CleatSpinner::turningSpinners(), 6);
        QCOMPARE(m_clock->pendingTimers(), 1); // one clock for six spinners
        // Seven-point moons need no more than ~16 frames a second.
        QVERIFY2(CleatSpinner::frameInterval() >= 1.0 / 20, qPrintable(QString::number(CleatSpinner::frameInterval())));
        const qreal before = view->column()->shownGlyphs()[0]->spinner()->moonAngle();
        m_clock->advance(0.55); // a quarter turn
        QCOMPARE(view->column()->shownGlyphs()[0]->spinner()->moonAngle(), std::fmod(before + 90.0, 360.0));

        // Nothing working any more: no spinner, no timer.
        for (auto& a : agents)
            a.status = QStringLiteral("idle");
        m_model->applyView(meshOf(agents));
        QCOMPARE(CleatSpinner::turningSpinners(), 0);
        QVERIFY(!CleatSpinner::animating());
        QCOMPARE(m_clock->pendingTimers(), 0);

        // Hidden bar with working agents: no timer either.
        for (auto& a : agents)
            a.status = QStringLiteral("working");
        m_model->applyView(meshOf(agents));
        QCOMPARE(m_clock->pendingTimers(), 1);
        view->hide();
        QCOMPARE(m_clock->pendingTimers(), 0);
        view->show();
        QCOMPARE(m_clock->pendingTimers(), 1);
        // Destroying the view also stops the shared clock.
        view.reset();
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    // --- Agents list ---

    void emptyListTexts_data()
    {
        QTest::addColumn<LinkState>("link");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("footer");
        QTest::newRow("up") << LinkState::Online << "No agents running. Start one in tmux."
                            << "0 agents on 1 machine";
        QTest::newRow("down") << LinkState::Offline << "The connector on this computer isn't running."
                              << "Connector not running";
    }
    void emptyListTexts()
    {
        QFETCH(LinkState, link);
        QFETCH(QString, text);
        QFETCH(QString, footer);
        m_model->applyView(meshOf({}));
        m_model->applyLink(link);
        AgentsList list(*m_model, &ctl());
        list.resize(400, 200);
        list.show();
        QCOMPARE(list.emptyText(), text);
        // The empty text must be in a visible label, not only returned by emptyText.
        QVERIFY(byName<QLabel>(&list, text)->isVisible());
        QCOMPARE(list.footerText(), footer);
        QVERIFY(list.content()->rows().isEmpty());
    }

    void rowButtons_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("source"); // "-" for none
        QTest::addColumn<QStringList>("hovered");
        QTest::addColumn<QStringList>("resting");
        QTest::addColumn<QString>("suffix");
        // hovered lists the tooltip of every action button on a hovered row, and resting lists
        // those shown without hover; only the working row with no source keeps Stop at rest. The
        // suffix names where an agent from another source runs.
        QTest::newRow("claude app working")
            << "working" << "Claude app"
            << QStringList{"Talk to x", "Open in the Claude app", "Stop x"} << QStringList{} << " · in the Claude app";
        QTest::newRow("other terminal idle")
            << "idle" << "kitty" << QStringList{"Talk to x"} << QStringList{} << " · in another terminal";
        QTest::newRow("tarn working")
            << "working" << "-" << QStringList{"Talk to x", "Stop x", "Close x's tmux pane"}
            << QStringList{"Stop x"} << "";
        QTest::newRow("tarn done") << "done" << "tarn" << QStringList{"Talk to x", "Close x's tmux pane"}
                                   << QStringList{} << "";
    }
    void rowButtons()
    {
        QFETCH(QString, status);
        QFETCH(QString, source);
        QFETCH(QStringList, hovered);
        QFETCH(QStringList, resting);
        QFETCH(QString, suffix);
        // A "-" source becomes no source at all.
        Agent a = makeAgent(QStringLiteral("x"), status, QStringLiteral("m1"), QStringLiteral("/w/proj"),
                            source == QLatin1String("-") ? std::nullopt : std::optional<QString>(source));
        m_model->applyView(meshOf({a}));
        AgentsList list(*m_model, &ctl());
        list.resize(400, 300);
        list.show();

        // The row's accessible name and tooltip are the id, then the status line at the clock's
        // wall time, then the suffix.
        const QString name = QStringLiteral("x · ") + statusLine(a, m_clock->wallMs()) + suffix;
        auto* row = byName<AgentRow>(&list, name);
        QVERIFY2(row, qPrintable(name));
        QCOMPARE(row->toolTip(), name);
        QCOMPARE(tips(row->buttons()), resting);
        hover(row, true);
        QCOMPARE(tips(row->buttons()), hovered);
        for (const QString& tip : hovered)
            QVERIFY(byName<RowIconButton>(row, tip));
        // Leaving the row brings the resting set back.
        hover(row, false);
        QCOMPARE(tips(row->buttons()), resting);

        // One accessible item of the list's tree: its tip as the description,
        // and every action its buttons offer on hover, hovered or not.
        QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(row);
        QVERIFY(acc);
        QCOMPARE(acc->role(), QAccessible::TreeItem);
        QCOMPARE(acc->text(QAccessible::Description), name);
        QVERIFY2(acc->text(QAccessible::Name).startsWith(QStringLiteral("x, ")), qPrintable(acc->text(QAccessible::Name)));
        // The action names are press first, then the hovered actions, even after the hover has
        // ended.
        QCOMPARE(acc->actionInterface()->actionNames(),
                 QStringList{QAccessibleActionInterface::pressAction()} + hovered);
    }

    void rowFramesFromTheTrailingEdge_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QList<int>>("buttonXs");
        QTest::addColumn<int>("textWidth");
        // A row of the 380-point list is 368 wide; buttons are 22 apart by 10.
        QTest::newRow("resting") << QSize(368, 50) << 0 << QList<int>{} << 274;
        // The rightmost button starts at 334, so its right edge is 12 short of 368. The text stops
        // 4 before it: 78 + 252 = 330.
        QTest::newRow("stop only") << QSize(368, 50) << 1 << QList<int>{334} << 252;
        // Each further button starts 32 further left (22 wide plus 10 between): 302, then 270. The
        // text then ends at 266.
        QTest::newRow("three on hover") << QSize(368, 50) << 3 << QList<int>{270, 302, 334} << 188;
        // At width 100 the buttons run leftward from 66 past zero, and the text width is held at 0
        // rather than going negative.
        QTest::newRow("too narrow") << QSize(100, 50) << 4 << QList<int>{-30, 2, 34, 66} << 0;
    }
    void rowFramesFromTheTrailingEdge()
    {
        QFETCH(QSize, size);
        QFETCH(int, buttons);
        QFETCH(QList<int>, buttonXs);
        QFETCH(int, textWidth);
        // The glyph, tile and text start are the same in every row, whatever the width or button
        // count.
        const AgentRowFrames f = agentRowFrames(size, buttons, 17);
        QCOMPARE(f.glyph, QPoint(29, 16));
        QCOMPARE(f.tile, QPoint(51, 16));
        QCOMPARE(f.textX, 78);
        QCOMPARE(f.textWidth, textWidth);
        QList<int> xs;
        for (const QRect& r : f.buttons) {
            QCOMPARE(r.size(), QSize(22, 22));
            QCOMPARE(r.top(), 14);
            xs << r.left();
        }
        QCOMPARE(xs, buttonXs);

        // A hovered row puts its buttons where the frames say.
        const auto list = shownList({makeAgent(QStringLiteral("x"), QStringLiteral("working"))});
        AgentRow* row = list->content()->rows().value(0);
        QVERIFY(row);
        hover(row, true);
        // Frames are recomputed from the row's real size and button count, so the check holds
        // whatever width the list gives the row.
        const AgentRowFrames placed = agentRowFrames(row->size(), int(row->buttons().size()), 17);
        for (int i = 0; i < row->buttons().size(); ++i)
            QCOMPARE(row->buttons()[i]->geometry(), placed.buttons[i]);
    }

    void listRepaintsInANewThemeWithoutRebuilding()
    {
        ThemeStore& store = ThemeStore::shared();
        const QString before = store.choice();
        store.setChoice(QStringLiteral("cleat-black"));
        const auto shown = shownList({makeAgent(QStringLiteral("x"), QStringLiteral("idle"))});
        AgentsList& list = *shown;
        AgentRow* row = list.content()->rows().value(0);
        QVERIFY(row);
        hover(row, true);
        // Beside the row, inside the card: only the card's fill; on the row: its hover fill.
        const QPoint card(list.width() / 2 - 185, 150);
        const QPoint onRow = row->mapTo(&list, QPoint(row->width() - 4, row->height() / 2));
        // Each sample grabs the list again, so it sees the current theme.
        const auto sample = [&](QPoint at) { return list.grab().toImage().pixelColor(at); };
        const QColor darkCard = sample(card), darkRow = sample(onRow);
        store.setChoice(QStringLiteral("cleat-light"));
        const QColor lightCard = sample(card), lightRow = sample(onRow);
        // The shared theme is restored before the checks, so a failed compare cannot leave later
        // tests in another theme.
        store.setChoice(before);
        QCOMPARE(darkCard.rgb(), Palette::byId(QStringLiteral("cleat-black"))->bg.rgb());
        QCOMPARE(lightCard.rgb(), Palette::byId(QStringLiteral("cleat-light"))->bg.rgb());
        QVERIFY(darkRow != darkCard && lightRow != lightCard);
        // The same row widget survives both switches: it was repainted, not rebuilt.
        QCOMPARE(list.content()->rows().value(0), row);
    }

    void rowActionsReachControllerAndModel()
    {
        Agent a = makeAgent(QStringLiteral("otter"), QStringLiteral("working"));
        m_model->applyView(meshOf({a}));
        QStringList calls;
        BarController& c = ctl();
        c.onAgent = [&](const Agent& x) { calls << "open " + x.id; };
        c.onTalkTo = [&](const Agent& x) { calls << "talk " + x.id; };
        AgentsList list(*m_model, &c);
        list.resize(400, 300);
        list.show();
        auto* row = list.content()->rows().value(0);
        QVERIFY(row);
        // A click on the row body at 10,25 opens the agent.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 25));
        // The Talk and Close buttons are looked up only after the row is hovered.
        hover(row, true);
        QTest::mouseClick(byName<RowIconButton>(row, QStringLiteral("Talk to otter")), Qt::LeftButton);
        QCOMPARE(calls, (QStringList{"open otter", "talk otter"}));

        // Close waits out its undo window under a label naming the agent.
        QTest::mouseClick(byName<RowIconButton>(row, QStringLiteral("Close otter's tmux pane")), Qt::LeftButton);
        // Close does not act at once. It queues one pending item in the model.
        QCOMPARE(m_model->pending().size(), 1);
        QCOMPARE(m_model->pending()[0].label, QStringLiteral("Closing otter"));
    }

    void nameShownByRule_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("resting");
        QTest::newRow("short") << "Fix login" << "otter" << true;
        QTest::newRow("same as title") << "otter" << "otter" << false;
        // A 30-character title with a 15-character name hides the name even at rest.
        QTest::newRow("30 + 15 characters") << QString(30, 'T') << QString(15, 'n') << false;
    }
    void nameShownByRule()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QFETCH(bool, resting);
        Agent a = makeAgent(QStringLiteral("a1"), QStringLiteral("idle"));
        a.title = title;
        a.name = name;
        const auto list = shownList({a});
        auto* row = list->content()->rows().value(0);
        QVERIFY(row);
        QCOMPARE(row->showsName(), resting);
        hover(row, true);
        // Hover hides the name in every row.
        QVERIFY(!row->showsName());
    }

    void plusStartsFromTemplate_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("confirmation");
        QTest::newRow("codex app only") << "codex" << "Codex app" << "Starting a new codex agent in proj…";
        QTest::newRow("demo in tarn") << "demo" << "tarn" << "Starting a new claude agent in proj…";
    }
    void plusStartsFromTemplate()
    {
        QFETCH(QString, kind);
        QFETCH(QString, source);
        QFETCH(QString, confirmation);
        Agent a = makeAgent(QStringLiteral("a1"), QStringLiteral("idle"), QStringLiteral("m1"),
                            QStringLiteral("/w/proj"), source);
        a.kind = kind;
        m_model->applyView(meshOf({a}));
        AgentsList list(*m_model, &ctl());
        list.resize(400, 300);
        list.show();
        // The button is found by an accessible name that ends with the last part of the project
        // folder.
        auto* plus = byName<RowIconButton>(&list, QStringLiteral("Start a new agent in proj"));
        QVERIFY(plus);
        auto* header = list.content()->projectHeaders().value(0);
        QCOMPARE(plus->shown(), 0.0); // clear until the header is hovered
        hover(header, true);
        QCOMPARE(plus->shown(), 1.0);
        QTest::mouseClick(plus, Qt::LeftButton);
        // The confirmation names the kind of agent the start produces. For the demo row it differs
        // from the template's own kind.
        QCOMPARE(m_model->confirmation().value_or(QString()), confirmation);
    }

    void machineHeaderFolds()
    {
        QList<Agent> agents{makeAgent(QStringLiteral("a1"), QStringLiteral("working")),
                            makeAgent(QStringLiteral("a2"), QStringLiteral("blocked")),
                            makeAgent(QStringLiteral("b1"), QStringLiteral("idle"), QStringLiteral("m2"))};
        MeshView v = meshOf(agents, {QStringLiteral("m1"), QStringLiteral("m2")});
        // m2 stays listed but is no longer online, so its header reads Offline.
        v.online.removeAll(QStringLiteral("m2"));
        m_model->applyView(v);
        BarController& c = ctl();
        AgentsList list(*m_model, &c);
        list.resize(400, 500);
        list.show();
        QCOMPARE(list.content()->rows().size(), 3);

        auto* header = byName<MachineHeader>(&list, QStringLiteral("workstation"));
        QVERIFY(header);
        QCOMPARE(header->reachTip(), QStringLiteral("Online"));
        // The pills count m1's blocked and working agents, and the count text is its 2 agents.
        QCOMPARE(header->pillTexts(), (QStringList{"1 needs you", "1 working"}));
        QCOMPARE(header->countText(), QStringLiteral("2"));
        QCOMPARE(byName<MachineHeader>(&list, QStringLiteral("m2"))->reachTip(), QStringLiteral("Offline"));

        // The rows roll up under the header in 0.15 s, the chevron turning with them.
        const qreal fullHeight = list.content()->height();
        // The click marks m1 folded in listUI at once, but the rows stay in place during the
        // roll-up.
        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(c.listUI()->isCollapsed(QStringLiteral("m1")));
        QCOMPARE(list.content()->rows().size(), 3);
        m_clock->advance(0.05);
        const qreal midHeight = list.content()->height();
        QVERIFY(midHeight < fullHeight);
        QVERIFY(header->chevronAngle() > 0 && header->chevronAngle() < 90);
        // Midway, some row is clipped by a mask or has already been removed.
        bool cut = false;
        for (AgentRow* r : list.content()->rows())
            cut = cut || !r->mask().isEmpty();
        QVERIFY(cut || list.content()->rows().size() < 3);
        m_clock->advance(0.2);
        // After the roll-up only b1, on m2, is left, and the chevron rests at 0.
        QCOMPARE(list.content()->rows().size(), 1);
        QCOMPARE(header->chevronAngle(), 0.0);
        QVERIFY(list.content()->height() < midHeight);

        QTest::mouseClick(header, Qt::LeftButton);
        QVERIFY(!c.listUI()->isCollapsed(QStringLiteral("m1")));
        m_clock->advance(0.2);
        QCOMPARE(list.content()->rows().size(), 3);
        // Unfolding restores the full height and clears every row's mask.
        QCOMPARE(list.content()->height(), fullHeight);
        for (AgentRow* r : list.content()->rows())
            QVERIFY(r->mask().isEmpty());
    }

    void listControlsExplainThemselvesThroughTheBarCard()
    {
        Agent a = makeAgent(QStringLiteral("a1"), QStringLiteral("working"));
        a.subagents = 2;
        m_model->applyView(meshOf({a}));
        BarController& c = ctl();
        AgentsList list(*m_model, &c);
        list.resize(400, 300);
        list.show();
        AgentRow* row = list.content()->rows().value(0);
        QVERIFY(row);
        // tipAt takes a global point; a null result reads as "(none)".
        auto tipOver = [&list](QWidget* w, QPointF local) -> QString {
            const auto t = list.tipAt(w->mapToGlobal(local.toPoint()));
            return t ? t->tip.text : QStringLiteral("(none)");
        };
        auto centre = [](QWidget* w) { return QRectF(w->rect()).center(); };

        QCOMPARE(tipOver(row->buttons().value(0), centre(row->buttons().value(0))), QStringLiteral("Stop a1"));
        auto* header = byName<MachineHeader>(&list, QStringLiteral("workstation"));
        // The reach dot is the header child whose tooltip is Online.
        QWidget* dot = nullptr;
        for (QWidget* w : header->findChildren<QWidget*>())
            if (w->toolTip() == QLatin1String("Online"))
                dot = w;
        QVERIFY(dot);
        QCOMPARE(tipOver(dot, centre(dot)), QStringLiteral("Online"));
        // Defaults to the row's first child and is replaced by the child carrying the subagent
        // text for 2.
        auto* badge = row->findChildren<QWidget*>().value(0);
        for (QWidget* w : row->findChildren<QWidget*>())
            if (w->toolTip() == subagentText(2))
                badge = w;
        QCOMPARE(tipOver(badge, centre(badge)), subagentText(2));
        auto* tile = row->findChild<KindTile*>();
        // Only the tile's badge has a card; the tile's corner at 3,3 has none.
        QCOMPARE(tipOver(tile, tile->badgeRect().center()), QStringLiteral("Running in tmux"));
        QCOMPARE(tipOver(tile, QPointF(3, 3)), QStringLiteral("(none)"));
        QCOMPARE(tipOver(row, QPointF(200, 40)), QStringLiteral("(none)")); // the row itself has no card

        // "+" shows only on a hovered project header.
        ProjectHeader* project = list.content()->projectHeaders().value(0);
        RowIconButton* plus = project->newButton();
        QCOMPARE(tipOver(plus, centre(plus)), QStringLiteral("(none)"));
        project->setHovered(true);
        QCOMPARE(tipOver(plus, centre(plus)), QStringLiteral("Start a new agent in proj"));

        // The controller's poll asks the list and drives the card with the bar's timing.
        c.show();
        c.hoverAgents(true);
        const QPoint at = plus->mapToGlobal(plus->rect().center());
        const auto tip = list.tipAt(at);
        c.listTipAt = [tip](QPointF) { return tip; }; // the offscreen list is not where the panel is
        // The pointer is placed over the agents area so the controller's poll consults listTipAt.
        m_pointer = c.agentsFrame().center().toPoint();
        // 0.1 s lets a poll pick up the control. The card then waits the first delay before it
        // shows.
        m_clock->advance(0.1);
        QCOMPARE(c.tips()->current(), std::optional<QString>(tip->id));
        QVERIFY(!c.tips()->state()->shown());
        m_clock->advance(tooltip::kFirstDelay);
        QVERIFY(c.tips()->state()->shown());
        QCOMPARE(c.tips()->tip().text, QStringLiteral("Start a new agent in proj"));
    }

    void snapshotUpdatesRowsInPlace()
    {
        QList<Agent> agents;
        // Ids are padded to three digits, a000 to a399, so text order and numeric order agree.
        for (int i = 0; i < 400; ++i)
            agents << makeAgent(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("idle"));
        m_model->applyView(meshOf(agents));
        AgentsList list(*m_model, &ctl());
        list.resize(400, 600);
        list.show();
        const auto rows = list.content()->rows();
        QVERIFY(rows.size() > 5);
        QVERIFY(rows.size() < 30); // only what is near the screen exists

        agents[0].activity = QStringLiteral("Reading the logs");
        agents[0].status = QStringLiteral("working");
        // Changing the first agent's activity and status must update its row, not replace it.
        m_model->applyView(meshOf(agents));
        const auto after = list.content()->rows();
        QCOMPARE(after.size(), rows.size());
        QCOMPARE(after[0], rows[0]); // the same widget, updated
        QVERIFY(after[0]->statusText().startsWith(QStringLiteral("Reading the logs · ")));
    }

    void listHoldsItsOrderWhileThePointerIsInside()
    {
        const QList<Agent> before{makeAgent(QStringLiteral("a"), QStringLiteral("blocked"), QStringLiteral("m1"), QStringLiteral("/w/app")),
                                  makeAgent(QStringLiteral("b"), QStringLiteral("working"), QStringLiteral("m1"), QStringLiteral("/w/api"))};
        // After the change b is blocked and a is done, which would put b first.
        QList<Agent> after = before;
        after[0].status = QStringLiteral("done");
        after[1].status = QStringLiteral("blocked");
        m_model->applyView(meshOf(before));
        AgentsList list(*m_model, &ctl());
        list.resize(400, 400);
        list.show();
        auto order = [&list] {
            QStringList out;
            for (auto* r : list.content()->rows())
                out << r->agent().id + QLatin1Char('@') + QString::number(r->y()) + QLatin1Char(':') + r->agent().status;
            return out.join(QLatin1Char(' '));
        };
        const QList<AgentRow*> rows = list.content()->rows();
        const int y0 = rows[0]->y(), y1 = rows[1]->y();

        // holdsOrder turns on as soon as the pointer enters the list.
        hover(&list, true);
        QVERIFY(list.holdsOrder());
        m_model->applyView(meshOf(after));
        // Same places, new statuses, same widgets.
        QCOMPARE(order(), QStringLiteral("a@%1:done b@%2:blocked").arg(y0).arg(y1));
        QCOMPARE(list.content()->rows(), rows);

        hover(&list, false);
        // On leave the held order is released: b, now blocked, moves to a's old y, and a moves to
        // b's.
        QCOMPARE(order(), QStringLiteral("b@%1:blocked a@%2:done").arg(y0).arg(y1));
    }

    void aSnapshotIsDigestedOnceForEveryView()
    {
        BarController& c = ctl();
        BarView bar(*m_model, c);
        AgentsList one(*m_model, &c), two(*m_model, &c);
        bar.resize(60, 520);
        one.resize(400, 300);
        two.resize(400, 300);
        bar.show();
        one.show();
        two.show();
        // One digest belongs to the controller and is shared by the bar and both lists.
        AgentsDigest* digest = c.digest();
        QCOMPARE(one.digest(), digest);
        // computations counts digests, so three views of one snapshot must add exactly one.
        const int before = digest->computations();
        QSignalSpy changed(digest, &AgentsDigest::changed);

        const MeshView mesh = meshOf({makeAgent(QStringLiteral("a1"), QStringLiteral("working"))});
        m_model->applyView(mesh);
        QCOMPARE(digest->computations(), before + 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(one.content()->rows().size(), 1);
        QCOMPARE(two.content()->rows().size(), 1);
        QCOMPARE(bar.column()->shownGlyphs().size(), 1);

        // A snapshot that changes nothing the bar's lists show: no signal.
        MeshView relayDown = mesh;
        // A relay error is digested again but changes nothing the views show, so changed stays at
        // one.
        relayDown.relayError = QStringLiteral("relay unreachable");
        m_model->applyView(relayDown);
        QCOMPARE(digest->computations(), before + 2);
        QCOMPARE(changed.count(), 1);
    }

    void statusLinesRefreshEveryThirtySeconds()
    {
        Agent a = makeAgent(QStringLiteral("a1"), QStringLiteral("idle"));
        // since is set to now, so the status starts at 0s.
        a.since = m_clock->wallMs();
        m_model->applyView(meshOf({a}));
        AgentsList list(*m_model, &ctl());
        list.resize(400, 300);
        list.show();
        auto* row = list.content()->rows().value(0);
        QCOMPARE(row->statusText(), QStringLiteral("Idle 0s"));
        // The refresh fires at 30 s and the age then reads 30s.
        m_clock->advance(30);
        QCOMPARE(row->statusText(), QStringLiteral("Idle 30s"));
        list.hide();
        // Hiding the list stops its refresh timer.
        QCOMPARE(m_clock->pendingTimers(), 0);
    }
};

// QTEST_MAIN creates a QApplication, which the widgets under test need.
QTEST_MAIN(TestViews)
#include "test_views.moc"
