// The animation helper and its one frame source, in virtual time only.

#include "base/Prefs.h"
#include "style/Animation.h"

#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

class TestAnimation : public QObject {
    Q_OBJECT

    QTemporaryDir m_config;
    // Every timer in these tests runs on this fake clock, so time only moves when advance is
    // called.
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;

private slots:
    // Runs before any test uses Prefs::shared(), so the preferences written here go into a
    // throw-away folder.
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // reduceMotionJumps switches reduce-motion on, so every test starts with it off again.
    void init()
    {
        Prefs::shared().setReduceMotion(false);
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
    }

    // The scope is released before the clock it points at is destroyed.
    void cleanup()
    {
        m_scope.reset();
        m_clock.reset();
    }

    // Linear 10 → 20 over 0.2 s: after 0.1 s the value is 15.
    void valueFollowsTheEasingAndEndsExactly()
    {
        Animation a;
        QList<qreal> seen;
        int done = 0;
        a.start(10, 20, 0.2, Ease::linear(), [&](qreal v) { seen << v; }, [&] { ++done; });
        QVERIFY(a.running());
        QCOMPARE(a.value(), 10.0);
        m_clock->advance(0.1);
        QVERIFY(qAbs(a.value() - 15) < 0.01);
        QVERIFY(!seen.isEmpty() && seen.last() > 10 && seen.last() < 20);
        QCOMPARE(done, 0);
        // Advancing past the end must land exactly on the target, call done once and leave no
        // timer pending.
        m_clock->advance(0.2);
        QVERIFY(!a.running());
        QCOMPARE(seen.last(), 20.0);
        QCOMPARE(done, 1);
        QCOMPARE(m_clock->pendingTimers(), 0); // nothing moves, nothing ticks
    }

    // Calling start from inside the step callback replaces the current run; the laps guard allows
    // only one restart, so the second run, from 1 down to 0, ends the test with the last value at
    // 0.
    void restartingFromTheStepReplacesTheRun()
    {
        Animation a;
        qreal last = 0;
        int laps = 0;
        std::function<void(qreal)> step = [&](qreal v) {
            last = v;
            if (v == 1 && laps++ == 0)
                a.start(1, 0, 0.1, Ease::linear(), step);
        };
        a.start(0, 1, 0.1, Ease::outCubic(), step);
        m_clock->advance(0.5);
        QCOMPARE(last, 0.0);
        QCOMPARE(laps, 1);
        QVERIFY(!a.running());
    }

    // With reduce-motion on, start delivers the final value and calls done synchronously and
    // starts no timer.
    void reduceMotionJumps()
    {
        Prefs::shared().setReduceMotion(true);
        Animation a;
        qreal last = -1;
        bool done = false;
        a.start(0, 1, 0.3, Ease::outCubic(), [&](qreal v) { last = v; }, [&] { done = true; });
        QCOMPARE(last, 1.0);
        QVERIFY(done);
        QVERIFY(!a.running());
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    // Subscribers at 0.1 s and 0.025 s, plus an animation, share a single timer. The scope guard
    // unsubscribes them if a check fails; it is dismissed at the end, where the test unsubscribes
    // them itself.
    void oneTimerForEverything()
    {
        FrameSource& frames = FrameSource::shared();
        int slow = 0, fast = 0;
        const auto s = frames.subscribe(0.1, [&] { ++slow; });
        const auto f = frames.subscribe(0.025, [&] { ++fast; });
        auto leave = qScopeGuard([&] {
            frames.unsubscribe(s);
            frames.unsubscribe(f);
        });
        Animation a;
        a.start(0, 1, 0.2, Ease::linear(), [](qreal) {});
        // While the animation runs, the shared timer ticks at the animation frame rate.
        QCOMPARE(m_clock->pendingTimers(), 1);
        QCOMPARE(frames.interval(), FrameSource::kAnimationFrame);
        // Over 1 s each subscriber is called about as often as its own interval allows, and never
        // more: the 0.1 s one 8–10 times, the 0.025 s one 32–40 times.
        m_clock->advance(1);
        // Each near its own pace (never faster), whatever the shared timer's pace.
        QVERIFY2(slow >= 8 && slow <= 10, qPrintable(QString::number(slow)));
        QVERIFY2(fast >= 32 && fast <= 40, qPrintable(QString::number(fast)));
        // With the animation finished, the interval drops back to the fastest remaining
        // subscriber.
        QCOMPARE(frames.interval(), 0.025); // the animation has ended
        leave.dismiss();
        frames.unsubscribe(s);
        frames.unsubscribe(f);
        QVERIFY(!frames.running());
        QCOMPARE(m_clock->pendingTimers(), 0);
    }

    // An animation destroyed while running leaves no timer behind and never calls its step.
    void destroyingStops()
    {
        int steps = 0;
        {
            Animation a;
            a.start(0, 1, 1, Ease::linear(), [&](qreal) { ++steps; });
        }
        m_clock->advance(1);
        QCOMPARE(steps, 0);
        QCOMPARE(m_clock->pendingTimers(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnimation)
#include "test_animation.moc"
