// Registrations over a fake desktop: what is grabbed, what is taken, who
// releases what, and the double tap's raw stream switched with it.

#include "keys/FakeGlobalKeys.h"
#include "keys/Hotkeys.h"

#include <QSignalSpy>
#include <QTest>

using namespace halyard;

// Each slot builds its own FakeGlobalKeys and Hotkeys, so grabs and raw-stream state do not carry
// from one case into the next.
class TestHotkeys : public QObject {
    Q_OBJECT
private slots:
    void registersRunsAndReleases()
    {
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        int runs = 0;
        // add returns a handle whose reset releases the registration, so the handle has to be kept
        // alive for as long as presses should reach the callback.
        auto talk = hk.add(hotkey::kTalk, [&] { ++runs; });
        QVERIFY(talk->registered());
        // Talk is expected to be grabbed as Space with the two KeyCombo flags true and false,
        // compared field by field.
        QCOMPARE(keys.grabs.value(hotkey::kTalk), (platform::KeyCombo{platform::KeyCombo::Key::space, true, false}));
        keys.press(hotkey::kTalk);
        QCOMPARE(runs, 0); // after the event, on the main thread
        // The callback is queued rather than called inside press, so QTRY_COMPARE has to spin the
        // event loop until it runs.
        QTRY_COMPARE(runs, 1);
        talk.reset();
        QVERIFY(!keys.grabs.contains(hotkey::kTalk));
        QVERIFY(!hk.isRegistered(hotkey::kTalk));
    }

    void newerRegistrationSurvivesTheOlderOnesRelease()
    {
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        int first = 0, second = 0;
        auto a = hk.add(hotkey::kMascot, [&] { ++first; });
        // Two handles share one combination. Releasing the older one must leave the grab in place
        // and send presses only to the newer callback.
        auto b = hk.add(hotkey::kMascot, [&] { ++second; });
        a.reset();
        QVERIFY(keys.grabs.contains(hotkey::kMascot));
        keys.press(hotkey::kMascot);
        QTRY_COMPARE(second, 1);
        QCOMPARE(first, 0);
    }

    void takenCombinationIsReported()
    {
        test::FakeGlobalKeys keys;
        // heldElsewhere makes the fake refuse to grab Inbox, so add reports the combination as
        // taken instead of registering it.
        keys.heldElsewhere.insert(hotkey::kInbox);
        Hotkeys hk(&keys);
        QSignalSpy taken(&hk, &Hotkeys::takenChanged);
        auto inbox = hk.add(hotkey::kInbox, [] {});
        QVERIFY(!inbox->registered());
        QCOMPARE(hk.taken().value(hotkey::kInbox), QStringLiteral("Ctrl+Alt+I is taken by another program"));
        QCOMPARE(taken.count(), 1);
        // Asking again reports nothing new.
        inbox = hk.add(hotkey::kInbox, [] {});
        QCOMPARE(taken.count(), 1);
        keys.heldElsewhere.clear();
        // Once heldElsewhere is cleared, the same add succeeds and the Inbox entry leaves taken().
        inbox = hk.add(hotkey::kInbox, [] {});
        QVERIFY(inbox->registered());
        QVERIFY(hk.taken().isEmpty());
    }

    void withoutADisplayNothingIsTaken()
    {
        // A null key source means there is no display: registration fails, but nothing is reported
        // as taken.
        Hotkeys hk(nullptr);
        auto talk = hk.add(hotkey::kTalk, [] {});
        QVERIFY(!talk->registered());
        QVERIFY(hk.taken().isEmpty());
        hk.startTap(); // no crash, nothing to listen to
    }

    void rawInputRunsOnlyWhileWanted()
    {
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        // raw is the fake's flag for whether the raw input stream is switched on.
        QVERIFY(!keys.raw);
        hk.startTap();
        QVERIFY(keys.raw);
        // The raw stream stays on while either the tap or click watching wants it, and switches
        // off only when both have let go.
        hk.watchClicks(true);
        hk.stopTap();
        QVERIFY(keys.raw); // the pop panel still listens for clicks
        QSignalSpy clicked(&hk, &Hotkeys::clicked);
        emit keys.rawInput(RawInput{RawInput::Type::click});
        QCOMPARE(clicked.count(), 1);
        hk.watchClicks(false);
        QVERIFY(!keys.raw);
    }

    void rawStreamDrivesTheTap()
    {
        test::FakeGlobalKeys keys;
        Hotkeys hk(&keys);
        int fired = 0;
        hk.tap().onTrigger = [&] { ++fired; };
        // Every event carries the same key fields; only its type and its timestamp in seconds
        // vary.
        const auto send = [&](RawInput::Type type, double at) {
            emit keys.rawInput(RawInput{type, RawInput::Key::alt, 64, false, at});
        };
        // Two press/release pairs with presses 0.2 s apart make one double tap and fire onTrigger
        // once. After stopTap the same pattern reaches nothing.
        hk.startTap();
        send(RawInput::Type::press, 1.0);
        send(RawInput::Type::release, 1.1);
        send(RawInput::Type::press, 1.2);
        send(RawInput::Type::release, 1.3);
        QCOMPARE(fired, 1);
        hk.stopTap();
        send(RawInput::Type::press, 2.0);
        send(RawInput::Type::release, 2.1);
        send(RawInput::Type::press, 2.2);
        send(RawInput::Type::release, 2.3);
        QCOMPARE(fired, 1);
    }
};

QTEST_GUILESS_MAIN(TestHotkeys)
#include "test_hotkeys.moc"
