// The delegate's keys over a fake desktop: what launch registers, the
// settings applied the moment they change, and where each key leads.

#include "app/AppDelegate.h"
#include "app/Permissions.h"
#include "bar/BarController.h"
#include "base/Prefs.h"
#include "conversation/InboxController.h"
#include "keys/FakeGlobalKeys.h"
#include "keys/Hotkeys.h"
#include "mascot/MascotController.h"
#include "pop/PopController.h"
#include "pop/PopPanel.h"
#include "talk/ChatController.h"
#include "conversation/Dictation.h"
#include "model/AppModel.h"
#include "setup/CommandRunner.h"
#include "setup/Updater.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

class TestApplyHotkeys : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", (m_dir->path() + "/config").toUtf8());
        qputenv("HOME", m_dir->path().toUtf8());
        const QString home = m_dir->path() + "/cleat";
        qputenv("CLEAT_HOME", home.toUtf8());
        QDir().mkpath(home);
        QFile settings(home + "/settings.json");
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(R"({"local_addr": "127.0.0.1:9"})");
        settings.close();
        QFile mesh(home + "/mesh.json");
        QVERIFY(mesh.open(QIODevice::WriteOnly));
        mesh.write("{}");
        m_clock = std::make_unique<FakeClock>();
        m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    }
    void cleanup()
    {
        m_scoped.reset();
        m_clock.reset();
        m_dir.reset();
    }

    void keysFollowTheSettingsAndLeadWhereTheyShould()
    {
        FakeCommandRunner runner;
        Updater updater;
        AppModel model;
        AppDelegate app(&model, &runner, &updater);
        auto owned = std::make_unique<test::FakeGlobalKeys>();
        test::FakeGlobalKeys& keys = *owned;
        app.setGlobalKeys(std::move(owned));
        app.launch();
        auto talkShown = [&] { return app.chat() && app.chat()->isVisible(); };
        // Listening was asked for: it runs, or says why it cannot here.
        auto askedToListen = [&] {
            return app.chat()->dictation().listening() || !app.chat()->dictation().error().isEmpty();
        };

        QVERIFY(keys.grabs.contains(hotkey::kTalk));
        QVERIFY(keys.grabs.contains(hotkey::kInbox));
        QVERIFY(keys.raw);
        // The double tap is on by default; the keyboard permission is asked
        // for only where it is missing.
        QVERIFY(Prefs::shared().doubleOption());
        QCOMPARE(Prefs::shared().askedTrust(), !Permissions::shared().isGranted(PermissionKind::accessibility));

        // Alt+Space toggles Talk without listening.
        keys.press(hotkey::kTalk);
        QTRY_VERIFY(talkShown());
        QVERIFY(!askedToListen());
        keys.press(hotkey::kTalk);
        QTRY_VERIFY(!talkShown());
        keys.press(hotkey::kInbox);
        QTRY_VERIFY(app.inbox()->isVisible());
        keys.press(hotkey::kInbox);
        QTRY_VERIFY(!app.inbox()->isVisible());
        // Ctrl+Alt+A puts the agents list in keyboard mode and takes it out.
        QVERIFY(keys.grabs.contains(hotkey::kAgents));
        keys.press(hotkey::kAgents);
        QTRY_VERIFY(app.bar()->isKeyboardMode() && app.bar()->isAgentsPanelVisible());
        keys.press(hotkey::kAgents);
        QTRY_VERIFY(!app.bar()->isKeyboardMode() && !app.bar()->isAgentsPanelVisible());

        // Turning Alt+Space off releases it at once; on takes it again.
        Prefs::shared().setOptionSpace(false);
        QVERIFY(!keys.grabs.contains(hotkey::kTalk));
        QVERIFY(keys.grabs.contains(hotkey::kInbox)); // this one cannot be switched off
        Prefs::shared().setOptionSpace(true);
        QVERIFY(keys.grabs.contains(hotkey::kTalk));
        Prefs::shared().setDoubleOption(false);
        QVERIFY(!keys.raw);
        Prefs::shared().setDoubleOption(true);
        QVERIFY(keys.raw);

        // The double tap: Talk listening (the Inbox closed), or closing a shown Talk.
        app.inbox()->open();
        app.doubleTap();
        QVERIFY(talkShown());
        QVERIFY(askedToListen());
        QVERIFY(!app.inbox()->isVisible());
        app.doubleTap();
        QVERIFY(!talkShown());
        app.doubleTap();
        QVERIFY(talkShown());

        // With a finished item on offer the mascot takes the tap: Talk
        // closes and the Inbox opens at the item.
        Item done;
        done.id = "d1";
        done.agent = "a-1";
        done.kind = "done";
        done.title = "Done";
        model.onNewItems({done});
        QCOMPARE(app.mascot()->current()->id, QStringLiteral("d1"));
        app.doubleTap();
        QVERIFY(!talkShown());
        QVERIFY(app.inbox()->isVisible());
        QVERIFY(!app.mascot()->current());

        // The usage panel never takes the keyboard: Escape pressed anywhere
        // closes it (once, however long it is held).
        app.pop()->showUsage();
        QVERIFY(app.pop()->pop().isOpen());
        QVERIFY(keys.raw);
        emit keys.rawInput(RawInput{RawInput::Type::press, RawInput::Key::escape, 9, false, 1.0});
        QVERIFY(!app.pop()->pop().isOpen());
    }
};

QTEST_MAIN(TestApplyHotkeys)
#include "test_apply_hotkeys.moc"
