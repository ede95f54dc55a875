/*
 * Implements Timer handles over two clocks. QtClock backs each timer with its own QTimer on the
 * context's thread; the timeout lambda reaches the impl's cancelled and fired flags through a weak
 * pointer. FakeClock keeps its entries in a list guarded by a mutex. Its advance() fires them one
 * at a time in deadline order and releases the lock around each callback, so callbacks can add or
 * cancel timers. Clock::shared returns the installed override, or else one process-wide QtClock.
 */
#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace halyard {

Timer& Timer::operator=(Timer&& other) noexcept
{
    // The old timer is cancelled before the other handle's impl is taken over, so it does not keep
    // firing with no handle left to stop it.
    if (this != &other) {
        cancel();
        d = std::move(other.d);
    }
    return *this;
}

Timer::~Timer() { cancel(); }

void Timer::cancel()
{
    if (d) {
        d->cancel();
        d.reset();
    }
}

bool Timer::isActive() const { return d && d->active(); }

// ---------------------------------------------------------------------------

namespace {

// The pointer is atomic so setShared and shared may be called from different threads.
std::atomic<Clock*> g_override{nullptr};

QtClock& realClock()
{
    static QtClock clock;
    return clock;
}

struct QtTimerImpl final : Timer::Impl {
    QPointer<QTimer> timer;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};
    bool repeating = false;

    void cancel() override
    {
        cancelled = true;
        if (timer) {
            QTimer* t = timer;
            // A QTimer is stopped on its own thread; from any other thread, the stop and the
            // deletion are queued to it.
            if (t->thread() == QThread::currentThread()) {
                t->stop();
                t->deleteLater();
            } else {
                QMetaObject::invokeMethod(t, [t] { t->stop(); t->deleteLater(); }, Qt::QueuedConnection);
            }
        }
    }
    // A repeating timer stays active until cancelled; a one-shot stays active until it fires.
    bool active() const override { return !cancelled && (repeating || !fired); }
};

Timer makeQtTimer(double seconds, QObject* context, std::function<void()> fn, bool repeating)
{
    auto impl = std::make_shared<QtTimerImpl>();
    impl->repeating = repeating;
    // The QTimer has no parent; it is deleted by deleteLater after a one-shot fires, or on cancel.
    auto* t = new QTimer;
    t->setTimerType(Qt::PreciseTimer);
    t->setSingleShot(!repeating);
    // Seconds are rounded to milliseconds and negatives are clamped to 0. For example, 0.0804
    // gives 80 ms.
    t->setInterval(std::max(0, int(std::lround(seconds * 1000.0))));
    // Moving the timer to the context's thread makes its timeout arrive there.
    if (context && context->thread() != QThread::currentThread())
        t->moveToThread(context->thread());
    std::weak_ptr<QtTimerImpl> weak = impl;
    // If the impl is gone or cancelled, the lambda returns before doing anything, so a cancelled
    // timer is never marked fired.
    auto run = [weak, fn = std::move(fn), t, repeating] {
        auto self = weak.lock();
        if (!self || self->cancelled)
            return;
        // fired is set before fn runs, so isActive() is already false inside the callback.
        if (!repeating) {
            self->fired = true;
            t->deleteLater();
        }
        fn();
    };
    // A connection with a context is dropped when the context is destroyed, so fn no longer runs.
    if (context)
        QObject::connect(t, &QTimer::timeout, context, run);
    else
        QObject::connect(t, &QTimer::timeout, run);
    impl->timer = t;
    // start() is called on the timer's own thread, and queued there when that is another thread.
    if (t->thread() == QThread::currentThread())
        t->start();
    else
        QMetaObject::invokeMethod(t, qOverload<>(&QTimer::start), Qt::QueuedConnection);
    return Timer(impl);
}

} // namespace

Clock& Clock::shared()
{
    Clock* c = g_override.load();
    return c ? *c : realClock();
}

void Clock::setShared(Clock* clock) { g_override.store(clock); }

double QtClock::now() const
{
    // The static origin is set on the first call, so readings count from then.
    static QElapsedTimer origin = [] { QElapsedTimer t; t.start(); return t; }();
    return double(origin.nsecsElapsed()) / 1e9;
}

qint64 QtClock::wallMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Timer QtClock::after(double seconds, QObject* context, std::function<void()> fn)
{
    return makeQtTimer(seconds, context, std::move(fn), false);
}

Timer QtClock::every(double seconds, QObject* context, std::function<void()> fn)
{
    return makeQtTimer(seconds, context, std::move(fn), true);
}

// ---------------------------------------------------------------------------

struct FakeClock::Entry final : Timer::Impl {
    quint64 id = 0;
    double deadline = 0;
    double interval = 0; // > 0 for repeating timers
    bool hasContext = false;
    QPointer<QObject> context;
    std::function<void()> fn;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};

    void cancel() override { cancelled = true; }
    bool active() const override { return !cancelled && !done; }
};

FakeClock::FakeClock(double start, qint64 wallStartMs)
    : m_start(start), m_now(start), m_wallStart(wallStartMs)
{
}

FakeClock::~FakeClock()
{
    if (g_override.load() == this)
        Clock::setShared(nullptr);
}

double FakeClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

qint64 FakeClock::wallMs() const
{
    std::lock_guard lock(m_mutex);
    // Wall time follows virtual time. For example, after advance(2.5) it is wallStart + 2500.
    return m_wallStart + qint64(std::llround((m_now - m_start) * 1000.0));
}

Timer FakeClock::add(double seconds, double interval, QObject* context, std::function<void()> fn)
{
    auto e = std::make_shared<Entry>();
    std::lock_guard lock(m_mutex);
    e->id = m_nextId++;
    // A negative delay makes the timer due at once.
    e->deadline = m_now + std::max(0.0, seconds);
    e->interval = interval;
    e->hasContext = context != nullptr;
    e->context = context;
    e->fn = std::move(fn);
    m_entries.push_back(e);
    return Timer(e);
}

Timer FakeClock::after(double seconds, QObject* context, std::function<void()> fn)
{
    return add(seconds, 0, context, std::move(fn));
}

Timer FakeClock::every(double seconds, QObject* context, std::function<void()> fn)
{
    // The interval is at least 1e-6, so even a zero-second repeating timer moves its deadline
    // forward and advance() ends.
    return add(seconds, std::max(seconds, 1e-6), context, std::move(fn));
}

void FakeClock::advance(double seconds)
{
    double target;
    {
        std::lock_guard lock(m_mutex);
        // The target is fixed before the loop, so timers that callbacks add and that fall due
        // before the target still run in this call.
        target = m_now + std::max(0.0, seconds);
    }
    for (;;) {
        std::shared_ptr<Entry> due;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_entries, [](const auto& e) { return e->cancelled || e->done; });
            for (const auto& e : m_entries) {
                // The earliest deadline within a 1e-9 tolerance is picked, and ties go to the
                // lowest id, which is creation order.
                if (e->deadline <= target + 1e-9
                    && (!due || e->deadline < due->deadline
                        || (e->deadline == due->deadline && e->id < due->id)))
                    due = e;
            }
            if (!due)
                break;
            // Time never moves back. Setting it to the deadline makes now() inside the callback
            // equal that deadline.
            m_now = std::max(m_now, due->deadline);
            // The entry is rescheduled or marked done before its callback runs, so a callback that
            // adds or cancels timers sees a consistent list.
            if (due->interval > 0)
                due->deadline += due->interval;
            else
                due->done = true;
        }
        // When a timer's context is gone, it is consumed without running.
        if (due->hasContext && !due->context)
            continue;
        std::weak_ptr<Entry> weak = due;
        auto run = [weak] {
            auto e = weak.lock();
            if (e && !e->cancelled && e->fn) {
                auto fn = e->fn; // the callback may cancel or replace its own timer
                fn();
            }
        };
        // A callback posted to another thread runs later on that thread's event loop, not inside
        // this call.
        if (due->hasContext && due->context->thread() != QThread::currentThread())
            QMetaObject::invokeMethod(due->context.data(), run, Qt::QueuedConnection);
        else
            run();
    }
    std::lock_guard lock(m_mutex);
    // The clock always ends at the target, even when no timer was due.
    m_now = std::max(m_now, target);
}

int FakeClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_entries.begin(), m_entries.end(),
                             [](const auto& e) { return !e->cancelled && !e->done; }));
}

double FakeClock::nextDue() const
{
    std::lock_guard lock(m_mutex);
    double best = -1;
    // Overdue timers count as 0 seconds; with no live timer, −1 is returned.
    for (const auto& e : m_entries)
        if (!e->cancelled && !e->done && (best < 0 || e->deadline - m_now < best))
            best = std::max(0.0, e->deadline - m_now);
    return best;
}

} // namespace halyard
