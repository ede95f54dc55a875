// What the delegate does for the user beyond launching: opening an agent,
// keeping the undo window in sight, and following the connector's home.

#include "FakeConnector.h"
#include "app/AppDelegate.h"
#include "conversation/InboxController.h"
#include "conversation/InboxUI.h"
#include "app/HomeWatcher.h"
#include "app/KeyPanel.h"
#include "app/PendingNotice.h"
#include "app/WindowBox.h"
#include "base/Clock.h"
#include "model/AppModel.h"
#include "setup/CommandRunner.h"
#include "setup/SetupView.h"
#include "setup/Updater.h"
#include "style/Themed.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace halyard;
using halyard::test::FakeConnector;

namespace {

MeshView meshWith(const QString& agentName)
{
    Agent a;
    a.id = "a1";
    a.machine = "m1";
    a.pane = "%1";
    a.kind = "claude";
    a.name = agentName;
    a.title = "Fix the login test";
    a.cwd = "/work/app";
    a.status = "working";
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

void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Written beside and renamed into place, as the connector and editors do.
void replaceFile(const QString& path, const QByteArray& data)
{
    writeFile(path + ".tmp", data);
    QVERIFY(::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData()) == 0);
}

enum class Edit { MakeHomeWithMesh, RenameSettings, EditSettingsInPlace, SameContent, Burst, OtherFile };

} // namespace

class TestAppActions : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    std::unique_ptr<QTemporaryDir> m_config;

    // File events arrive on the event loop; the settle timer starts with the first.
    void waitForFileEvents()
    {
        QTRY_VERIFY(m_clock->pendingTimers() > 0);
        QTest::qWait(50); // the rest of a burst
    }

private slots:
    void init()
    {
        // Each test gets an empty XDG_CONFIG_HOME, so anything the app saves there starts from
        // nothing and is deleted with the temporary directory.
        m_config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_config->path().toUtf8());
        m_clock = std::make_unique<FakeClock>();
        m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    }
    void cleanup()
    {
        // Torn down in reverse order: the ScopedClock was given a raw pointer to m_clock, so it
        // goes first, and the config directory goes last, after everything that could use it.
        m_scoped.reset();
        m_clock.reset();
        m_config.reset();
    }

    void openAgentShowsItInTheInbox()
    {
        FakeConnector conn;
        AppModel model;
        FakeCommandRunner runner;
        Updater updater;
        AppDelegate app(&model, &runner, &updater);
        app.launch(); // the Inbox is made at launch
        model.applyView(meshWith("Ada"));
        // openAgent must both show the Inbox and select a1 in its detail; the second half closes
        // the window and repeats this through perform, so reopening a closed Inbox is covered too.
        app.openAgent("a1");
        QVERIFY(app.inbox()->isVisible());
        QCOMPARE(app.inbox()->ui().detail(), std::optional<QString>("a1"));
        app.inbox()->close();
        app.perform(MenuAction::OpenAgent, "a1"); // the status menu's agent rows
        QVERIFY(app.inbox()->isVisible());
        QCOMPARE(app.inbox()->ui().detail(), std::optional<QString>("a1"));
    }

    void pendingNoticeShowsTheUndoWindow()
    {
        FakeConnector conn;
        AppModel model;
        // The panel is made only when needed: until something is pending, panel() is null.
        PendingNotice notice(model);
        model.applyView(meshWith("fix %1 in %2"));
        const Agent agent = *model.agent("a1");
        QVERIFY(!notice.panel());

        // closeAgent queues the kill instead of sending it, and the label uses the agent's name
        // verbatim, placeholders included.
        model.closeAgent(agent);
        QVERIFY(notice.panel() && notice.panel()->isVisible());
        auto* view = notice.panel()->findChild<PendingNoticeView*>();
        QVERIFY(view);
        QCOMPARE(view->findChild<QLabel*>()->accessibleName(), QString("Closing fix %1 in %2"));
        auto* undo = view->findChild<QPushButton*>();
        QVERIFY(undo);
        QCOMPARE(undo->accessibleName(), QString("Undo"));
        undo->click();
        QVERIFY(model.pending().isEmpty());
        QVERIFY(!notice.panel()->isVisible());
        // Advancing 3 s, more than the 2 s after which the second close runs below, plus a short
        // real wait for queued events, shows a cancelled close never reaches the connector.
        m_clock->advance(3);
        QTest::qWait(50);
        QCOMPARE(conn.count(), 0); // taken back: nothing sent

        model.closeAgent(agent);
        QVERIFY(notice.panel()->isVisible());
        // The end of the undo window hides the panel at once; the kill reaches the connector
        // through the event loop, hence QTRY_COMPARE.
        m_clock->advance(2);
        QVERIFY(!notice.panel()->isVisible()); // ran: gone with the window
        QTRY_COMPARE(conn.count(), 1);
        QCOMPARE(conn.at(0).body, (QJsonObject{{"action", "kill"}, {"agent", "a1"}}));
    }

    void pendingNoticeTextAndPlace()
    {
        // An empty list gives no text; with two pending items the last one's label is shown.
        QVERIFY(!pendingNoticeText({}));
        QList<Pending> two(2);
        two[0].label = "Closing otter";
        two[1].label = "Cleared";
        QCOMPARE(pendingNoticeText(two), std::optional<QString>("Cleared")); // the one Undo takes back
        // Worked: x = (1600 - 360) / 2 = 620 centres the frame; the area's bottom is 30 + 970 =
        // 1000, and 1000 - 46 - 930 leaves a 24 px gap below it.
        QCOMPARE(pendingNoticeFrame(QRect(0, 30, 1600, 970), QSize(360, 46)), QRect(620, 930, 360, 46));
    }

    void homeWatcher_data()
    {
        // For each row: the edit to make, then how many of each signal must fire once the settle
        // period has passed.
        QTest::addColumn<int>("edit");
        QTest::addColumn<int>("settings"); // settingsChanged signals
        QTest::addColumn<int>("mesh");     // meshChanged signals
        // The home does not exist when the watcher starts, and no settings file is ever written,
        // so only one mesh signal comes.
        QTest::newRow("home made later, with a mesh") << int(Edit::MakeHomeWithMesh) << 0 << 1;
        QTest::newRow("settings renamed into place") << int(Edit::RenameSettings) << 1 << 0;
        QTest::newRow("settings edited in place") << int(Edit::EditSettingsInPlace) << 1 << 0;
        // Rewriting identical content, even through a rename, must give no signal.
        QTest::newRow("same content written again") << int(Edit::SameContent) << 0 << 0;
        // Three settings writes and three mesh writes in a row must give one signal of each kind.
        QTest::newRow("a burst settles into one") << int(Edit::Burst) << 1 << 1;
        QTest::newRow("other files") << int(Edit::OtherFile) << 0 << 0;
    }
    void homeWatcher()
    {
        QFETCH(int, edit);
        QFETCH(int, settings);
        QFETCH(int, mesh);
        QTemporaryDir tmp;
        // The config directory under tmp does not exist yet either, so in the first row the
        // watcher starts on a path with a missing parent.
        const QString home = tmp.path() + "/config/cleat";
        const Edit e = Edit(edit);
        // Every other row starts from an existing home holding settings.json with this content,
        // which the edits then change or repeat.
        if (e != Edit::MakeHomeWithMesh) {
            QVERIFY(QDir().mkpath(home));
            writeFile(home + "/settings.json", R"({"local_addr": "127.0.0.1:7717"})");
        }
        HomeWatcher watcher(home);
        QSignalSpy settingsSpy(&watcher, &HomeWatcher::settingsChanged);
        QSignalSpy meshSpy(&watcher, &HomeWatcher::meshChanged);
        switch (e) {
        case Edit::MakeHomeWithMesh:
            QVERIFY(QDir().mkpath(home));
            // Waiting here lets the watcher see the new directory before mesh.json appears in it.
            waitForFileEvents();
            replaceFile(home + "/mesh.json", "{}");
            break;
        case Edit::RenameSettings:
            replaceFile(home + "/settings.json", R"({"local_addr": "127.0.0.1:7800"})");
            break;
        case Edit::EditSettingsInPlace:
            writeFile(home + "/settings.json", R"({"local_addr": "127.0.0.1:7801"})");
            break;
        case Edit::SameContent:
            replaceFile(home + "/settings.json", R"({"local_addr": "127.0.0.1:7717"})");
            break;
        case Edit::Burst:
            for (int i = 0; i < 3; ++i) {
                // Each pass writes a different port (7800, 7801, 7802) and a different mesh body,
                // so every write is a real change.
                replaceFile(home + "/settings.json", "{\"local_addr\": \"127.0.0.1:780" + QByteArray::number(i) + "\"}");
                replaceFile(home + "/mesh.json", "{\"n\": " + QByteArray::number(i) + "}");
            }
            break;
        case Edit::OtherFile:
            writeFile(home + "/notes.md", "hello");
            break;
        }
        waitForFileEvents();
        // No signal may come 0.01 s before kSettleSeconds; the last 0.01 s must bring them all,
        // which pins the delay to kSettleSeconds from the timer's start.
        m_clock->advance(HomeWatcher::kSettleSeconds - 0.01);
        QCOMPARE(settingsSpy.size() + meshSpy.size(), 0); // not before the burst settles
        m_clock->advance(0.01);
        QCOMPARE(settingsSpy.size(), settings);
        QCOMPARE(meshSpy.size(), mesh);
    }

    void delegateFollowsTheHome()
    {
        FakeConnector conn; // a home with settings and a token, no mesh yet
        const QString home = conn.home.path();
        AppModel model;
        FakeCommandRunner runner;
        Updater updater;
        AppDelegate app(&model, &runner, &updater);
        app.launch();
        // With no mesh.json yet, launch shows the setup window holding a SetupView.
        QVERIFY(app.setupWindow().isVisible());
        QVERIFY(qobject_cast<SetupView*>(app.setupWindow().content()));

        // A mesh.json appearing after launch must close setup once the watcher settles.
        replaceFile(home + "/mesh.json", "{\"relay\": \"http://127.0.0.1:7718\", \"mesh\": \"m\"}");
        waitForFileEvents();
        m_clock->advance(HomeWatcher::kSettleSeconds);
        QVERIFY(!app.setupWindow().isVisible());
        QVERIFY(runner.commands.isEmpty()); // CLEAT_HOME is set: no service is managed

        ConnectorClient* before = model.client();
        replaceFile(home + "/settings.json", R"({"local_addr": "127.0.0.1:4242"})");
        waitForFileEvents();
        m_clock->advance(HomeWatcher::kSettleSeconds);
        QCOMPARE(model.client()->base(), QUrl("http://127.0.0.1:4242"));
        QVERIFY(model.client() != before);
    }
};

QTEST_MAIN(TestAppActions)
#include "test_app_actions.moc"
