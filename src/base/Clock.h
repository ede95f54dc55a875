#pragma once

#include <QtGlobal>
#include <QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace halyard {

// A cancellable timer handle. Move-only; destroying it cancels the timer,
// so a member Timer can never call back into a destroyed owner.
class Timer {
public:
    struct Impl {
        virtual ~Impl() = default;
        virtual void cancel() = 0;
        virtual bool active() const = 0;
    };

    Timer() = default;
    explicit Timer(std::shared_ptr<Impl> impl) : d(std::move(impl)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    bool isActive() const;
    explicit operator bool() const { return isActive(); }

private:
    std::shared_ptr<Impl> d;
};

// Every timer and time reading of the program goes through a Clock, so tests
// can run in virtual time (FakeClock) instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic seconds; only differences mean anything.
    virtual double now() const = 0;
    // Wall-clock milliseconds since the Unix epoch.
    virtual qint64 wallMs() const = 0;

    // Runs fn once after `seconds`, on the thread of `context`; nothing runs
    // once `context` is destroyed. A null context runs on the calling thread.
    [[nodiscard]] virtual Timer after(double seconds, QObject* context, std::function<void()> fn) = 0;
    // Runs fn every `seconds` until cancelled.
    [[nodiscard]] virtual Timer every(double seconds, QObject* context, std::function<void()> fn) = 0;

    // The process-wide clock: a QtClock unless a test installed another.
    static Clock& shared();
    static void setShared(Clock* clock); // nullptr restores the real clock
};

class QtClock final : public Clock {
public:
    double now() const override;
    qint64 wallMs() const override;
    Timer after(double seconds, QObject* context, std::function<void()> fn) override;
    Timer every(double seconds, QObject* context, std::function<void()> fn) override;
};

// Virtual time. advance() runs due timers in deadline order; a timer whose
// context lives on another thread is posted to that thread's event loop.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start = 1000.0, qint64 wallStartMs = 1'780'000'000'000);
    ~FakeClock() override;

    double now() const override;
    qint64 wallMs() const override;
    Timer after(double seconds, QObject* context, std::function<void()> fn) override;
    Timer every(double seconds, QObject* context, std::function<void()> fn) override;

    void advance(double seconds);
    // Timers still waiting to fire (repeating ones count while active).
    int pendingTimers() const;
    // Seconds until the next timer is due, or a negative value when none.
    double nextDue() const;

    struct Entry;

private:
    Timer add(double seconds, double interval, QObject* context, std::function<void()> fn);

    mutable std::mutex m_mutex;
    double m_start;
    double m_now;
    qint64 m_wallStart;
    quint64 m_nextId = 1;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// Installs a clock as the shared one for a scope (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock* clock) { Clock::setShared(clock); }
    ~ScopedClock() { Clock::setShared(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace halyard
