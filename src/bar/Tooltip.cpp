/*
 * Shows hover tooltips in one floating panel that never takes input or focus. TooltipController
 * gets show and leave calls per id. A first tip waits kFirstDelay, but one asked for while a tip
 * is up, or within kWarm of the last hide, appears at once. A tip asked for while one is up glides
 * the panel to its new frame instead of entering again. Hiding fades the card and hides the window
 * only after kOrderOut, and only if no tip came meanwhile.
 */
#include "bar/Tooltip.h"

#include "bar/TooltipView.h"
#include "style/Animation.h"
#include "style/ThemeStore.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>

namespace halyard {

// The click-through panel that carries the card, with room around it for the
// shadow and the entrance movement.
class TooltipPanel : public QWidget {
public:
    TooltipPanel()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setWindowTitle(QStringLiteral("Halyard tooltip"));
        resize(200, 80);
    }

    void setTip(const TipContent& tip, bool fromLeft)
    {
        m_tip = tip;
        m_fromLeft = fromLeft;
        update();
    }

    // 0: hidden (faded, shrunk, pushed toward the bar), 1: shown.
    void animateTo(double target, double seconds, QEasingCurve curve)
    {
        m_anim.start(m_progress, target, seconds, curve, [this](qreal v) {
            m_progress = v;
            update();
        });
    }

    void glideTo(const QRect& frame, double seconds)
    {
        const QRectF from = geometry();
        m_glide.start(0, 1, seconds, Ease::outQuad(),
                      [this, from, frame](qreal t) { setGeometry(lerp(from, QRectF(frame), t).toRect()); });
    }

    void place(const QRect& frame)
    {
        // Stops any glide first, so a running one cannot overwrite the frame set here.
        m_glide.stop();
        setGeometry(frame);
    }

    double progress() const { return m_progress; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Nearly hidden: nothing is drawn.
        if (m_progress <= 0.001)
            return;
        QPainter p(this);
        const QSizeF card = TooltipCard::size(m_tip);
        const double m = tooltip::kMargin;
        // Pinned to the side away from the bar; grows out from the bar's side.
        const double x = m_fromLeft ? m : width() - m - card.width();
        const QRectF rect(QPointF(x, m), card);
        // At progress 0 the card is 96% size, 4 points toward the bar and transparent; at 1 it is
        // full size in place. OutBack overshoots past 1, briefly growing the card beyond full size
        // while opacity stays clamped at 1.
        const double scale = 0.96 + 0.04 * m_progress;
        const double shift = (1 - m_progress) * (m_fromLeft ? -4 : 4);
        // The pivot sits on the bar-facing edge at mid-height, so scaling grows the card away from
        // the bar.
        const QPointF pivot(m_fromLeft ? rect.left() : rect.right(), rect.center().y());
        p.setOpacity(std::clamp(m_progress, 0.0, 1.0));
        p.translate(pivot.x() + shift, pivot.y());
        p.scale(scale, scale);
        p.translate(-pivot.x(), -pivot.y());
        TooltipCard::paint(p, rect, m_tip, currentPalette(), true);
    }

private:
    TipContent m_tip;
    bool m_fromLeft = false;
    double m_progress = 0;
    Animation m_anim;
    Animation m_glide;
};

TooltipController::TooltipController(QObject* parent)
    : QObject(parent), m_state(new TooltipState(this)), m_panel(std::make_unique<TooltipPanel>())
{
    ThemeStore::shared().registerWindow(m_panel.get());
    connect(&ThemeStore::shared(), &ThemeStore::changed, m_panel.get(), qOverload<>(&QWidget::update));
    // A point on no screen falls back to the primary screen; with no screen at all there is no
    // frame, and present then uses the anchor rect.
    m_screens = [](QPointF p) -> std::optional<QRectF> {
        QScreen* s = QGuiApplication::screenAt(p.toPoint());
        if (!s)
            s = QGuiApplication::primaryScreen();
        return s ? std::optional<QRectF>(QRectF(s->availableGeometry())) : std::nullopt;
    };
}

TooltipController::~TooltipController() = default;

QWidget* TooltipController::panel() const
{
    return m_panel.get();
}

bool TooltipController::isPanelVisible() const
{
    return m_panel->isVisible();
}

bool TooltipController::isUp() const
{
    return m_panel->isVisible() && m_state->shown();
}

std::optional<QRectF> TooltipController::visibleFrameAt(QPointF p) const
{
    return m_screens ? m_screens(p) : std::nullopt;
}

void TooltipController::show(const QString& id, const TipContent& tip, bool fromLeft, Anchor anchor)
{
    // Replaces both pending timers, so an earlier tip's delayed show or hide cannot fire over this
    // one.
    m_hideWork = Timer();
    m_showWork = Timer();
    m_current = id;
    Clock& clock = Clock::shared();
    if (isUp() || clock.now() - m_hiddenAt < tooltip::kWarm) {
        present(tip, fromLeft, anchor ? anchor() : QRectF());
        return;
    }
    // The delayed show is dropped if a leave or a newer show changed m_current meanwhile. The
    // anchor is read only when it fires, so the position is current then.
    m_showWork = clock.after(tooltip::kFirstDelay, this, [this, id, tip, fromLeft, anchor] {
        if (m_current == id)
            present(tip, fromLeft, anchor ? anchor() : QRectF());
    });
}

void TooltipController::present(const TipContent& tip, bool fromLeft, const QRectF& anchor)
{
    const QSizeF size = TooltipCard::size(tip);
    const QRectF vf = visibleFrameAt(anchor.center()).value_or(anchor);
    const QPointF origin = tipOrigin(anchor, size, fromLeft, vf);
    // Read before the state changes, to choose between a glide and an entrance.
    const bool wasUp = isUp();
    m_state->setFromLeft(fromLeft);
    m_tip = tip;
    m_panel->setTip(tip, fromLeft);
    m_frame = tipPanelFrame(origin, size);
    // A fading card that comes back must not be ordered out under the new tip.
    m_orderOut = Timer();
    if (wasUp) {
        m_panel->glideTo(m_frame.toRect(), tooltip::kGlide);
        return;
    }
    m_panel->place(m_frame.toRect());
    m_panel->show();
    m_state->setShown(true);
    // Enters over 0.28 s with an overshooting curve.
    m_panel->animateTo(1, 0.28, QEasingCurve::OutBack);
}

void TooltipController::leave(const QString& id)
{
    // A leave for a target that is no longer current is ignored, so leaving the old target after
    // reaching a new one cannot hide the new tip.
    if (m_current != id)
        return;
    m_current.reset();
    m_showWork = Timer();
    m_hideWork = Clock::shared().after(tooltip::kLeaveDelay, this, [this] { hide(); });
}

void TooltipController::hide()
{
    m_showWork = Timer();
    m_hideWork = Timer();
    m_current.reset();
    // Already hidden: m_hiddenAt is left alone, so the warm window is not restarted.
    if (!m_panel->isVisible())
        return;
    m_hiddenAt = Clock::shared().now();
    m_state->setShown(false);
    m_panel->animateTo(0, tooltip::kFade, QEasingCurve::OutQuad);
    // The window is hidden only if no tip was shown during the fade.
    m_orderOut = Clock::shared().after(tooltip::kOrderOut, this, [this] {
        if (!m_state->shown())
            m_panel->hide();
    });
}

} // namespace halyard
