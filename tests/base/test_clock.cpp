/*
 * Exercises two timer clocks. FakeClock keeps virtual time that moves only through advance(), and
 * it runs due timers during that call. QtClock fires from the real event loop. Each after() or
 * every() returns a Timer handle tied to a context object. Cancelling the handle, dropping it or
 * deleting the context all keep the callback from running.
 */
#include "base/Clock.h"

#include <QThread>
#include <QtTest>

using namespace halyard;

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void fakeRunsDueTimersInDeadlineOrder()
    {
        FakeClock clock;
        QStringList fired;
        QObject ctx;
        auto a = clock.after(2.0, &ctx, [&] { fired << "a"; });
        auto b = clock.after(0.5, &ctx, [&] { fired << "b"; });
        auto c = clock.every(1.0, &ctx, [&] { fired << "c"; });
        // Starting from 1000, the deadlines are b at 1000.5, c at 1001, a at 1002 and c again at
        // 1002. Advancing to 1002.5 fires them in that order and leaves the repeating c armed.
        clock.advance(2.5);
        QCOMPARE(fired, (QStringList{"b", "c", "a", "c"}));
        QCOMPARE(clock.now(), 1002.5);
        QVERIFY(!a.isActive());
        QVERIFY(c.isActive());
    }

    void cancelledAndDroppedTimersNeverRun()
    {
        FakeClock clock;
        int runs = 0;
        QObject ctx;
        auto keep = clock.after(1, &ctx, [&] { ++runs; });
        keep.cancel();
        { auto dropped = clock.after(1, &ctx, [&] { ++runs; }); }
        auto* dying = new QObject;
        auto orphan = clock.after(1, dying, [&] { ++runs; });
        delete dying;
        clock.advance(5);
        QCOMPARE(runs, 0);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void callbackMayScheduleWithinTheSameAdvance()
    {
        FakeClock clock;
        QList<double> at;
        QObject ctx;
        // Declared outside the callback so the inner handle outlives it, since a dropped handle
        // cancels its timer, as the previous test shows.
        Timer second;
        auto first = clock.after(1, &ctx, [&] {
            at << clock.now();
            second = clock.after(1, &ctx, [&] { at << clock.now(); });
        });
        clock.advance(3);
        QCOMPARE(at, (QList<double>{1001, 1002}));
    }

    void wallClockFollowsVirtualTime()
    {
        FakeClock clock(0, 5000);
        clock.advance(1.5);
        // The wall clock moves with virtual time: 5000 ms plus 1.5 s gives 6500.
        QCOMPARE(clock.wallMs(), qint64(6500));
    }

    void fakeTimerForAnotherThreadIsPostedThere()
    {
        FakeClock clock;
        QThread worker;
        QObject ctx;
        ctx.moveToThread(&worker);
        worker.start();
        std::atomic<QThread*> ranOn{nullptr};
        auto t = clock.after(1, &ctx, [&] { ranOn = QThread::currentThread(); });
        clock.advance(1);
        // The callback is posted to the worker, so QTRY_VERIFY polls while the event loop runs,
        // and the atomic carries the pointer across threads.
        QTRY_VERIFY(ranOn.load() != nullptr);
        QCOMPARE(ranOn.load(), &worker);
        worker.quit();
        worker.wait();
    }

    void qtClockFiresAndCancels()
    {
        QtClock clock;
        QObject ctx;
        int runs = 0;
        auto t = clock.after(0.01, &ctx, [&] { ++runs; });
        // Adding 100 makes any run of a cancelled timer show up as a count other than 1.
        auto cancelled = clock.after(0.01, &ctx, [&] { runs += 100; });
        cancelled.cancel();
        QTRY_COMPARE(runs, 1);
        QVERIFY(!t.isActive());
        QVERIFY(clock.now() > 0);
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "test_clock.moc"
