/*
 * Keeps a panel that takes no clicks in step with the model's notice and confirmation. The
 * constructor builds the panel around a themed HudView and sends both model signals, queued, into
 * update(). update(true) cancels any pending hide, places the panel through frame() and brings it
 * forward without activating it. update(false) hides at once when nothing is on screen or motion
 * is reduced; otherwise it waits kHudLeave so the view's own exit animation can finish first.
 * frame() asks the bar for a centred side-panel slot when a bar is set, and falls back to a spot
 * on the primary screen when none is.
 */
#include "bar/HudController.h"

#include "app/FirstMouseHostingView.h"
#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "bar/HudView.h"
#include "bar/Panels.h"
#include "model/AppModel.h"
#include "style/Animation.h"
#include "style/Themed.h"

#include <QGuiApplication>
#include <QScreen>

namespace halyard {

HudController::HudController(AppModel& model, QObject* parent)
    : QObject(parent), m_model(model), m_panel(makePanel())
{
    // Default source of the visible frame: the primary screen's available geometry, or nullopt
    // when there is no screen, which makes hudFallbackFrame use fixed coordinates.
    visibleFrame = []() -> std::optional<QRectF> {
        if (QScreen* s = QGuiApplication::primaryScreen())
            return QRectF(s->availableGeometry());
        return std::nullopt;
    };
    m_panel->setWindowTitle(QStringLiteral("Halyard heads-up"));
    m_panel->setWindowFlag(Qt::WindowTransparentForInput, true);
    m_panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // It takes no input, so it may skip the window manager and sit exactly where put.
    m_panel->setBypassWindowManager(true);
    // Themed gets a factory rather than a view. The nearLeft callback reads m_bar each time the
    // view paints, so moving the bar to another edge flips the pill's side without rebuilding the
    // view.
    auto* themed = new Themed([this] {
        return new HudView(m_model, [this] { return m_bar && m_bar->edgeValue() == bar::Edge::Left; });
    });
    themed->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_panel->setContent(new FirstMouseHostingView(themed));
    // Queued, so update() runs later from the event loop and reads both optionals then. The
    // HudView's own direct connections have already synced it by that time.
    auto changed = [this] { update(m_model.confirmation().has_value() || m_model.notice().has_value()); };
    connect(&model, &AppModel::noticeChanged, this, changed, Qt::QueuedConnection);
    connect(&model, &AppModel::confirmationChanged, this, changed, Qt::QueuedConnection);
}

HudController::~HudController() = default;

void HudController::setBar(BarController* bar)
{
    m_bar = bar;
    if (bar)
        bar->addPanel(BarController::SidePanel::Hud, m_panel.get(), bar::Alignment::Center);
}

QRectF HudController::frame() const
{
    if (m_bar)
        return m_bar->placePanel(BarController::SidePanel::Hud, bar::Alignment::Center, kHudWidth, kHudHeight);
    // An emptied visibleFrame (tests may replace it) is treated like a missing screen.
    return hudFallbackFrame(visibleFrame ? visibleFrame() : std::nullopt);
}

void HudController::update(bool shown)
{
    if (!shown) {
        // The view slides and fades the pill out first.
        if (!m_panel->isVisible() || reduceMotionOn())
            m_panel->orderOut();
        else if (!m_hide.isActive())
            m_hide = Clock::shared().after(kHudLeave, this, [this] { m_panel->orderOut(); });
        return;
    }
    // A new message during the leave cancels the pending orderOut; otherwise the panel would
    // vanish under the fresh pill.
    m_hide.cancel();
    // The frame is recomputed on every show, so a bar that moved since the last show is followed.
    m_panel->setFrame(frame().toRect());
    m_panel->orderFrontWithoutActivating();
}

} // namespace halyard
