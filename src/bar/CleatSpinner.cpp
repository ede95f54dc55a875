/*
 * Draws a ring with one glowing dot (the "moon") on it, and turns every such spinner from one
 * shared frame subscription. A spinner joins the shared SpinnerAnimator when shown, unless reduced
 * motion holds it still, and leaves when hidden, stopped or destroyed. The animator subscribes to
 * FrameSource while it has any spinner and unsubscribes when the last one leaves. Every spinner
 * reads one clock-based angle, so all moons turn in step.
 */
#include "bar/CleatSpinner.h"

#include "base/Clock.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <vector>

namespace halyard {

namespace {

// One frame subscription for every spinner: a bar full of working agents
// costs one timer, and nothing ticks while no spinner is on screen.
class SpinnerAnimator {
public:
    static SpinnerAnimator& get()
    {
        static SpinnerAnimator a;
        return a;
    }

    void add(CleatSpinner* s)
    {
        // Adding a spinner twice is ignored.
        for (auto* x : m_spinners)
            if (x == s)
                return;
        m_spinners.push_back(s);
        sync();
    }

    void remove(CleatSpinner* s)
    {
        // Removing an absent spinner changes nothing, though sync still runs.
        std::erase(m_spinners, s);
        sync();
    }

    // The angle comes from the shared clock modulo kPeriod, so it needs no per-frame state; a
    // clock a quarter of the way into a period gives 90 degrees.
    qreal angle() const
    {
        const double t = Clock::shared().now();
        const double phase = std::fmod(t, CleatSpinner::kPeriod) / CleatSpinner::kPeriod;
        return 360.0 * phase;
    }

    bool running() const { return m_frame != 0 && FrameSource::shared().running(); }
    int count() const { return int(m_spinners.size()); }
    double interval() const { return m_interval; }

private:
    // Frames just often enough for the largest moon to move about half a
    // point each time: a 7-point glyph needs ~16 a second, not 60.
    double wantedInterval() const
    {
        qreal radius = 0;
        // The largest moon path wins; each spinner's radius is half its smaller side less twice
        // its inset.
        for (auto* s : m_spinners)
            radius = std::max(radius, (std::min(s->width(), s->height()) - 2 * s->inset()) / 2);
        // Example: radius 3.5 gives 2π·3.5 / 0.5 ≈ 44 frames per turn, so the interval is kPeriod
        // / 44, clamped between 1/60 and 1/12 of a second.
        const double perTurn = std::max(1.0, 2 * M_PI * radius / 0.5);
        return std::clamp(CleatSpinner::kPeriod / perTurn, 1.0 / 60, 1.0 / 12);
    }

    void sync()
    {
        FrameSource& frames = FrameSource::shared();
        // With no spinners the subscription is dropped, so nothing ticks.
        if (m_spinners.empty()) {
            if (m_frame)
                frames.unsubscribe(m_frame);
            m_frame = 0;
            return;
        }
        m_interval = wantedInterval();
        // The first spinner subscribes; later changes only retune the interval.
        if (!m_frame)
            m_frame = frames.subscribe(m_interval, [this] {
                // Each frame just schedules a repaint; painting reads the angle from the clock.
                for (auto* s : m_spinners)
                    s->update();
            });
        else
            frames.setInterval(m_frame, m_interval);
    }

    double m_interval = 0;
    std::vector<CleatSpinner*> m_spinners;
    FrameSource::Id m_frame = 0;
};

} // namespace

CleatSpinner::CleatSpinner(QColor color, qreal lineWidth, QWidget* parent)
    : QWidget(parent), m_color(color), m_lineWidth(lineWidth)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Removal on destruction keeps the frame callback from reaching a deleted widget.
CleatSpinner::~CleatSpinner() { SpinnerAnimator::get().remove(this); }

void CleatSpinner::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void CleatSpinner::setLineWidth(qreal width)
{
    if (width == m_lineWidth)
        return;
    m_lineWidth = width;
    update();
}

void CleatSpinner::setInset(qreal inset)
{
    m_inset = inset;
    update();
}

// A still spinner draws its moon at a fixed 45 degrees.
qreal CleatSpinner::moonAngle() const { return still() ? 45.0 : SpinnerAnimator::get().angle(); }

// Restarting joins the animator only when visible and not held still; a hidden spinner joins at
// its next show.
void CleatSpinner::setStopped(bool stopped)
{
    if (stopped == m_stopped)
        return;
    m_stopped = stopped;
    if (stopped)
        SpinnerAnimator::get().remove(this);
    else if (isVisible() && !m_still)
        SpinnerAnimator::get().add(this);
    update();
}

// These read the shared animator's state, not any single spinner's.
bool CleatSpinner::animating() { return SpinnerAnimator::get().running(); }
double CleatSpinner::frameInterval() { return SpinnerAnimator::get().interval(); }
int CleatSpinner::turningSpinners() { return SpinnerAnimator::get().count(); }

void CleatSpinner::paint(QPainter& p, const QRectF& bounds, const QColor& color, qreal lw, qreal moonDegrees)
{
    // The ring is inset by half the line width so the stroke stays inside bounds; nothing is drawn
    // when no width is left.
    const QRectF ringRect = bounds.adjusted(lw / 2, lw / 2, -lw / 2, -lw / 2);
    if (ringRect.width() <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QColor ring = color;
    // The ring is drawn at 55% of the colour's alpha.
    ring.setAlphaF(color.alphaF() * 0.55);
    p.setPen(QPen(ring, lw));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ringRect);

    const QPointF c = bounds.center();
    p.translate(c);
    p.rotate(moonDegrees);
    // The moon's radius is 1.1 line widths, at least 1.5 points: lw 1 gives 1.5 and lw 2 gives
    // 2.2.
    const qreal r = std::max(2.2 * lw, 3.0) / 2;
    // After the translate and rotate the moon sits at the ring's top, so 0 degrees is twelve
    // o'clock and the rotation carries it round.
    const QPointF moon(0, ringRect.top() - c.y());
    // The glow: a soft halo of the moon's own colour, 2 points wide.
    const qreal glow = r + 2;
    QRadialGradient g(moon, glow);
    QColor g0 = color, g1 = color;
    g0.setAlphaF(color.alphaF() * 0.9 * 0.6);
    g1.setAlpha(0);
    // Inside the moon's radius the gradient holds 54% of the colour's alpha, then fades to nothing
    // at the glow radius.
    g.setColorAt(r / glow, g0);
    g.setColorAt(1, g1);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(moon, glow, glow);
    p.setBrush(color);
    p.drawEllipse(moon, r, r);
    p.restore();
}

void CleatSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paint(p, QRectF(rect()).adjusted(m_inset, m_inset, -m_inset, -m_inset), m_color, m_lineWidth, moonAngle());
}

void CleatSpinner::showEvent(QShowEvent*)
{
    // Reduced motion is read on each show, so a change takes effect the next time the spinner
    // appears.
    m_still = reduceMotionOn();
    if (!still())
        SpinnerAnimator::get().add(this);
}

// Hidden spinners leave the animator, so an off-screen spinner costs no frames.
void CleatSpinner::hideEvent(QHideEvent*) { SpinnerAnimator::get().remove(this); }

} // namespace halyard
