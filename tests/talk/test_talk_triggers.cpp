// Every way into Talk that exists, through the delegate's wiring: the bar's
// pills and rows, the menus, the hot keys' entry point, and the Inbox
// taking turns with Talk.

#include "FakeConnector.h"

#include "app/AppDelegate.h"
#include "app/Permissions.h"
#include "app/StatusMenu.h"
#include "bar/BarController.h"
#include "conversation/Dictation.h"
#include "conversation/InboxController.h"
#include "model/AppModel.h"
#include "setup/CommandRunner.h"
#include "setup/Updater.h"
#include "talk/ChatController.h"
#include "talk/ChatState.h"
#include "talk/TalkText.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// One idle agent, otter (a1), on the only machine m1, which is connected and online.
MeshView mesh()
{
    Agent a;
    a.id = "a1";
    a.machine = "m1";
    a.kind = "claude";
    a.name = "otter";
    a.title = "Fix the login test";
    a.status = "idle";
    MeshView v;
    v.me = "m1";
    MachineState ms;
    ms.machine.id = "m1";
    ms.machine.name = "here";
    ms.agents = {a};
    v.machines = {ms};
    v.online = {"m1"};
    v.connected = true;
    return v;
}

} // namespace

// Builds the whole application delegate for each test, so every trigger goes through the same
// wiring the bar, menus and hot keys use.
class TestTalkTriggers : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;
    std::unique_ptr<test::FakeConnector> m_connector;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<FakeCommandRunner> m_runner;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<AppDelegate> m_app;

    ChatController& chat() { return *m_app->chat(); }
    BarController& bar() { return *m_app->bar(); }
    Agent otter() { return m_model->agents().first(); }

private slots:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        qputenv("XDG_CACHE_HOME", m_dir.filePath("cache").toUtf8());
    }

    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        // Created right after the clock it is given and destroyed just before it in cleanup.
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
        m_connector = std::make_unique<test::FakeConnector>();
        m_model = std::make_unique<AppModel>();
        m_runner = std::make_unique<FakeCommandRunner>();
        m_updater = std::make_unique<Updater>();
        // The delegate gets raw pointers to the model, runner and updater, and the mesh is applied
        // only after launch.
        m_app = std::make_unique<AppDelegate>(m_model.get(), m_runner.get(), m_updater.get());
        m_app->launch();
        m_model->applyView(mesh());
    }

    // Teardown runs in reverse order of creation, so the delegate goes before the objects it holds
    // pointers to, and the clock goes last.
    void cleanup()
    {
        m_app.reset();
        m_updater.reset();
        m_runner.reset();
        m_model.reset();
        m_connector.reset();
        m_scope.reset();
        m_clock.reset();
    }

    // onChat(false) toggles Talk and closes the Inbox when it opens it; onChat(true) only ever
    // opens.
    void theBarsTalkPillTogglesAndTheSayPillAlwaysOpens()
    {
        m_app->openInbox();
        QVERIFY(m_app->inbox()->isVisible());
        bar().onChat(false);
        QVERIFY(chat().isVisible());
        QVERIFY(!m_app->inbox()->isVisible());
        bar().onChat(false);
        QVERIFY(!chat().isVisible());
        bar().onChat(true);
        QVERIFY(chat().isVisible());
        bar().onChat(true); // asking to listen never closes it
        QVERIFY(chat().isVisible());
    }

    // A row's microphone opens Talk targeted at that row's agent, clearing text left in the field
    // and closing the Inbox.
    void aRowsMicrophoneAddressesItsAgent()
    {
        chat().state().setText("left over");
        m_app->openInbox();
        bar().talkTo(otter());
        QVERIFY(chat().isVisible());
        QVERIFY(!m_app->inbox()->isVisible());
        QCOMPARE(chat().state().target()->id, QString("a1"));
        QCOMPARE(chat().state().text(), QString());
    }

    // The Open Router menu action drops the current target, does not start listening and keeps the
    // draft, unlike a targeted open, which clears it.
    void theMenusTalkToHalyardItself()
    {
        bar().talkTo(otter());
        chat().state().setText("draft");
        m_app->perform(MenuAction::OpenRouter);
        QVERIFY(chat().isVisible());
        QVERIFY(!chat().state().target());
        QVERIFY(!chat().dictation().listening());
        QCOMPARE(chat().state().text(), QString("draft"));
    }

    // The hot keys' entry point toggles like the Talk pill and also closes the Inbox.
    void theHotKeysEntryPointToggles()
    {
        m_app->openInbox();
        m_app->toggleTalk(false);
        QVERIFY(chat().isVisible());
        QVERIFY(!m_app->inbox()->isVisible());
        m_app->toggleTalk(false);
        QVERIFY(!chat().isVisible());
    }

    // The Inbox and Talk take turns: opening the Inbox closes Talk and drops its target, and
    // opening an agent from the Inbox does not reopen Talk.
    void openingTheInboxClosesTalk()
    {
        bar().talkTo(otter());
        m_app->openInbox();
        QVERIFY(!chat().isVisible());
        QVERIFY(!chat().state().target());
        bar().onChat(false);
        m_app->openAgent("a1");
        QVERIFY(!chat().isVisible());
    }

    // The Shot pill closes the Inbox and goes through the same path as captureScreen.
    void theShotPillStartsPointAtIt()
    {
        m_app->openInbox();
        bar().onShot();
        QVERIFY(!m_app->inbox()->isVisible());
        // Offscreen there is no screen to grab: the permissions tracker says
        // so, and Talk opens with the line that tells how.
        QVERIFY(!chat().isCapturing());
        QVERIFY(chat().isVisible());
        QCOMPARE(m_model->chat().last().state, ChatEntry::State::Failed);
        QCOMPARE(m_model->chat().last().text, talk::screenUnavailable(permissionText(PermissionKind::screen).instruction));
    }
};

QTEST_MAIN(TestTalkTriggers)
#include "test_talk_triggers.moc"
