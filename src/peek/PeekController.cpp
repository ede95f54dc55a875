/*
 * Runs the hover peek beside the agents list and the separate windows that agents pop out into.
 * hover either shows the panel after a delay or, if it is already showing, switches it at once.
 * Leaving a row starts a hide check that repeats for as long as the pointer stays near the panel's
 * frame. The hover panel and m_loader are shared by every row. popOut instead gives each window
 * its own loader, tracked in m_popped until an event filter sees the window close. Pending show
 * and hide steps live in two Timer members, and assigning Timer() clears them.
 */
#include "peek/PeekController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "bar/Panels.h"
#include "model/AppModel.h"
#include "peek/PeekFrame.h"
#include "peek/PeekLoader.h"
#include "peek/PeekView.h"
#include "style/ThemeStore.h"
#include "style/Themed.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>

namespace halyard {

namespace {

// Tracing is on when HALYARD_TRACE holds a number above zero. An unset or non-numeric value reads
// as 0, which means off.
bool traceOn() { return qEnvironmentVariableIntValue("HALYARD_TRACE") > 0; }

void trace(const char* what, const QString& id = {})
{
    if (traceOn())
        std::fprintf(stderr, "halyard: peek %s%s%s\n", what, id.isEmpty() ? "" : " ", qPrintable(id));
}

} // namespace

// Only the parts left empty are filled in, so a caller's own pointer or screens function stays as
// given.
PeekEnvironment PeekEnvironment::desktop(PeekEnvironment env)
{
    if (!env.pointer)
        env.pointer = [] { return QCursor::pos(); };
    if (!env.screens) {
        env.screens = [] {
            QList<peek::ScreenArea> out;
            // The primary screen comes first when there is one. It is then skipped in the loop so
            // it is not listed twice.
            QScreen* primary = QGuiApplication::primaryScreen();
            if (primary)
                out << peek::ScreenArea{QRectF(primary->geometry()), QRectF(primary->availableGeometry())};
            for (QScreen* s : QGuiApplication::screens())
                if (s != primary)
                    out << peek::ScreenArea{QRectF(s->geometry()), QRectF(s->availableGeometry())};
            // The first screen meeting the anchor wins; the main one is tried
            // in its place in the desktop's order too.
            return out;
        };
    }
    return env;
}

PeekController::PeekController(AppModel* model, PeekEnvironment env, QObject* parent)
    : QObject(parent), m_model(model), m_env(PeekEnvironment::desktop(std::move(env))), m_panel(makePanel()),
      m_loader(nullptr)
{
    // The request has to be settled before the loader is made, because the loader is given
    // m_env.request.
    if (!m_env.request)
        m_env.request = PeekLoader::modelRequest(*model);
    m_loader = new PeekLoader(m_env.request, this);
    // This connection exists only to trace how many messages each loaded transcript holds.
    connect(m_loader, &PeekLoader::dataChanged, this, [this] {
        if (traceOn() && m_loader->data() && m_loader->agentID())
            std::fprintf(stderr, "halyard: peek transcript %s: %d messages\n", qPrintable(*m_loader->agentID()),
                         m_loader->data()->messageCount());
    });
    m_panel->setWindowTitle(QStringLiteral("Halyard peek"));
}

// The timers are cleared first so no delayed show or hide runs during teardown. Popped windows
// have no parent, so they are deleted here after their filter is removed; their loaders are
// children of this controller.
PeekController::~PeekController()
{
    m_showWork = Timer();
    m_hideWork = Timer();
    for (auto& [window, loader] : m_popped) {
        window->removeEventFilter(this);
        delete window;
    }
    m_popped.clear();
}

bool PeekController::isShown() const
{
    return m_panel->isVisible();
}

std::optional<QRectF> PeekController::visibleFrame() const
{
    // m_frame keeps its last value after a hide, so it is reported only while the panel is
    // visible.
    return isShown() ? std::optional<QRectF>(m_frame) : std::nullopt;
}

// --- Hover ---

void PeekController::hover(const Agent& agent, bool hovering)
{
    // Leaving a row does not hide the panel at once. It cancels any pending show and starts the
    // hide check, so the pointer can still move onto the panel.
    if (!hovering) {
        m_showWork = Timer();
        scheduleHideCheck();
        return;
    }
    m_hideWork = Timer();
    m_showWork = Timer();
    if (isShown()) {
        show(agent);
        return;
    }
    // The agent is captured by value, so the delayed show uses the row as it was when hovered.
    m_showWork = Clock::shared().after(peek::kShowDelay, this, [this, agent] { show(agent); });
}

void PeekController::scheduleHideCheck()
{
    m_hideWork = Clock::shared().after(peek::kHideDelay, this, [this] { hideCheck(); });
}

void PeekController::hideCheck()
{
    // The frame is grown by kHideMargin on every side. With a margin of 8, a frame spanning x 100
    // to 400 still counts a pointer at x 95 as near.
    const QRectF around = m_frame.adjusted(-peek::kHideMargin, -peek::kHideMargin, peek::kHideMargin, peek::kHideMargin);
    // The check keeps rescheduling itself while the pointer stays near a visible panel. Otherwise
    // it hides, which is harmless if the panel is already hidden.
    if (isShown() && around.contains(QPointF(m_env.pointer()))) {
        scheduleHideCheck();
        return;
    }
    hide();
}

void PeekController::hide()
{
    m_showWork = Timer();
    m_hideWork = Timer();
    m_loader->stop();
    // Clearing the shown id makes the next show start the loader and build the content again, even
    // for the same agent.
    m_shownID.reset();
    if (m_panel->isVisible()) {
        m_panel->orderOut();
        trace("hidden");
    }
}

void PeekController::show(const Agent& agent)
{
    const std::optional<QRectF> anchorFrame = anchor ? anchor() : std::nullopt;
    if (!anchorFrame)
        return;
    // Nothing is shown when there is no anchor or when no screen meets it. The frame is worked out
    // again on every call, using the pointer's current height.
    const std::optional<QRectF> vf = peek::visibleFrameFor(*anchorFrame, m_env.screens());
    if (!vf)
        return;
    m_frame = peek::panelFrame(*anchorFrame, *vf, m_env.pointer().y());
    // The loader and content are replaced only when the agent changes. Showing the same agent
    // again only moves the panel.
    if (m_shownID != agent.id) {
        m_shownID = agent.id;
        m_loader->start(agent.id);
        m_panel->setContent(new FirstMouseHostingView(makeContent(agent.id, *m_loader, false)));
    }
    m_panel->setFrame(m_frame.toRect());
    if (!m_panel->isVisible())
        m_panel->orderFrontWithoutActivating();
    trace("shown", agent.id);
}

// Themed is given a builder that holds the controller and loader through QPointers. A build after
// either one is gone returns an empty widget. Pop-out applies only to the hover panel, and Talk is
// wired only if onTalk was set when the builder runs.
QWidget* PeekController::makeContent(const QString& agentID, PeekLoader& loader, bool popped)
{
    QPointer<PeekController> self(this);
    QPointer<PeekLoader> weakLoader(&loader);
    auto* themed = new Themed([self, weakLoader, agentID, popped]() -> QWidget* {
        if (!self || !weakLoader)
            return new QWidget;
        std::function<void()> onPop;
        if (!popped)
            onPop = [self, agentID] {
                if (self)
                    self->popOut(agentID);
            };
        std::function<void(const QString&)> onTalk;
        if (self->onTalk)
            onTalk = [self](const QString& id) {
                if (self)
                    self->talk(id);
            };
        return new PeekView(*self->m_model, *weakLoader, agentID, popped, onPop, onTalk);
    });
    themed->setObjectName(QStringLiteral("PeekHost"));
    return new PeekFrame(themed, !popped);
}

void PeekController::talk(const QString& agentID)
{
    // The hover panel is hidden before onTalk runs.
    hide();
    if (onTalk)
        onTalk(agentID);
}

// --- Popped-out windows ---

void PeekController::popOut(const QString& agentID)
{
    hide();
    // Each window gets its own loader as a child of the controller, which is kept apart from the
    // hover panel's loader.
    auto* loader = new PeekLoader(m_env.request, this);
    loader->start(agentID);

    auto* window = new QWidget(nullptr, Qt::Window);
    const auto agent = m_model->agent(agentID);
    // The title is the agent's title, or its name when the title is empty, or "Agent" when the
    // model has no such agent.
    window->setWindowTitle(agent ? (agent->title.isEmpty() ? agent->name : agent->title) : QStringLiteral("Agent"));
    window->setMinimumSize(int(peek::kPoppedMinWidth), int(peek::kPoppedMinHeight));
    window->resize(int(peek::kWidth), int(peek::kHeight));
    window->setObjectName(QStringLiteral("PeekWindow"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FirstMouseHostingView(makeContent(agentID, *loader, true)));
    ThemeStore::shared().registerWindow(window);
    // The window is centred in the primary screen's available area. With no primary screen it
    // keeps its default position.
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), window->size());
        r.moveCenter(s->availableGeometry().center());
        window->move(r.topLeft());
    }
    // The filter is installed before the window is shown, so its Close event is always seen.
    window->installEventFilter(this);
    m_popped[window] = loader;
    window->show();
    window->raise();
    window->activateWindow();
    trace("popped", agentID);
}

QList<QWidget*> PeekController::poppedWindows() const
{
    QList<QWidget*> out;
    // The windows come out in the map's pointer order, not the order they were opened.
    for (const auto& [window, loader] : m_popped)
        out << window;
    return out;
}

PeekLoader* PeekController::loaderOf(QWidget* window) const
{
    const auto it = m_popped.find(window);
    return it == m_popped.end() ? nullptr : it->second;
}

bool PeekController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && m_popped.count(window))
            forget(window);
    }
    // The close event is still passed on, so the window goes on closing after it has been
    // forgotten.
    return QObject::eventFilter(watched, event);
}

void PeekController::forget(QWidget* window)
{
    const auto it = m_popped.find(window);
    if (it == m_popped.end())
        return;
    PeekLoader* loader = it->second;
    // The entry is erased and the loader stopped, so nothing more arrives for a window that is
    // going away.
    m_popped.erase(it);
    loader->stop();
    window->removeEventFilter(this);
    // The view goes before its loader; the window follows once closed.
    window->deleteLater();
    loader->deleteLater();
    trace("closed");
}

} // namespace halyard
