/*
 * Tests the permission model against a fake set of desktop probes and a fake clock, so every check
 * runs without a real desktop or waiting in real time. `FakeProbes` answers each probe from a
 * public flag, and `openSettings` records which page it was asked to open. Each test builds a
 * `Permissions` object from the two fakes. It then flips flags and advances the clock, and watches
 * status, polling state, callbacks, instructions and the `PermissionsSection` buttons. `init`
 * replaces both fakes before every test function, so no flag carries over from one test to the
 * next.
 */
#include "app/Permissions.h"
#include "app/PermissionsSection.h"
#include "platform/PermissionProbes.h"

#include <QPushButton>
#include <QtTest>

using namespace halyard;

namespace {

class FakeProbes final : public platform::PermissionProbes {
public:
    // Every flag starts true, so a fresh fake reports every kind granted; each test turns off only
    // the probe it is about.
    bool x11 = true, audio = true, speech = true, screen = true, server = true, hasPages = true;
    QStringList opened;

    bool x11Session() const override { return x11; }
    bool hasAudioInput() const override { return audio; }
    bool speechInstalled() const override { return speech; }
    bool canGrabScreen() const override { return screen; }
    // The answer is given at once rather than later, so the notification status is already known
    // when the `Permissions` constructor returns.
    void notificationServer(QObject*, std::function<void(bool)> answer) override { answer(server); }
    bool openSettings(const QString& page) override
    {
        // The page is recorded only when settings pages exist; when `hasPages` is false, the false
        // return stands for a desktop with no settings app.
        if (hasPages)
            opened << page;
        return hasPages;
    }
};

using S = PermissionStatus;
using K = PermissionKind;

} // namespace

class TestPermissions : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeProbes> probes;

private slots:
    void init()
    {
        clock = std::make_unique<FakeClock>();
        probes = std::make_unique<FakeProbes>();
    }

    void linuxMeaning_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<int>("kind");
        QTest::newRow("Wayland session") << "x11" << int(K::accessibility);
        QTest::newRow("no audio input") << "audio" << int(K::microphone);
        QTest::newRow("no speech model") << "speech" << int(K::speech);
        QTest::newRow("screen not grabbable") << "screen" << int(K::screen);
        QTest::newRow("no notification server") << "server" << int(K::notifications);
    }

    void linuxMeaning()
    {
        QFETCH(QString, missing);
        QFETCH(int, kind);
        // The test keeps a pointer to the chosen flag so the same probe can be put right again
        // after the first checks.
        bool* flag = missing == "x11" ? &probes->x11 : missing == "audio" ? &probes->audio
                   : missing == "speech" ? &probes->speech : missing == "screen" ? &probes->screen : &probes->server;
        *flag = false;
        Permissions p(*probes, *clock);
        // Exactly one kind is denied, the one the row names, and every other kind stays granted.
        for (K k : kPermissionKinds)
            QCOMPARE(p.status().value(k), int(k) == kind ? S::denied : S::granted);
        QVERIFY(!p.isGranted(K(kind)));
        // The accessibility note is non-empty only in the row where the X11 probe fails.
        QCOMPARE(p.note(K::accessibility).isEmpty(), missing != "x11");
        // One denied kind is enough to start slow polling, even though nothing calls `watch`.
        QVERIFY(p.slowPolling());

        // Put right on the desktop: the next slow poll notices, publishes once, and stops.
        *flag = true;
        // The spy is attached after construction, so it counts only what the poll emits.
        QSignalSpy changed(&p, &Permissions::statusChanged);
        clock->advance(Permissions::kSlow);
        QCOMPARE(changed.count(), 1);
        QVERIFY(p.isGranted(K(kind)));
        QVERIFY(!p.slowPolling());
        // With everything granted again, no timer is left waiting on the clock.
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void allGrantedRunsNoTimer()
    {
        Permissions p(*probes, *clock);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void accessibilityGrantedCallsBackOnce()
    {
        probes->x11 = false;
        Permissions p(*probes, *clock);
        int calls = 0;
        p.onAccessibilityGranted = [&] { ++calls; };
        // `watch` switches to quick polling, so the grant is seen after a single `kQuick` step.
        p.watch();
        probes->x11 = true;
        clock->advance(Permissions::kQuick);
        QVERIFY(p.isGranted(K::accessibility));
        // Three more quick intervals pass with accessibility still granted, and the callback must
        // not fire again.
        clock->advance(Permissions::kQuick * 3);
        QCOMPARE(calls, 1);
    }

    void twoListsShareTheQuickPoll()
    {
        probes->audio = false;
        Permissions p(*probes, *clock);
        // `watch` calls are counted, so two lists can share one quick poll.
        p.watch();
        p.watch();
        QVERIFY(p.quickPolling());
        p.unwatch();
        QVERIFY(p.quickPolling());
        // Quick polling stops only when the count gets back to zero; slow polling then resumes
        // because the microphone is still denied.
        p.unwatch();
        QVERIFY(!p.quickPolling());
        QVERIFY(p.slowPolling());
        // This unwatch at zero is ignored, so the single watch after it is enough to restart quick
        // polling.
        p.unwatch(); // never below zero
        p.watch();
        QVERIFY(p.quickPolling());
    }

    void requests_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("pages");
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QString>("instruction");
        // When a settings page is opened, no instruction text is left for the user.
        QTest::newRow("microphone opens sound settings") << int(K::microphone) << true << QStringList{"sound"} << "";
        QTest::newRow("microphone without a settings app")
            << int(K::microphone) << false << QStringList{}
            << "Connect a microphone, then choose it as the input in your desktop's sound settings.";
        // Speech opens no page even when settings pages exist, and the instruction says what is
        // missing instead.
        QTest::newRow("speech says what is missing") << int(K::speech) << true << QStringList{}
                                                  << "This copy of Halyard has no speech model, so it can't hear you; type instead.";
        QTest::newRow("notifications open their page") << int(K::notifications) << true << QStringList{"notifications"} << "";
    }

    void requests()
    {
        QFETCH(int, kind);
        QFETCH(bool, pages);
        QFETCH(QStringList, opened);
        QFETCH(QString, instruction);
        // The three kinds these rows request are all denied first, so every request is for a
        // denied kind.
        probes->audio = probes->speech = probes->server = false;
        probes->hasPages = pages;
        Permissions p(*probes, *clock);
        p.request(K(kind));
        QCOMPARE(probes->opened, opened);
        QCOMPARE(p.instruction(), instruction);
    }

    void sectionRowsAndButtons()
    {
        probes->audio = false;
        Permissions p(*probes, *clock);
        PermissionsSection section(p);
        section.show();
        // Showing the section is enough to make the model poll quickly.
        QVERIFY(p.quickPolling());
        auto buttons = section.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        // The button's accessible name joins the kind and the action, so a screen reader can tell
        // the rows apart.
        QCOMPARE(buttons[0]->accessibleName(), QString("Microphone: Open Settings"));
        buttons[0]->click();
        QCOMPARE(probes->opened, QStringList{"sound"});

        probes->audio = true;
        clock->advance(Permissions::kQuick);
        // Once the microphone is granted, a single quick poll rebuilds the section with no buttons
        // left.
        QVERIFY(section.findChildren<QPushButton*>().isEmpty());
        section.hide();
        QVERIFY(!p.quickPolling());
    }
};

QTEST_MAIN(TestPermissions)
#include "test_permissions.moc"
