// The double tap of Alt as a table of timed raw-event sequences; the held
// hot key's auto-repeat told from real presses.

#include "keys/DoubleOptionTap.h"
#include "keys/KeyRepeats.h"

#include <QTest>

using namespace halyard;

namespace {

// Only the names tie these codes to keys: keyOf sorts both Alt codes into one kind and the two
// lock codes into another, and every other code, Shift and A included, falls through to other.
constexpr int kAltL = 64, kAltR = 108, kShift = 50, kA = 38, kCaps = 66, kNum = 77;

// One raw event of a row; at is in seconds in the tap table, so t + 0.1 is a tenth of a second
// after t. For a 'c' row the code is a button number, 1, which keyOf treats as an ordinary key.
struct Step {
    char what; // 'd' down, 'u' up, 'r' repeat, 'c' click
    int code;
    double at;
};

// Both Alts give alt, so a left tap followed by a right tap still pairs; the lock kind lets the
// Caps Lock and Num Lock rows expect a trigger where Shift, which gives other, spoils it.
RawInput::Key keyOf(int code)
{
    if (code == kAltL || code == kAltR)
        return RawInput::Key::alt;
    if (code == kCaps || code == kNum)
        return RawInput::Key::lock;
    return RawInput::Key::other;
}

// A fresh DoubleOptionTap per row, so no press or timing from one row can pair with another; the
// steps are fed in table order and the result is how many times onTrigger ran.
int run(const QList<Step>& steps)
{
    DoubleOptionTap tap;
    int fired = 0;
    // Captured by reference, which holds because tap is destroyed before run returns.
    tap.onTrigger = [&] { ++fired; };
    for (const Step& s : steps) {
        RawInput in;
        in.code = s.code;
        in.time = s.at;
        in.key = keyOf(s.code);
        switch (s.what) {
        case 'd': in.type = RawInput::Type::press; break;
        // A repeat is a press with the repeat flag set; the auto-repeat row expects it to add
        // nothing to the held press.
        case 'r': in.type = RawInput::Type::press; in.repeat = true; break;
        case 'u': in.type = RawInput::Type::release; break;
        case 'c': in.type = RawInput::Type::click; break;
        }
        tap.handle(in);
    }
    return fired;
}

} // namespace

class TestDoubleTap : public QObject {
    Q_OBJECT
private slots:
    void table_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("fired");
        // A base of 100 lets rows place earlier events at t - 1 or t - 2 and still keep every time
        // positive.
        const double t = 100;
        QTest::newRow("tap-tap") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.25},
                                                {'u', kAltL, t + 0.4}}
                                 << 1;
        QTest::newRow("second release 0.3 s after the first") << QList<Step>{
            {'d', kAltL, t}, {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.3}, {'u', kAltL, t + 0.4}} << 1;
        // The first press is held 0.4 s, and the row expects no trigger.
        QTest::newRow("slow press") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.5}, {'d', kAltL, t + 0.6},
                                                   {'u', kAltL, t + 0.7}}
                                    << 0;
        // The first two releases are 0.45 s apart, too slow, but the third tap's release comes 0.2
        // s after the second's, so the second and third taps pair.
        QTest::newRow("slow gap, then a third tap pairs with the second")
            << QList<Step>{{'d', kAltL, t},        {'u', kAltL, t + 0.1},  {'d', kAltL, t + 0.45},
                           {'u', kAltL, t + 0.55}, {'d', kAltL, t + 0.65}, {'u', kAltL, t + 0.75}}
            << 1;
        QTest::newRow("slow gap alone") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.45},
                                                       {'u', kAltL, t + 0.55}}
                                        << 0;
        // A press of another key while the second Alt is down spoils the pair.
        QTest::newRow("Alt+key") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.2},
                                                {'d', kA, t + 0.22}, {'u', kA, t + 0.24}, {'u', kAltL, t + 0.3}}
                                 << 0;
        QTest::newRow("Alt+click") << QList<Step>{{'d', kAltL, t}, {'c', 1, t + 0.05}, {'u', kAltL, t + 0.1},
                                                  {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}}
                                   << 0;
        QTest::newRow("click between taps") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.1},
                                                           {'c', 1, t + 0.15}, {'d', kAltL, t + 0.2},
                                                           {'u', kAltL, t + 0.3}}
                                            << 0;
        // Shift is down across both taps, so no trigger; in the next row it was released first,
        // and the pair fires.
        QTest::newRow("Shift held") << QList<Step>{{'d', kShift, t - 1}, {'d', kAltL, t}, {'u', kAltL, t + 0.1},
                                                   {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}, {'u', kShift, t + 1}}
                                    << 0;
        QTest::newRow("Shift released before tapping") << QList<Step>{
            {'d', kShift, t - 1}, {'u', kShift, t - 0.5}, {'d', kAltL, t}, {'u', kAltL, t + 0.1},
            {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}} << 1;
        QTest::newRow("Caps Lock and Num Lock on") << QList<Step>{
            {'d', kCaps, t - 2}, {'u', kCaps, t - 1.9}, {'d', kNum, t - 1}, {'u', kNum, t - 0.9}, {'d', kAltL, t},
            {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}} << 1;
        QTest::newRow("Caps Lock pressed between taps") << QList<Step>{
            {'d', kAltL, t}, {'u', kAltL, t + 0.1}, {'d', kCaps, t + 0.12}, {'u', kCaps, t + 0.14},
            {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}} << 1;
        // The releases at t - 0.05, t + 0.15 and t + 0.2 have no press of their own, so only one
        // real tap is seen and nothing fires.
        QTest::newRow("duplicate release") << QList<Step>{{'u', kAltL, t - 0.05}, {'d', kAltL, t},
                                                          {'u', kAltL, t + 0.1}, {'u', kAltL, t + 0.15},
                                                          {'u', kAltL, t + 0.2}}
                                           << 0;
        QTest::newRow("right Alt") << QList<Step>{{'d', kAltR, t}, {'u', kAltR, t + 0.1}, {'d', kAltR, t + 0.2},
                                                  {'u', kAltR, t + 0.3}}
                                   << 1;
        QTest::newRow("left then right") << QList<Step>{{'d', kAltL, t}, {'u', kAltL, t + 0.1},
                                                        {'d', kAltR, t + 0.2}, {'u', kAltR, t + 0.3}}
                                         << 1;
        // The right Alt goes down and up while the left is still held, and the whole overlap
        // counts as the first press.
        QTest::newRow("both Alts at once are one press") << QList<Step>{
            {'d', kAltL, t}, {'d', kAltR, t + 0.02}, {'u', kAltR, t + 0.05}, {'u', kAltL, t + 0.1},
            {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3}} << 1;
        QTest::newRow("auto-repeat while held is one press") << QList<Step>{
            {'d', kAltL, t}, {'r', kAltL, t + 0.05}, {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.2},
            {'u', kAltL, t + 0.3}} << 1;
        // After a trigger the third tap starts afresh instead of pairing with the second; four
        // taps give two separate pairs.
        QTest::newRow("three quick taps trigger once") << QList<Step>{
            {'d', kAltL, t},       {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.2},
            {'u', kAltL, t + 0.3}, {'d', kAltL, t + 0.4}, {'u', kAltL, t + 0.5}} << 1;
        QTest::newRow("four quick taps trigger twice") << QList<Step>{
            {'d', kAltL, t},       {'u', kAltL, t + 0.1}, {'d', kAltL, t + 0.2}, {'u', kAltL, t + 0.3},
            {'d', kAltL, t + 0.4}, {'u', kAltL, t + 0.5}, {'d', kAltL, t + 0.6}, {'u', kAltL, t + 0.7}} << 2;
    }
    void table()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, fired);
        QCOMPARE(run(steps), fired);
    }

    // Presses that act, of a grabbed key seen as X delivers it: 'd' press,
    // 'u' release, at server times in milliseconds.
    void heldHotKeyActsOnce_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("acted");
        // Key codes of the grabbed key and of a second key, given names for the rows only.
        const int space = 65, i = 31;
        QTest::newRow("press and release") << QList<Step>{{'d', space, 10}, {'u', space, 90}} << 1;
        // Presses with no release between them are the server's repeats, and only the first acts.
        QTest::newRow("held, detectable repeat") << QList<Step>{
            {'d', space, 10}, {'d', space, 600}, {'d', space, 633}, {'u', space, 700}} << 1;
        // Here each repeat comes as a release and a press at the same server time, and the row
        // expects these to act as one stroke, unlike two strokes whose release and next press are
        // 110 ms apart.
        QTest::newRow("held, a release before each repeat") << QList<Step>{
            {'d', space, 10}, {'u', space, 600}, {'d', space, 600}, {'u', space, 633}, {'d', space, 633},
            {'u', space, 700}} << 1;
        QTest::newRow("two strokes") << QList<Step>{
            {'d', space, 10}, {'u', space, 90}, {'d', space, 200}, {'u', space, 260}} << 2;
        // The second key's press at 600 has no release before it, so it is a repeat: that key acts
        // once and space acts once, two in all.
        QTest::newRow("another key held meanwhile") << QList<Step>{
            {'d', i, 10}, {'d', space, 20}, {'d', i, 600}, {'u', space, 610}, {'u', i, 620}} << 2;
    }
    void heldHotKeyActsOnce()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(int, acted);
        KeyRepeats repeats;
        int n = 0;
        for (const Step& s : steps) {
            // Only presses can act: press returns whether this one counts, and any other letter is
            // passed on as a release.
            if (s.what == 'd')
                n += repeats.press(unsigned(s.code), (unsigned long)(s.at)) ? 1 : 0;
            else
                repeats.release(unsigned(s.code), (unsigned long)(s.at));
        }
        QCOMPARE(n, acted);
    }
};

// No window is shown, so the test runs without a GUI.
QTEST_GUILESS_MAIN(TestDoubleTap)
#include "test_double_tap.moc"
