#pragma once

// Qt 6.4's QTRY_* macros count their timeout in turns of their loop, not in
// time, and on failure try for twice as long again: a condition that runs
// xdotool, a probe or an HTTP call turns "10 s" into minutes on a loaded
// machine. Under the same names these end at a deadline in real time, and a
// QTRY_VERIFY that runs out says how long it waited.

#include <QDeadlineTimer>
#include <QTest>

#undef QTRY_IMPL
#define QTRY_IMPL(expr, timeout)                                                                                       \
    {                                                                                                                  \
        const QDeadlineTimer qt_test_deadline(timeout);                                                                \
        while (!(QTest::runningTest() && QTest::currentTestFailed()) && !(expr) && !qt_test_deadline.hasExpired())    \
            QTest::qWait(50);                                                                                          \
    }

#undef QTRY_VERIFY_WITH_TIMEOUT
#define QTRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                                        \
    do {                                                                                                               \
        QTRY_IMPL(expr, timeout)                                                                                       \
        QVERIFY2(expr, "still not so after " #timeout " ms");                                                          \
    } while (false)
