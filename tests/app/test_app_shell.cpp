/*
 * Tests the application shell: AppDelegate's launch, windows, status menu and notices, the
 * ServiceStarter command sequence, and the real cleat command runner. init gives every test its
 * own temporary HOME, XDG_CONFIG_HOME and CLEAT_HOME, with a connector home holding settings.json
 * and mesh.json, and installs a fake clock that the tests move with advance. FakeCommandRunner
 * records the commands asked for and answers from scripted results, and ScriptedUpdater makes an
 * install fail with a chosen message. Timed behaviour such as notices, the pairing delay and the
 * service status wait is checked just before and just after each delay.
 */
#include "app/AppDelegate.h"
#include "app/ServiceStarter.h"
#include "app/StatusItem.h"
#include "app/UserDefaults.h"
#include "app/WindowBox.h"
#include "base/Clock.h"
#include "model/AppModel.h"
#include "setup/CommandRunner.h"
#include "setup/SetupView.h"
#include "style/PillPushButton.h"
#include "setup/Updater.h"
#include "style/Themed.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// A connector home whose address answers nothing.
void writeHome(const QString& dir, bool mesh)
{
    // Whether mesh.json exists decides, in the tests below, whether the app offers setup or
    // settings; a failed QVERIFY here only leaves this helper, but the calling test is still
    // marked failed.
    QDir().mkpath(dir);
    QFile settings(dir + "/settings.json");
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(R"({"local_addr": "127.0.0.1:9"})");
    settings.close();
    if (mesh) {
        QFile m(dir + "/mesh.json");
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write("{}");
    }
}

// Each install goes straight from Installing to Failed with failWith and is counted, so a test can
// see when the delegate's deferred install runs and what an empty message does.
class ScriptedUpdater final : public Updater {
public:
    QString failWith;
    int installs = 0;
    void install() override
    {
        ++installs;
        setState(State::Installing);
        setState(State::Failed, failWith);
    }
};

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void updateNoticedOnceAcrossRestarts();
    void launchWithCleatHomeRunsNoServiceCommand_data();
    void launchWithCleatHomeRunsNoServiceCommand();
    void ensureServiceSequence_data();
    void ensureServiceSequence();
    void settingsWindowRebuiltOnShow();
    void openSettingsChoosesByMesh();
    void openSetupNotificationRebuildsWithPreset();
    void setupFinishedOpensPairingLater();
    void firstRunSetupEndsInSetupFinished();
    void installUpdateFailureBecomesNotice();
    void statusItemFollowsModel();
    void realRunnerStripsPrefixAndReportsMissingBinary();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    QString home() const { return m_dir->path() + "/cleat-home"; }
};

void TestAppShell::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // HOME, config and the connector home all point into m_dir, so no test reads or writes the
    // user's own files and each starts from a fresh state.
    qputenv("XDG_CONFIG_HOME", (m_dir->path() + "/config").toUtf8());
    qputenv("HOME", m_dir->path().toUtf8());
    qputenv("CLEAT_HOME", home().toUtf8());
    writeHome(home(), true);
    m_clock = std::make_unique<FakeClock>();
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
}

void TestAppShell::cleanup()
{
    // Reverse order of creation: the ScopedClock holds a pointer to m_clock, and the directory
    // goes last.
    m_scoped.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestAppShell::updateNoticedOnceAcrossRestarts()
{
    FakeCommandRunner runner;
    ScriptedUpdater updater;
    const QString text = "Halyard 1.2.0 is out. Update from the menu bar.";
    {
        AppModel model;
        AppDelegate app(&model, &runner, &updater);
        // The notice is still shown at 5.9 s and gone at 6.1 s; announcing the same version again
        // shows nothing, because it is remembered as noticed.
        app.releaseAvailable("1.2.0");
        QCOMPARE(model.confirmation(), std::optional<QString>(text));
        m_clock->advance(5.9);
        QVERIFY(model.confirmation().has_value());
        m_clock->advance(0.2);
        QVERIFY(!model.confirmation().has_value());
        app.releaseAvailable("1.2.0");
        QVERIFY(!model.confirmation().has_value());
    }
    // A second run of the application, reading the defaults file afresh.
    QCOMPARE(defaults::open()->value("updateNoticed").toString(), QString("1.2.0"));
    {
        AppModel model;
        AppDelegate app(&model, &runner, &updater);
        // A release noticed in an earlier run gives no notice at launch; a newer release announced
        // after launch does.
        updater.setAvailable(Updater::Release{"1.2.0"});
        app.launch();
        QVERIFY(!model.confirmation().has_value());
        updater.setAvailable(Updater::Release{"1.3.0"});
        QCOMPARE(model.confirmation(), std::optional<QString>("Halyard 1.3.0 is out. Update from the menu bar."));
    }
}

void TestAppShell::launchWithCleatHomeRunsNoServiceCommand_data()
{
    QTest::addColumn<bool>("mesh");
    QTest::newRow("mesh") << true;
    QTest::newRow("no mesh: setup instead") << false;
}

void TestAppShell::launchWithCleatHomeRunsNoServiceCommand()
{
    QFETCH(bool, mesh);
    // Without mesh.json, launch opens setup instead; in both rows no service command runs while
    // CLEAT_HOME is set, even after an explicit ensureService and 10 s of fake time.
    if (!mesh)
        QFile::remove(home() + "/mesh.json");
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    app.launch();
    app.ensureService(); // asked again explicitly: still nothing
    m_clock->advance(10);
    QCoreApplication::processEvents();
    QVERIFY(runner.commands.isEmpty());
    QCOMPARE(app.setupWindow().isVisible(), !mesh);
}

void TestAppShell::ensureServiceSequence_data()
{
    // Each row gives the repair result and output, what the status check answers, the commands
    // expected, and the restart count before the wait and in total.
    QTest::addColumn<bool>("repairOk");
    QTest::addColumn<QString>("repairOutput");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<int>("restartsBeforeWait");
    QTest::addColumn<int>("restarts");

    QTest::newRow("quiet repair, running") << true << "" << true << QStringList{"service repair"} << 0 << 0;
    QTest::newRow("repair printed, running") << true << "repaired the unit" << true << QStringList{"service repair"}
                                             << 1 << 1;
    QTest::newRow("quiet repair, not running")
        << true << "" << false << QStringList{"service repair", "service install"} << 1 << 1;
    QTest::newRow("repair failed, not running")
        << false << "no systemd" << false << QStringList{"service repair", "service install"} << 1 << 1;
    // Worked: a repair that prints output counts one restart at once; after 3 s the status says
    // not running, so service install runs (it always fails here) and a second restart follows, 2
    // in all. The quiet rows show the restart after install comes whether the repair succeeded or
    // not.
    QTest::newRow("repair printed, still not running")
        << true << "restarted" << false << QStringList{"service repair", "service install"} << 1 << 2;
}

void TestAppShell::ensureServiceSequence()
{
    QFETCH(bool, repairOk);
    QFETCH(QString, repairOutput);
    QFETCH(bool, running);
    QFETCH(QStringList, commands);
    QFETCH(int, restartsBeforeWait);
    QFETCH(int, restarts);

    // init set CLEAT_HOME; it is cleared here so the service commands are run.
    qunsetenv("CLEAT_HOME");
    FakeCommandRunner runner;
    runner.answers["service repair"] = {{repairOk, repairOutput}};
    runner.answers["service install"] = {{false, "could not install"}};
    int statusAsks = 0;
    int restartCount = 0;
    // The status question answers at once with the row's flag, and the restart action only counts
    // calls.
    ServiceStarter starter(
        runner,
        [&](std::function<void(bool)> done) {
            ++statusAsks;
            done(running);
        },
        [&] { ++restartCount; });
    QVERIFY(starter.start());

    // Only a successful repair that printed something makes the starter wait; worked: nothing is
    // asked at 2.9 s, and one question comes at 3.1 s.
    const bool waits = repairOk && !repairOutput.isEmpty();
    if (waits) {
        // The status question waits 3 s for the repaired service.
        QCOMPARE(statusAsks, 0);
        m_clock->advance(2.9);
        QCOMPARE(statusAsks, 0);
        QCOMPARE(restartCount, restartsBeforeWait);
        m_clock->advance(0.2);
    }
    QCOMPARE(statusAsks, 1);
    QStringList ran;
    for (const auto& c : runner.commands)
        ran << c.join(' ');
    QCOMPARE(ran, commands);
    QCOMPARE(restartCount, restarts);
    // When the sequence ends, the starter is idle and has left no timer on the fake clock.
    QVERIFY(!starter.isRunning());
    QCOMPARE(m_clock->pendingTimers(), 0);
}

void TestAppShell::settingsWindowRebuiltOnShow()
{
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    // Titles and sizes are fixed on the boxes before any window is shown.
    WindowBox& box = app.settingsWindow();
    QCOMPARE(box.title(), QString("Halyard Settings"));
    QCOMPARE(box.size(), QSize(500, 720));
    QCOMPARE(app.setupWindow().size(), QSize(560, 480));
    QCOMPARE(app.pairWindow().title(), QString("Take Halyard with you"));
    QCOMPARE(app.pairWindow().size(), QSize(560, 640));

    app.openSettings();
    QVERIFY(box.isVisible());
    QCOMPARE(box.window()->windowTitle(), QString("Halyard Settings"));
    QPointer<QWidget> first = box.content();
    QVERIFY(first);
    QWidget* window = box.window();

    // Closing the window deletes its content, which the QPointer sees as null; the next
    // openSettings builds fresh content in the same window.
    box.window()->close();
    QVERIFY(!first); // dropped on close
    QVERIFY(!box.content());

    app.openSettings();
    QVERIFY(box.content());
    QCOMPARE(box.window(), window); // the window itself is kept
    QVERIFY(box.window()->findChild<QLabel*>()); // placeholder content
}

void TestAppShell::openSettingsChoosesByMesh()
{
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    // mesh.json is removed after the delegate is made, so openSettings must check for it when
    // called; the entry third from the end of the status menu follows the same choice.
    QFile::remove(home() + "/mesh.json");
    app.openSettings();
    QVERIFY(app.setupWindow().isVisible());
    QVERIFY(!app.settingsWindow().isVisible());
    QCOMPARE(app.statusMenuEntries()[app.statusMenuEntries().size() - 3].text, QString("Set up…"));

    writeHome(home(), true);
    app.openSettings();
    QVERIFY(app.settingsWindow().isVisible());
    QCOMPARE(app.statusMenuEntries()[app.statusMenuEntries().size() - 3].text, QString("Settings…"));
}

void TestAppShell::openSetupNotificationRebuildsWithPreset()
{
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    app.launch();
    QVERIFY(!app.setupWindow().isVisible());
    const SetupPreset preset{SetupPreset::Mode::Join, true};
    // The request is delivered through the main loop, so the window is not open yet right after
    // posting.
    SetupRequests::shared().postOpenSetup(preset);
    QVERIFY(!app.setupWindow().isVisible()); // delivered on the main loop
    QTRY_VERIFY(app.setupWindow().isVisible());
    QCOMPARE(app.setupPreset(), preset);
    // Built from the preset: the join mode chosen, the replacing button text.
    auto* view = qobject_cast<SetupView*>(app.setupWindow().content());
    QVERIFY(view);
    QVERIFY(view->modeButton(SetupPreset::Mode::Join)->isChecked());
    QCOMPARE(view->button()->text(), QString("Switch"));
    QPointer<QWidget> before = app.setupWindow().content();
    // A second request while setup is open replaces its content with a view built from the new
    // preset: Local mode and "Set up".
    SetupRequests::shared().postOpenSetup(SetupPreset{});
    QTRY_VERIFY(!before);
    QVERIFY(app.setupWindow().content());
    QCOMPARE(app.setupPreset(), SetupPreset{});
    view = qobject_cast<SetupView*>(app.setupWindow().content());
    QVERIFY(view && view->modeButton(SetupPreset::Mode::Local)->isChecked());
    QCOMPARE(view->button()->text(), QString("Set up"));
}

void TestAppShell::setupFinishedOpensPairingLater()
{
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    // A request posted before launch still opens setup once the loop runs after launch.
    SetupRequests::shared().postOpenSetup(SetupPreset{SetupPreset::Mode::Relay, true});
    app.launch();
    QTRY_VERIFY(app.setupWindow().isVisible());
    // setupFinished hides setup, drops its content and resets the preset; pairing opens 1.5 s
    // later: not yet at 1.4 s, shown by 1.6 s.
    app.setupFinished();
    QVERIFY(!app.setupWindow().isVisible());
    QVERIFY(!app.setupWindow().content());
    QCOMPARE(app.setupPreset(), SetupPreset{});
    m_clock->advance(1.4);
    QVERIFY(!app.pairWindow().isVisible());
    m_clock->advance(0.2);
    QVERIFY(app.pairWindow().isVisible());
}

void TestAppShell::firstRunSetupEndsInSetupFinished()
{
    QFile::remove(home() + "/mesh.json");
    FakeCommandRunner runner;
    // Creating mesh.json when init runs makes the rest of setup find a mesh in the home.
    runner.onRun = [&](const QStringList& args) {
        if (args.first() == "init") {
            QFile mesh(home() + "/mesh.json");
            QVERIFY(mesh.open(QIODevice::WriteOnly));
        }
    };
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    // The connector it starts reaches the relay.
    QStringList reachedAs;
    // The relay check reports success at once and records the machine name it was given.
    app.reachRelay = [&](QObject*, const QString& machine, std::function<void(std::optional<QString>)> done) {
        reachedAs << machine;
        done(std::nullopt);
    };
    app.launch();
    QVERIFY(app.setupWindow().isVisible());
    auto* view = qobject_cast<SetupView*>(app.setupWindow().content());
    QVERIFY(view);
    view->button()->click();
    m_clock->advance(1.2); // the local relay's head start
    QStringList ran;
    for (const auto& c : runner.commands)
        ran << c.first() + " " + c.value(1);
    QCOMPARE(ran, (QStringList{"service install-relay", "init --relay", "share ", "service install"}));
    QCOMPARE(reachedAs.size(), 1);
    QVERIFY(!app.setupWindow().isVisible());
    // 1.2 + 1.5 = 2.7 s after the click, past the pairing delay measured from setupFinished.
    m_clock->advance(1.5);
    QVERIFY(app.pairWindow().isVisible());
}

void TestAppShell::installUpdateFailureBecomesNotice()
{
    FakeCommandRunner runner;
    ScriptedUpdater updater;
    updater.failWith = "The download was cut off.";
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    app.installUpdate();
    QCOMPARE(model.confirmation(), std::optional<QString>("Updating Halyard…"));
    QCOMPARE(updater.installs, 0); // runs on the next turn of the main loop
    QTRY_COMPARE(updater.installs, 1);
    // A zero advance runs what was due at once: the failure message replaces the "Updating" line
    // with a notice.
    m_clock->advance(0);
    QVERIFY(!model.confirmation().has_value());
    QCOMPARE(model.notice(), std::optional<QString>("The download was cut off."));

    // Without a message the "Updating" line simply runs its 60 s.
    updater.failWith.clear();
    app.installUpdate();
    QTRY_COMPARE(updater.installs, 2);
    // Worked: the line is still shown at 59 s and gone by 60.1 s.
    m_clock->advance(59);
    QCOMPARE(model.confirmation(), std::optional<QString>("Updating Halyard…"));
    m_clock->advance(1.1);
    QVERIFY(!model.confirmation().has_value());
}

void TestAppShell::statusItemFollowsModel()
{
    FakeCommandRunner runner;
    Updater updater;
    AppModel model;
    AppDelegate app(&model, &runner, &updater);
    app.launch();
    QFile f(QStringLiteral(HALYARD_FIXTURES) + "/mesh_small.json");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const auto view = decodeMeshViewQt(f.readAll());
    QVERIFY(view);
    model.applyLink(LinkState::Online);
    model.applyView(*view);
    // A question and finished work: the tray counts both, as the menu does.
    QCOMPARE(model.waitingCount(), 2);
    QCOMPARE(app.statusItem()->count(), 2);
    // The tray title is a space followed by the waiting count.
    QCOMPARE(app.statusItem()->title(), QString(" 2"));
    QCOMPARE(app.statusItem()->status(), model.overallStatus());
    QCOMPARE(app.statusItem()->tray()->toolTip(), QString("Halyard · 2 waiting for you"));

    // The menu lists the snapshot's agents in the model's order.
    QMenu menu;
    app.rebuildStatusMenu(&menu);
    QVERIFY2(menu.actions().first()->text().endsWith(" · 2 waiting"), qPrintable(menu.actions().first()->text()));
    QStringList agentTexts;
    for (const Agent& a : model.agents())
        agentTexts << a.name + "  —  " + a.title;
    QStringList shown;
    // Agent rows are the actions that carry an icon; their texts must match "name  —  title" in
    // model.agents() order.
    for (QAction* a : menu.actions())
        if (!a->icon().isNull())
            shown << a->text();
    QCOMPARE(shown, agentTexts);
}

void TestAppShell::realRunnerStripsPrefixAndReportsMissingBinary()
{
    // A runner for a path that does not exist calls back before run returns, with failure and a
    // fixed message.
    CleatCommandRunner missing(m_dir->path() + "/no-such-cleat");
    bool ok = true;
    QString output;
    bool called = false;
    missing.run({"status"}, [&](bool o, QString out) {
        ok = o;
        output = out;
        called = true;
    });
    QVERIFY(called);
    QVERIFY(!ok);
    QCOMPARE(output, QString("The cleat binary is missing from the app."));

    // The built binary, given an unknown command, answers through the event loop (up to 20 s
    // allowed), and its error text must come back with the "cleat: " prefix removed.
    CleatCommandRunner real(QStringLiteral(HALYARD_CLEAT_BIN));
    called = false;
    real.run({"no-such-command"}, [&](bool o, QString out) {
        ok = o;
        output = out;
        called = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(called, 20000);
    QVERIFY(!ok);
    QVERIFY(!output.isEmpty());
    QVERIFY2(!output.contains("cleat: "), qPrintable(output));

    // The prefix and the trailing newline are both stripped.
    QCOMPARE(commandFailureMessage("cleat: no mesh here\n"), QString("no mesh here"));
}

QTEST_MAIN(TestAppShell)
#include "test_app_shell.moc"
