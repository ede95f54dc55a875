/*
 * Places and drives a floating bar panel and an agents panel beside it. It reads the pointer,
 * screen frames, settings and window list through a BarEnvironment whose unset parts are filled
 * from the desktop. place() works out the bar frame from the edge preference, the stored or
 * automatic position and the glyph count, then re-places the agents panel. That step queues a
 * re-stacking of the registered side panels in SidePanel order. expand() starts a pointer poll
 * whose tick() hides the list and then collapses the bar once the pointer stays outside, while
 * watch() keeps the automatic position current as the watched application runs.
 */
#include "bar/BarController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "app/UserDefaults.h"
#include "bar/AgentsDigest.h"
#include "bar/BarUI.h"
#include "bar/ListKeys.h"
#include "bar/Panels.h"
#include "base/Prefs.h"
#include "model/AppModel.h"
#include "peek/PeekController.h"
#include "platform/WindowList.h"
#include "platform/WindowSystem.h"

#include <QCursor>
#include <QEasingCurve>
#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace halyard {

namespace {

// Primary screen, falling back to the first listed one; null only when no screen exists, which the
// frame functions below turn into nullopt.
QScreen* mainScreen()
{
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

} // namespace

// Only empty parts are filled, so a caller's replacement such as a fixed test pointer survives;
// env is taken by value so it can be filled and returned.
BarEnvironment BarEnvironment::desktop(BarEnvironment env)
{
    if (!env.pointer)
        env.pointer = [] { return QCursor::pos(); };
    if (!env.visibleFrame) {
        // The screen is looked up on every call, so later screen changes are seen without
        // rebuilding the environment.
        env.visibleFrame = []() -> std::optional<QRectF> {
            QScreen* s = mainScreen();
            return s ? std::optional<QRectF>(QRectF(s->availableGeometry())) : std::nullopt;
        };
    }
    if (!env.screenFrame) {
        env.screenFrame = []() -> std::optional<QRectF> {
            QScreen* s = mainScreen();
            return s ? std::optional<QRectF>(QRectF(s->geometry())) : std::nullopt;
        };
    }
    if (!env.settings)
        env.settings = defaults::open();
    if (!env.windows)
        env.windows = platform::makeWindowList();
    return env;
}

// The initializers rely on declaration order: m_env is filled before m_prefs reads its settings,
// and m_listUI exists before m_digest takes it.
BarController::BarController(AppModel* model, BarEnvironment env, QObject* parent)
    : QObject(parent), m_model(model), m_env(BarEnvironment::desktop(std::move(env))),
      m_prefs(new Prefs(m_env.settings.get(), this)), m_ui(new BarUI(this)), m_listUI(new AgentsListUI(m_prefs, this)),
      m_digest(new AgentsDigest(model, m_listUI, this)), m_panel(makePanel()), m_agentsPanel(makePanel()),
      m_tips(std::make_unique<TooltipController>())
{
    m_panel->setWindowTitle(QStringLiteral("Halyard bar"));
    m_agentsPanel->setWindowTitle(QStringLiteral("Halyard agents"));

    // Any screen geometry change re-places the bar at once, without animation.
    auto replace = [this] { place(false); };
    auto watchScreen = [this, replace](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, this, replace);
        connect(s, &QScreen::geometryChanged, this, replace);
    };
    for (QScreen* s : QGuiApplication::screens())
        watchScreen(s);
    // Without a QGuiApplication only the screens present now are watched; added or removed screens
    // go unnoticed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, [watchScreen, replace](QScreen* s) {
            watchScreen(s);
            replace();
        });
        connect(app, &QGuiApplication::screenRemoved, this, replace);
        connect(app, &QGuiApplication::primaryScreenChanged, this, replace);
    }
    installPeek();
    // Folding changes the list's height, so an open list is re-placed to fit.
    connect(m_listUI, &AgentsListUI::collapsedChanged, this, [this] {
        if (isAgentsPanelVisible())
            placeAgentsPanel();
    });
}

// The peek shares the bar's pointer source and anchors to the agents frame only while that panel
// is visible. The three callbacks route to this peek until the application replaces them.
void BarController::installPeek()
{
    PeekEnvironment env;
    env.pointer = m_env.pointer;
    m_peek = new PeekController(m_model, env, this);
    m_peek->anchor = [this]() -> std::optional<QRectF> {
        return isAgentsPanelVisible() ? std::optional<QRectF>(m_agentsFrame) : std::nullopt;
    };
    onPeekHover = [this](const Agent& agent, bool hovering) { m_peek->hover(agent, hovering); };
    onPeekHide = [this] { m_peek->hide(); };
    peekFrame = [this] { return m_peek->visibleFrame(); };
}

BarController::~BarController()
{
    // Timers first: they must not fire into half-destroyed panels.
    m_poll = Timer();
    m_watchOne = Timer();
    // The animation's step sets the bar panel's frame, so it is stopped along with the timers.
    m_placeAnimation.stop();
}

KeyPanel* BarController::panel() const
{
    return m_panel.get();
}

KeyPanel* BarController::agentsPanel() const
{
    return m_agentsPanel.get();
}

// Each view is wrapped in a FirstMouseHostingView; a null argument leaves that panel's content as
// it was.
void BarController::setViews(QWidget* barView, QWidget* agentsList)
{
    if (barView)
        m_panel->setContent(new FirstMouseHostingView(barView));
    if (agentsList)
        m_agentsPanel->setContent(new FirstMouseHostingView(agentsList));
}

// --- Placement ---

int BarController::glyphCount() const
{
    return m_digest->glyphCount();
}

// watch() runs even for Off: there it drops the window-list connection and returns, so watching
// stops while the bar is hidden.
void BarController::show()
{
    watch();
    if (edgeValue() == bar::Edge::Off) {
        orderAgentsOut();
        m_panel->orderOut();
        return;
    }
    place(false);
    m_panel->orderFrontWithoutActivating();
}

// Returns without emitting placed() when the edge is Off or no screen is available. The frame is
// compared first so an unchanged frame does not restart a running animation, but the agents panel
// is re-placed either way.
void BarController::place(bool animated)
{
    const bar::Edge edge = edgeValue();
    if (edge == bar::Edge::Off)
        return;
    const std::optional<QRectF> vf = m_env.visibleFrame();
    if (!vf)
        return;
    const double h = bar::cappedBarHeight(glyphCount(), *vf);
    const QRectF frame = bar::barFrame(*vf, edge, position(), h);
    if (frame != m_barFrame)
        setBarFrame(frame, animated);
    if (isAgentsPanelVisible())
        placeAgentsPanel();
    emit placed();
}

// m_barFrame takes the target before any animation, so barFrame() reports where the bar is going.
// A hidden panel or a null previous frame (the first placement) jumps straight there rather than
// sliding from an empty rect.
void BarController::setBarFrame(const QRectF& frame, bool animated)
{
    const QRectF from = m_barFrame;
    m_barFrame = frame;
    m_placeAnimation.stop();
    if (!animated || !m_panel->isVisible() || from.isNull()) {
        m_panel->setFrame(frame.toRect());
        return;
    }
    // t runs from 0 to 1 over kPlaceSeconds with an in-out quad ease; each step sets the
    // interpolated frame.
    m_placeAnimation.start(0, 1, kPlaceSeconds, Ease::inOutQuad(),
                           [this, from, frame](qreal t) { m_panel->setFrame(lerp(from, frame, t).toRect()); });
}

// Uses the current m_barFrame, so it follows wherever place() or a drag last put the bar.
void BarController::placeAgentsPanel()
{
    const std::optional<QRectF> vf = m_env.visibleFrame();
    if (!vf)
        return;
    const double content = m_digest->listHeight();
    // Folding a machine or a new snapshot must not pull the rows away from
    // the pointer resting on them.
    std::optional<double> keepTop;
    if (isAgentsPanelVisible() && m_agentsFrame.contains(QPointF(m_env.pointer())))
        keepTop = m_agentsFrame.top();
    m_agentsFrame = bar::agentsPanelFrame(*vf, m_barFrame, edgeValue(), content, keepTop);
    m_agentsPanel->setFrame(m_agentsFrame.toRect());
    // Queued so the side panels re-step after this event finishes; nullopt means every registered
    // panel is revisited, since all of them come after the list.
    QMetaObject::invokeMethod(this, [this] { movePanelsAfter(std::nullopt); }, Qt::QueuedConnection);
}

// The open agents list is always an obstacle; among registered panels only visible ones earlier in
// SidePanel order count. With which unset, the agents frame alone is avoided.
QRectF BarController::panelFrame(std::optional<SidePanel> which, bar::Alignment alignment, double width,
                                 double height) const
{
    QList<QRectF> taken;
    if (isAgentsPanelVisible())
        taken << m_agentsFrame;
    for (const auto& [id, hung] : m_hung)
        if (which && id < *which && hung.panel && hung.panel->isVisible())
            taken << QRectF(hung.panel->frame());
    return bar::stepAside(sidePanelFrame(alignment, width, height), taken, m_env.visibleFrame(), edgeValue());
}

// The frame is returned at once; the panels after this one are re-stepped later from the event
// loop, by which time the caller can have applied it.
QRectF BarController::placePanel(SidePanel which, bar::Alignment alignment, double width, double height)
{
    QMetaObject::invokeMethod(this, [this, which] { movePanelsAfter(which); }, Qt::QueuedConnection);
    return panelFrame(which, alignment, width, height);
}

void BarController::addPanel(SidePanel which, KeyPanel* panel, bar::Alignment alignment)
{
    // Registering an id again replaces its entry; QPointer makes a destroyed panel read null so it
    // is skipped.
    m_hung[which] = Hung{panel, alignment};
}

// std::map visits ids in enum order. Each visible panel after which keeps its current size and is
// moved only when its stepped-aside frame differs.
void BarController::movePanelsAfter(std::optional<SidePanel> which)
{
    // In order, so each one avoids the frames just given to those before it.
    for (auto& [id, hung] : m_hung) {
        if ((which && id <= *which) || !hung.panel || !hung.panel->isVisible())
            continue;
        const QRect now = hung.panel->frame();
        const QRect to = panelFrame(id, hung.alignment, now.width(), now.height()).toRect();
        if (to != now)
            hung.panel->setFrame(to);
    }
}

QRectF BarController::sidePanelFrame(bar::Alignment alignment, double width, double height) const
{
    const std::optional<QRectF> vf = m_env.visibleFrame();
    const bar::Edge edge = edgeValue();
    const QRectF reference = bar::sidePanelReference(m_barFrame, edge, vf);
    return bar::sidePanelFrame(reference, vf, edge, alignment, width, height);
}

bool BarController::isAgentsPanelVisible() const
{
    return m_agentsPanel->isVisible();
}

bool BarController::isBarVisible() const
{
    return m_panel->isVisible();
}

// The automatic value is computed once and cached in m_lastAuto; only reevaluateAutomatic()
// replaces it afterwards.
double BarController::position()
{
    if (const auto stored = m_prefs->barPosition())
        return *stored;
    if (m_lastAuto)
        return *m_lastAuto;
    m_lastAuto = bar::automaticPosition(automaticSlimWindow(), m_env.screenFrame(), edgeValue());
    return *m_lastAuto;
}

// --- Edge ---

bar::Edge BarController::edgeValue() const
{
    // Read from the preferences on every call, so a stored edge change takes effect immediately.
    return bar::edgeFromString(m_prefs->toolbarEdge());
}

QString BarController::edge() const
{
    return bar::edgeName(edgeValue());
}

void BarController::flipEdge()
{
    m_prefs->setToolbarEdge(bar::edgeName(bar::flipped(edgeValue())));
    // Collapsing first closes the list and tips; show() then re-watches and re-places on the new
    // edge.
    collapse();
    show();
}

// --- Expansion and the pointer poll ---

void BarController::expand()
{
    // Idempotent while expanded; the outside timer is cleared so an old exit time cannot collapse
    // the fresh expansion.
    if (m_ui->expanded())
        return;
    m_ui->setExpanded(true);
    m_outsideSince.reset();
    m_poll = Clock::shared().every(kPollInterval, this, [this] { tick(); });
}

void BarController::collapse()
{
    // leaveKeyboardMode() clears m_keys and calls collapse() again, so the full teardown below
    // runs once, without restoring focus.
    if (m_keys) {
        leaveKeyboardMode(false);
        return;
    }
    hidePeek();
    m_tips->hide();
    m_listTip.reset();
    m_ui->setHovered(std::nullopt);
    m_ui->setMoreOpen(false);
    m_poll = Timer();
    m_outsideSince.reset();
    orderAgentsOut();
    m_ui->setExpanded(false);
}

void BarController::hoverAgents(bool hovering)
{
    // Leaving is the poll's business.
    if (!hovering)
        return;
    // Expands before placing, so the list is placed beside the bar as the expanded state lays it
    // out.
    expand();
    m_tips->hide();
    placeAgentsPanel();
    m_agentsPanel->orderFrontWithoutActivating();
}

void BarController::tapBar()
{
    // Only the first tap expands; a tap on the expanded bar calls onInbox directly, without going
    // through runControl.
    if (m_ui->expanded()) {
        if (onInbox)
            onInbox();
    } else {
        expand();
    }
}

void BarController::enterKeyboardMode()
{
    // Entering again only hands the keyboard back to the list panel.
    if (m_keys) {
        m_agentsPanel->makeKey();
        return;
    }
    // Recorded before the list takes the key, so Escape can give the keyboard back to that window.
    m_returnFocus = platform::activeWindow();
    expand();
    m_tips->hide();
    m_ui->setHovered(std::nullopt);
    placeAgentsPanel();
    m_agentsPanel->makeKey();
    m_keys = std::make_unique<ListKeys>(m_agentsPanel->content(), [this](bool restore) { leaveKeyboardMode(restore); });
    m_keys->focusFirst();
    emit keyboardModeChanged(true);
}

void BarController::leaveKeyboardMode(bool restoreFocus)
{
    if (!m_keys)
        return;
    // m_keys is cleared before collapse() so collapse does not loop back here; the saved window is
    // taken and zeroed.
    m_keys.reset();
    const unsigned long back = std::exchange(m_returnFocus, 0);
    collapse();
    if (restoreFocus)
        platform::activateWindow(back);
    emit keyboardModeChanged(false);
}

// Runs every kPollInterval while expanded. With the constants 0.25 and 0.6: the first outside tick
// records the time, the list and peek go after 0.25 s outside, and the bar collapses after 0.6 s,
// which also stops the poll.
void BarController::tick()
{
    // The keys hold the list open; the pointer has no say meanwhile.
    if (m_keys)
        return;
    const QPointF pointer = m_env.pointer();
    // Control hover is tracked only while expanded; the list tip is tracked regardless.
    if (m_ui->expanded())
        updateHover(pointer);
    updateListTip(pointer);

    const std::optional<QRectF> agents =
        isAgentsPanelVisible() ? std::optional<QRectF>(m_agentsFrame) : std::nullopt;
    const std::optional<QRectF> peek = peekFrame ? peekFrame() : std::nullopt;
    // A drag carries the pointer across the screen on its way to the other
    // edge; the bar must not collapse under it before the release.
    if (m_dragStartTop || bar::pointerInside(pointer, m_barFrame, agents, peek)) {
        m_outsideSince.reset();
        return;
    }
    // The first tick outside only starts the clock.
    const double now = Clock::shared().now();
    if (!m_outsideSince) {
        m_outsideSince = now;
        return;
    }
    const double elapsed = now - *m_outsideSince;
    if (isAgentsPanelVisible() && elapsed > kAgentsExit) {
        orderAgentsOut();
        hidePeek();
    }
    if (elapsed > kBarExit)
        collapse();
}

// Control frames are in bar coordinates; a control without a frame function gets a null rect.
void BarController::updateHover(const QPointF& pointer)
{
    QList<QPair<QString, QRectF>> frames;
    frames.reserve(m_controls.size());
    for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
        frames.append({it.key(), it->frame ? it->frame() : QRectF()});
    const std::optional<QString> hit = bar::hitControl(pointer, m_barFrame, frames);

    // Hovering "more" opens it; nothing here closes it again.
    if (hit && *hit == QLatin1String("more") && !m_ui->moreOpen())
        m_ui->setMoreOpen(true);
    if (hit == m_ui->hovered())
        return;
    // Leaving one control ends its tip before the next is considered; a null hit clears the hover.
    if (const auto old = m_ui->hovered())
        m_tips->leave(*old);
    m_ui->setHovered(hit);
    if (!hit || !m_ui->expanded())
        return;
    // Pointing at a bar control closes the agents list and the peek.
    if (isAgentsPanelVisible()) {
        orderAgentsOut();
        hidePeek();
    }
    const Control control = m_controls.value(*hit);
    // The tip's frame is worked out when asked, translated from bar coordinates to the screen by
    // the bar's top-left.
    m_tips->show(*hit, control.tip, fromLeft(), [this, frame = control.frame] {
        return frame ? frame().translated(m_barFrame.topLeft()) : QRectF();
    });
}

void BarController::updateListTip(const QPointF& pointer)
{
    // With no tip lookup or no visible list the id stays unset, which clears any tip shown before.
    std::optional<PointerTip> hit;
    if (listTipAt && isAgentsPanelVisible())
        hit = listTipAt(pointer);
    const std::optional<QString> id = hit ? std::optional<QString>(hit->id) : std::nullopt;
    // Compared by id, so moving within the same item does not re-show its tip.
    if (id == m_listTip)
        return;
    if (m_listTip)
        m_tips->leave(*m_listTip);
    m_listTip = id;
    if (hit)
        m_tips->show(hit->id, hit->tip, fromLeft(), [frame = hit->frame] { return frame; });
}

void BarController::orderAgentsOut()
{
    if (m_agentsPanel->isVisible())
        m_agentsPanel->orderOut();
    // The peek hangs off the list: it goes with it.
    hidePeek();
}

void BarController::hidePeek()
{
    if (onPeekHide)
        onPeekHide();
}

// --- Dragging ---

void BarController::drag(double dy)
{
    const std::optional<QRectF> vf = m_env.visibleFrame();
    if (!vf)
        return;
    if (!m_dragStartTop)
        m_dragStartTop = m_barFrame.top();
    m_barFrame.moveTop(bar::dragTop(*vf, *m_dragStartTop, dy, m_barFrame.height()));
    // A running placement animation would otherwise keep overwriting the dragged frame.
    m_placeAnimation.stop();
    m_panel->setFrame(m_barFrame.toRect());
    orderAgentsOut();
    m_tips->hide();
}

// The drag state is cleared before the screen check, so the drag ends even when no screen is
// available.
void BarController::endDrag()
{
    if (!m_dragStartTop)
        return;
    m_dragStartTop.reset();
    const std::optional<QRectF> vf = m_env.visibleFrame();
    if (!vf)
        return;
    m_prefs->setBarPosition(bar::storedPosition(*vf, m_barFrame));
    // When the drop lands on another edge, the new edge is stored and the bar slides there
    // animated.
    if (const auto edge = bar::edgeAfterDrop(*vf, m_env.pointer(), edgeValue())) {
        m_prefs->setToolbarEdge(bar::edgeName(*edge));
        collapse();
        place(true);
    }
}

// --- Controls ---

void BarController::registerControl(const QString& id, const TipContent& tip, std::function<QRectF()> frameInBar)
{
    // Registering an existing id replaces its tip and frame.
    m_controls.insert(id, Control{tip, std::move(frameInBar)});
}

void BarController::unregisterControl(const QString& id)
{
    m_controls.remove(id);
}

void BarController::runControl(const std::function<void()>& action)
{
    m_tips->hide();
    if (action)
        action();
}

void BarController::showNotes()
{
    runControl([this] {
        if (onNotes)
            onNotes();
    });
}

void BarController::showUsage()
{
    runControl([this] {
        if (onUsage)
            onUsage();
    });
}

void BarController::tapAgent(const Agent& agent)
{
    // The list and its peek are closed before the application handles the agent.
    orderAgentsOut();
    if (onAgent)
        onAgent(agent);
}

void BarController::talkTo(const Agent& agent)
{
    if (onTalkTo)
        onTalkTo(agent);
}

void BarController::hoverRow(const Agent& agent, bool hovering)
{
    if (onPeekHover)
        onPeekHover(agent, hovering);
}

// --- The watched application ---

WatchedApp BarController::watchedApp() const
{
    return WatchedApp::fromPrefs(*m_prefs);
}

std::optional<QRectF> BarController::automaticSlimWindow() const
{
    // No automatic slim window without a watched application or a window list.
    const WatchedApp app = watchedApp();
    if (!app.isSet() || !m_env.windows)
        return std::nullopt;
    return slimWindow(m_env.windows->windows(), app);
}

void BarController::watch()
{
    // Stops the repeat check and drops every connection from the window list to this object, so
    // repeated show() calls do not stack handlers.
    m_watchOne = Timer();
    if (m_env.windows)
        disconnect(m_env.windows.get(), nullptr, this, nullptr);
    if (edgeValue() == bar::Edge::Off || !m_env.windows)
        return;
    // A change of the window list stands in for launch and exit notices:
    // only a change of the watched application's running state counts.
    connect(m_env.windows.get(), &platform::WindowList::changed, this, [this] {
        if (isRunning(m_env.windows->windows(), watchedApp()) != m_watchedRunning)
            recheckWatched();
    });
    recheckWatched();
}

void BarController::recheckWatched()
{
    // Reached only from watch() after its window-list check, so m_env.windows is set here. The
    // repeat check runs every kWatchInterval only while the watched application runs.
    m_watchOne = Timer();
    reevaluateAutomatic();
    const WatchedApp app = watchedApp();
    m_watchedRunning = app.isSet() && isRunning(m_env.windows->windows(), app);
    if (m_watchedRunning)
        m_watchOne = Clock::shared().every(kWatchInterval, this, [this] { reevaluateAutomatic(); });
}

void BarController::reevaluateAutomatic()
{
    // A stored position wins, and an expanded bar is not moved from under the pointer.
    if (m_prefs->barPosition() || m_ui->expanded())
        return;
    const double automatic = bar::automaticPosition(automaticSlimWindow(), m_env.screenFrame(), edgeValue());
    // Re-places, animated, only when the automatic value actually changed.
    if (m_lastAuto && *m_lastAuto == automatic)
        return;
    m_lastAuto = automatic;
    place(true);
}

} // namespace halyard
