#pragma once

// Everything that moves runs on the shared Clock through one frame source,
// so a test steps every animation with FakeClock and a still screen costs
// no timer at all.
//
//   Animation m_fade;                                   // a member
//   m_fade.start(m_opacity, 1, 0.2, Ease::outCubic(), [this](qreal v) { m_opacity = v; update(); });
//
// With reduce motion on, start() jumps to the end at once.

#include "base/Clock.h"

#include <QEasingCurve>
#include <QRectF>

#include <functional>
#include <map>

namespace halyard {

// The user's reduce-motion choice. Read when something starts moving.
bool reduceMotionOn();

namespace Ease {
inline QEasingCurve linear() { return QEasingCurve(QEasingCurve::Linear); }
inline QEasingCurve outCubic() { return QEasingCurve(QEasingCurve::OutCubic); }
inline QEasingCurve outQuad() { return QEasingCurve(QEasingCurve::OutQuad); }
inline QEasingCurve inOutQuad() { return QEasingCurve(QEasingCurve::InOutQuad); }
// A spring in easing terms: less damping overshoots a little more.
QEasingCurve spring(double damping);
// How long a spring of this response takes to settle, in seconds.
double springSeconds(double response);
} // namespace Ease

// The frame a fraction `t` of the way from `a` to `b`.
QRectF lerp(const QRectF& a, const QRectF& b, qreal t);

// One clock for every repaint that follows time. Subscribers ask for a frame
// interval; one Clock timer runs at the shortest interval asked for, only
// while someone is subscribed, and calls each at most at its own interval.
class FrameSource {
public:
    static constexpr double kAnimationFrame = 1.0 / 60;

    static FrameSource& shared();

    using Id = quint64;
    Id subscribe(double interval, std::function<void()> onFrame);
    void unsubscribe(Id id);
    void setInterval(Id id, double interval);

    bool running() const;
    int subscribers() const { return int(m_subs.size()); }
    double interval() const { return m_interval; }

private:
    struct Sub {
        double interval;
        double last;
        std::function<void()> onFrame;
    };
    void ensureTimer();
    void tick();

    std::map<Id, Sub> m_subs;
    Id m_next = 1;
    Timer m_timer;
    Clock* m_owner = nullptr;
    double m_interval = 0;
};

// One animated value. Owned as a member; destroying it stops it.
class Animation {
public:
    using Step = std::function<void(qreal)>;

    Animation() = default;
    ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // From `from` to `to` over `seconds`: `step` gets the value of every frame,
    // the last one exactly `to`; `done` runs after it.
    void start(qreal from, qreal to, double seconds, const QEasingCurve& easing, Step step,
               std::function<void()> done = {});
    // Stops where it is; `step` and `done` are not called again.
    void stop();
    bool running() const { return m_frame != 0; }
    qreal value() const;
    qreal target() const { return m_to; }

private:
    void frame();

    qreal m_from = 0, m_to = 0;
    double m_start = 0, m_seconds = 0;
    QEasingCurve m_easing;
    Step m_step;
    std::function<void()> m_done;
    FrameSource::Id m_frame = 0;
};

} // namespace halyard
