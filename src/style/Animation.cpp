/*
 * Drives time-based motion from the shared Clock. FrameSource keeps one Clock timer for all
 * subscribers, running at the shortest interval asked for and calling each subscriber once its own
 * interval has passed. Animation subscribes at 60 frames a second and feeds eased values to a step
 * callback until its duration ends, then runs done. Ease holds easing-curve helpers and lerp mixes
 * rectangles.
 */
#include "style/Animation.h"

#include "base/Prefs.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace halyard {

// Reads the shared Prefs on every call, so a change applies to the next animation that starts.
bool reduceMotionOn() { return Prefs::shared().reduceMotion(); }

QEasingCurve Ease::spring(double damping)
{
    // Damping of 0.85 or more gives no overshoot at all; below it, 0.8 gives overshoot 0.6 and 0.7
    // gives 0.9, never below 0.3.
    if (damping >= 0.85)
        return QEasingCurve(QEasingCurve::OutCubic);
    QEasingCurve c(QEasingCurve::OutBack);
    // Less damping, more overshoot; 0.7 gives a small bounce.
    c.setOvershoot(std::max(0.3, (1.0 - damping) * 3.0));
    return c;
}

// Scales by 1.4 and rounds to whole milliseconds: a response of 0.35 gives 0.49 s.
double Ease::springSeconds(double response) { return std::round(response * 1400) / 1000; }

QRectF lerp(const QRectF& a, const QRectF& b, qreal t)
{
    // t is not clamped: 0 gives a, 1 gives b, and values outside extrapolate.
    auto mix = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QRectF(mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.width(), b.width()), mix(a.height(), b.height()));
}

// ---------------------------------------------------------------------------

FrameSource& FrameSource::shared()
{
    static FrameSource source;
    return source;
}

FrameSource::Id FrameSource::subscribe(double interval, std::function<void()> onFrame)
{
    // Ids start at 1 and only grow, so none is reused and 0 stays free to mean no subscription.
    const Id id = m_next++;
    // Starting last at now means the first call comes roughly one interval after subscribing.
    m_subs.emplace(id, Sub{interval, Clock::shared().now(), std::move(onFrame)});
    ensureTimer();
    return id;
}

void FrameSource::unsubscribe(Id id)
{
    // An unknown or already removed id changes nothing.
    if (m_subs.erase(id) == 0)
        return;
    if (m_subs.empty()) {
        // With nobody left the timer stops and the owner is forgotten, so running() reports false
        // and a still screen costs no timer.
        m_timer.cancel();
        m_owner = nullptr;
        m_interval = 0;
    } else {
        // The leaver may have held the shortest interval, so the timer rate is recomputed.
        ensureTimer();
    }
}

void FrameSource::setInterval(Id id, double interval)
{
    const auto it = m_subs.find(id);
    if (it == m_subs.end())
        return;
    it->second.interval = interval;
    ensureTimer();
}

bool FrameSource::running() const { return m_timer.isActive() && m_owner == &Clock::shared(); }

void FrameSource::ensureTimer()
{
    // Starting at 1 caps the timer period at one second even if every subscriber asks for longer.
    double want = 1;
    for (const auto& [id, sub] : m_subs)
        want = std::min(want, sub.interval);
    // Tests install a fresh clock each time: follow it.
    if (running() && std::abs(want - m_interval) < 1e-9)
        return;
    m_owner = &Clock::shared();
    m_interval = want;
    m_timer = m_owner->every(want, nullptr, [this] { tick(); });
}

void FrameSource::tick()
{
    const double now = Clock::shared().now();
    // Callbacks may subscribe or leave: walk a snapshot of the ids.
    std::vector<Id> ids;
    ids.reserve(m_subs.size());
    for (const auto& [id, sub] : m_subs)
        ids.push_back(id);
    for (Id id : ids) {
        const auto it = m_subs.find(id);
        if (it == m_subs.end())
            continue;
        // A little slack, so a 1/16 s subscriber is not skipped by rounding.
        if (now - it->second.last < it->second.interval - m_interval / 2)
            continue;
        it->second.last = now;
        // The callback is copied out because it may unsubscribe itself, erasing the map entry that
        // holds it.
        const auto onFrame = it->second.onFrame;
        onFrame();
    }
}

// ---------------------------------------------------------------------------

Animation::~Animation() { stop(); }

void Animation::start(qreal from, qreal to, double seconds, const QEasingCurve& easing, Step step,
                      std::function<void()> done)
{
    // Dropping any running subscription first means an older run never steps or finishes after
    // this one replaces it.
    stop();
    m_from = from;
    m_to = to;
    m_step = std::move(step);
    m_done = std::move(done);
    // The instant path calls step with the target and then done synchronously, without
    // subscribing.
    if (seconds <= 0 || from == to || reduceMotionOn()) {
        m_seconds = 0;
        if (m_step)
            m_step(to);
        if (m_done)
            m_done();
        return;
    }
    m_start = Clock::shared().now();
    m_seconds = seconds;
    m_easing = easing;
    // The frame callback captures this, which is why the destructor stops the animation.
    m_frame = FrameSource::shared().subscribe(FrameSource::kAnimationFrame, [this] { frame(); });
}

void Animation::stop()
{
    // m_frame of 0 means idle, since FrameSource never hands out 0.
    if (!m_frame)
        return;
    FrameSource::shared().unsubscribe(m_frame);
    m_frame = 0;
}

qreal Animation::value() const
{
    if (!running())
        return m_to;
    // The clamp keeps a value read after the duration at the curve's end point.
    const double t = std::clamp((Clock::shared().now() - m_start) / m_seconds, 0.0, 1.0);
    return m_from + (m_to - m_from) * m_easing.valueForProgress(t);
}

void Animation::frame()
{
    // The end is judged by clock time, so a late last frame still delivers exactly the target
    // rather than an eased value.
    const bool last = Clock::shared().now() - m_start >= m_seconds;
    const qreal v = last ? m_to : value();
    // Stopping before the callbacks removes this run's subscription, so a restart inside step
    // subscribes afresh instead of being cancelled afterwards.
    if (last)
        stop();
    // The step may start this animation again; `done` only belongs to this run.
    auto done = last ? std::move(m_done) : std::function<void()>();
    // A copy: the step may start this animation again and replace it.
    if (const Step step = m_step)
        step(v);
    if (done)
        done();
}

} // namespace halyard
