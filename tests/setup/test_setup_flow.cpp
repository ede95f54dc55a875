// The setup run against a scripted connector: every mode's commands in
// order, the environment of `init`, the rollback that returns the previous
// mesh, the backup folder, checks of typed input, the relay-switch texts, the
// view's button rules, and a connector that hangs.

#include "E2eSupport.h"
#include "SigningKey.h"
#include "base/Clock.h"
#include "setup/CommandRunner.h"
#include "setup/MeshBackup.h"
#include "connector/Records.h"
#include "setup/RelayReach.h"
#include "setup/RelaySwitch.h"
#include "setup/SetupFlow.h"
#include "setup/SetupText.h"
#include "setup/SetupView.h"
#include "setup/Signing.h"
#include "style/PillPushButton.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace halyard;
using Mode = SetupPreset::Mode;

namespace {

// Returns an empty array when the file can't be opened, so a missing file reads the same as an
// empty one; tests that need to tell them apart check QFile::exists instead.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Unlike the updater test's helper, this one makes no parent folders, so callers create them
// first. A failed QVERIFY here only returns from this helper; the test records the failure and
// goes on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Flattens each argument list with single spaces so whole command lines compare against the
// table's strings. An argument with its own spaces stays visible: the arguments --name and " box "
// join to "--name  box " with a doubled space.
QStringList joined(const QList<QStringList>& commands)
{
    QStringList out;
    for (const auto& c : commands)
        out << c.join(' ');
    return out;
}

// Lists only directories whose names start with previous-mesh-, the prefix the backup module gives
// its folders (see backupFolderNameAndMode).
QStringList backupFolders(const QString& home)
{
    return QDir(home).entryList({"previous-mesh-*"}, QDir::Dirs);
}

} // namespace

class TestSetupFlow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void runs_data();
    void runs();
    void backupFolderNameAndMode();
    void backupThatFailsPutsBackWhatMoved();
    void badInputRunsNothing_data();
    void badInputRunsNothing();
    void buttonRules_data();
    void buttonRules();
    void viewFollowsTheFlow();
    void relaySwitchTexts();
    void hangingConnectorRollsBack();
    void reachJudge_data();
    void reachJudge();
    void unreachableRelayIsUndoneWithTheRealConnector();

private:
    // A fresh temporary folder for each test function and each data row; the home folder the flow
    // works on lives inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Fake time that the flow's timers follow while m_scoped is alive; tests move it forward with
    // advance().
    std::unique_ptr<FakeClock> m_clock;
    // Installs m_clock as the current clock for as long as it exists, so it has to go before
    // m_clock does.
    std::unique_ptr<ScopedClock> m_scoped;
    // Created by init(); the mesh, the roster and the backup folders all land here.
    QString home() const { return m_dir->path() + "/home"; }
};

// Runs before every test function and before every data row, so each row starts with an empty home
// and a new fake clock.
void TestSetupFlow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QDir().mkpath(home());
    m_clock = std::make_unique<FakeClock>();
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
}

// Tears down in the reverse order of init: the scope before the clock it refers to, then the
// folder.
void TestSetupFlow::cleanup()
{
    m_scoped.reset();
    m_clock.reset();
    m_dir.reset();
}

// Each row is one submit. It gives the typed fields and the single command line the fake runner
// fails. It then states what must follow: the exact command sequence, the token variable init
// receives, the error text, which mesh remains, and what the reach check reports.
void TestSetupFlow::runs_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("meshBefore");   // an old mesh is in the home
    QTest::addColumn<bool>("hadRelay");     // the relay service was installed
    QTest::addColumn<QStringList>("fields"); // relay, token, code, name
    QTest::addColumn<QString>("failing");   // the command line that fails, or empty
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("token");     // CLEAT_TOKEN given to init, "-" for none
    QTest::addColumn<QString>("error");     // empty: onDone was called
    QTest::addColumn<QString>("meshAfter"); // "old", "new" or "none"
    QTest::addColumn<QString>("unreached"); // why the connector didn't reach the relay; empty: it did

    // Modes travel as int because the table column is declared int.
    const int local = int(Mode::Local), relay = int(Mode::Relay), join = int(Mode::Join);
    // The local relay's address that init gets in Local mode; initRelay carries the typed relay
    // address instead.
    const QString initLocal = "init --relay http://127.0.0.1:7718 --name box";
    const QString initRelay = "init --relay https://relay.example.net --name box";

    // First setup in Local mode: the relay service comes first, then init against it, then share,
    // then the connector service.
    QTest::newRow("local, first setup")
        << local << false << false << QStringList{"", "", "", "box"} << ""
        << QStringList{"service install-relay", initLocal, "share", "service install"} << "-" << "" << "new" << "";
    // A failing share still ends with done called and no error shown; the mesh is the new one.
    QTest::newRow("local, share fails: done anyway")
        << local << false << false << QStringList{"", "", "", "box"} << "share"
        << QStringList{"service install-relay", initLocal, "share", "service install"} << "-" << "" << "new" << "";
    QTest::newRow("relay without a token")
        << relay << false << false << QStringList{"https://relay.example.net", "", "", "box"} << ""
        << QStringList{initRelay, "service install"} << "-" << "" << "new" << "";
    // The relay address is trimmed before it reaches init, but the token is handed over unchanged:
    // two spaces typed, two spaces in init's environment.
    QTest::newRow("relay, token of spaces passed as is, address trimmed")
        << relay << false << false << QStringList{" \thttps://relay.example.net  ", "  ", "", "box"} << ""
        << QStringList{initRelay, "service install"} << "  " << "" << "new" << "";
    QTest::newRow("name passed as typed")
        << relay << false << false << QStringList{"https://relay.example.net", "", "", " Maya's \"box\" "} << ""
        << QStringList{"init --relay https://relay.example.net --name  Maya's \"box\" ", "service install"} << "-" << ""
        << "new" << "";
    // The pairing code is trimmed, so "abcd-efgh\n" reaches join as abcd-efgh.
    QTest::newRow("join, code with a trailing newline")
        << join << false << false << QStringList{"", "", "abcd-efgh\n", "box"} << ""
        << QStringList{"join abcd-efgh --name box", "service install"} << "-" << "" << "new" << "";
    // With no earlier mesh, a failing join runs nothing after it and leaves no mesh or roster
    // behind.
    QTest::newRow("join with a bad code: nothing to roll back")
        << join << false << false << QStringList{"", "", "abcd", "box"} << "join abcd --name box"
        << QStringList{"join abcd --name box"} << "-" << "the scripted connector refused" << "none" << "";
    // Replacing a mesh whose relay service is installed: the old connector is stopped first, and
    // the relay is uninstalled only after the new init has succeeded, before the new service is
    // installed.
    QTest::newRow("local to relay: relay removed at the end")
        << relay << true << true << QStringList{"https://relay.example.net", "", "", "box"} << ""
        << QStringList{"service uninstall", initRelay, "service uninstall-relay", "service install"} << "-" << ""
        << "new" << "";
    // Local mode runs install-relay even when hadRelay says the relay is already installed.
    QTest::newRow("to local with the relay already there")
        << local << true << true << QStringList{"", "", "", "box"} << ""
        << QStringList{"service uninstall", "service install-relay", initLocal, "share", "service install"} << "-" << ""
        << "new" << "";
    // init fails after the backup: the old service is reinstalled and the backup restored, so the
    // old mesh and roster return and no backup folder remains.
    QTest::newRow("replacing, init fails: old mesh back")
        << relay << true << false << QStringList{"https://relay.example.net", "", "", "box"} << initRelay
        << QStringList{"service uninstall", initRelay, "service install"} << "-" << "the scripted connector refused"
        << "old" << "";
    // hadRelay is false here, so the relay this run installed is uninstalled again before the old
    // service comes back.
    QTest::newRow("replacing with local, init fails: this run's relay removed")
        << local << true << false << QStringList{"", "", "", "box"} << initLocal
        << QStringList{"service uninstall", "service install-relay", initLocal, "service uninstall-relay",
                       "service install"}
        << "-" << "the scripted connector refused" << "old" << "";
    // When install-relay fails, init never runs; only the old service is reinstalled.
    QTest::newRow("replacing, the relay won't start: old mesh back")
        << local << true << false << QStringList{"", "", "", "box"} << "service install-relay"
        << QStringList{"service uninstall", "service install-relay", "service install"} << "-"
        << "the scripted connector refused" << "old" << "";
    // Once the new mesh exists, a failing service install is reported but the old mesh is not
    // restored; the backup folder stays.
    QTest::newRow("new mesh made, service install fails: no rollback")
        << relay << true << false << QStringList{"https://relay.example.net", "", "", "box"} << "service install"
        << QStringList{"service uninstall", initRelay, "service install"} << "-" << "the scripted connector refused"
        << "new" << "";
    // A failing uninstall of the old service neither stops the run nor sets an error.
    QTest::newRow("stopping the old connection fails: ignored")
        << relay << true << false << QStringList{"https://relay.example.net", "", "", "box"} << "service uninstall"
        << QStringList{"service uninstall", initRelay, "service install"} << "-" << "" << "new" << "";
    // The reason the reach callback hands back; the error shown is this reason plus a sentence on
    // what the flow did about it.
    const QString unanswered = "The relay at https://relay.example.net doesn't answer.";
    // A relay the new connector can't reach undoes the run: the service just installed is
    // uninstalled and the new mesh removed. With no old mesh, nothing is restored.
    QTest::newRow("relay nothing answers: the new mesh and its connector go")
        << relay << false << false << QStringList{"https://relay.example.net", "", "", "box"} << ""
        << QStringList{initRelay, "service install", "service uninstall"} << "-"
        << unanswered + " Nothing was set up." << "none" << unanswered;
    // In Local mode the relay installed by this run is uninstalled after the connector service, so
    // nothing from the run is left.
    QTest::newRow("local, the relay never reached: the relay this run made goes too")
        << local << false << false << QStringList{"", "", "", "box"} << ""
        << QStringList{"service install-relay", initLocal, "share", "service install", "service uninstall",
                       "service uninstall-relay"}
        << "-" << unanswered + " Nothing was set up." << "none" << unanswered;
    // The old mesh had a relay: the new service goes, then the relay and old service are
    // reinstalled and the backup restored, hence "The previous connection is back."
    QTest::newRow("local to an unreachable relay: the old mesh and its relay come back")
        << relay << true << true << QStringList{"https://relay.example.net", "", "", "box"} << ""
        << QStringList{"service uninstall", initRelay, "service uninstall-relay", "service install", "service uninstall",
                       "service install-relay", "service install"}
        << "-" << unanswered + " The previous connection is back." << "old" << unanswered;
}

void TestSetupFlow::runs()
{
    QFETCH(int, mode);
    QFETCH(bool, meshBefore);
    QFETCH(bool, hadRelay);
    QFETCH(QStringList, fields);
    QFETCH(QString, failing);
    QFETCH(QStringList, commands);
    QFETCH(QString, token);
    QFETCH(QString, error);
    QFETCH(QString, meshAfter);
    QFETCH(QString, unreached);

    // The old mesh is plain text, not JSON; only the new mesh written by init or join has the
    // machine field that the reach check is asked about.
    if (meshBefore) {
        writeFile(home() + "/mesh.json", "old mesh");
        writeFile(home() + "/roster.json", "old roster");
    }
    // Follows the relay service as the scripted commands change it; the environment's relay query
    // reads it.
    bool relayInstalled = hadRelay;
    FakeCommandRunner runner;
    // Each run of the failing line answers with failure and this message, which is the error text
    // the failing rows expect.
    runner.answers[failing] = {{false, "the scripted connector refused"}};
    // What the real commands do to the home and the relay.
    runner.onRun = [&](const QStringList& args) {
        const QString line = args.join(' ');
        if (line == failing)
            return;
        // Both files are overwritten, so the checks at the end can tell the new mesh from the old
        // one.
        if (args.first() == "init" || args.first() == "join") {
            writeFile(home() + "/roster.json", "new roster");
            writeFile(home() + "/mesh.json", R"({"machine": "m-new"})");
        }
        if (line == "service install-relay")
            relayInstalled = true;
        if (line == "service uninstall-relay")
            relayInstalled = false;
    };

    int done = 0;
    QStringList reachedFor;
    SetupFlow::Environment env{&runner, home(), [&] { return relayInstalled; }};
    // Records which machine the flow asks about and answers at once: no reason means the relay was
    // reached, a reason means the connector never got through.
    env.reachRelay = [&](QObject*, const QString& machine, SetupFlow::Environment::ReachDone done) {
        reachedFor << machine;
        done(unreached.isEmpty() ? std::nullopt : std::optional(unreached));
    };
    // The preset's second value says a mesh already exists; each row sets it to match the files
    // written above.
    SetupFlow flow(SetupPreset{Mode(mode), meshBefore}, env, [&] { ++done; });
    flow.setRelay(fields[0]);
    flow.setToken(fields[1]);
    flow.setCode(fields[2]);
    flow.setName(fields[3]);
    flow.submit();
    // Right after submit the flow is still busy, already failed, or already done.
    QVERIFY(flow.busy() || !error.isEmpty() || done);
    // Local mode waits on the clock after install-relay unless that command failed. With an old
    // mesh, service uninstall ran first, so two commands; otherwise one. At 1.1 s nothing more has
    // run; 0.2 s later (1.3 s in all) init and the rest follow.
    if (Mode(mode) == Mode::Local && failing != "service install-relay") {
        // The relay gets 1.2 s before the mesh is made.
        QCOMPARE(runner.commands.size(), meshBefore ? 2 : 1);
        m_clock->advance(1.1);
        QCOMPARE(runner.commands.size(), meshBefore ? 2 : 1);
        m_clock->advance(0.2);
    }

    QCOMPARE(joined(runner.commands), commands);
    QVERIFY(!flow.busy());
    // done is called exactly once when no error is shown, and not at all otherwise.
    QCOMPARE(done, error.isEmpty() ? 1 : 0);
    QCOMPARE(flow.error().value_or(QString()), error);
    // Asked once the connector ran, about this computer in the new mesh.
    QCOMPARE(reachedFor, error.isEmpty() || !unreached.isEmpty() ? QStringList{"m-new"} : QStringList{});
    // Only init may get an environment; a "-" token means the variable must be absent, not present
    // and empty.
    for (int i = 0; i < runner.commands.size(); ++i) {
        if (runner.commands[i].first() != "init")
            QVERIFY(runner.environments[i].isEmpty());
        else if (token == "-")
            QVERIFY(!runner.environments[i].contains("CLEAT_TOKEN"));
        else
            QCOMPARE(runner.environments[i].value("CLEAT_TOKEN"), token);
    }

    const QByteArray mesh = readAll(home() + "/mesh.json");
    const QByteArray roster = readAll(home() + "/roster.json");
    // The old mesh and roster are back byte for byte.
    if (meshAfter == "old") {
        QCOMPARE(mesh, QByteArray("old mesh"));
        QCOMPARE(roster, QByteArray("old roster"));
        QVERIFY(backupFolders(home()).isEmpty()); // emptied by the restore, then removed
    } else if (meshAfter == "new") {
        QCOMPARE(mesh, QByteArray(R"({"machine": "m-new"})"));
        QCOMPARE(backupFolders(home()).size(), meshBefore ? 1 : 0); // kept in place
    } else {
        QVERIFY(!QFile::exists(home() + "/mesh.json"));
        QVERIFY(!QFile::exists(home() + "/roster.json"));
    }
}

void TestSetupFlow::backupFolderNameAndMode()
{
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 4));
    // Each field is zero-padded, so the time 9:05:04 becomes 090504 after the date part.
    QCOMPARE(meshbackup::folderName(at), QString("previous-mesh-20260307-090504"));

    writeFile(home() + "/mesh.json", "m");
    writeFile(home() + "/roster.json", "r");
    writeFile(home() + "/settings.json", "s");
    QString error;
    // backUp moves the mesh and roster into a new folder named from the time and returns its path;
    // on failure it returns nothing and fills error.
    const auto folder = meshbackup::backUp(home(), at, &error);
    QVERIFY2(folder, qPrintable(error));
    QCOMPARE(*folder, home() + "/previous-mesh-20260307-090504");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(*folder).constData(), &st), 0);
    // Only the permission bits are compared: the owner may read, write and enter the folder; group
    // and others get nothing.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // Only the two mesh files moved; settings.json is not copied into the backup.
    QCOMPARE(QDir(*folder).entryList(QDir::Files), (QStringList{"mesh.json", "roster.json"}));
    QVERIFY(QFile::exists(home() + "/settings.json")); // settings stay

    // A restore leaves a file the home already has where it is.
    writeFile(home() + "/roster.json", "newer");
    // restore moves back only the files the home lacks; a file already in the home stays in the
    // backup folder, which is why roster.json is still listed there.
    meshbackup::restore(home(), *folder);
    QCOMPARE(readAll(home() + "/mesh.json"), QByteArray("m"));
    QCOMPARE(readAll(home() + "/roster.json"), QByteArray("newer"));
    QCOMPARE(QDir(*folder).entryList(QDir::Files), QStringList{"roster.json"});
}

void TestSetupFlow::backupThatFailsPutsBackWhatMoved()
{
    // roster.json is a folder that can't move into a folder holding one.
    writeFile(home() + "/mesh.json", "m");
    // roster.json is made a non-empty directory here.
    QDir().mkpath(home() + "/roster.json/x");
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 4));
    // The backup folder already exists, with its own non-empty roster.json directory. rename()
    // can't replace a non-empty directory, so moving roster.json fails.
    QDir().mkpath(home() + "/" + meshbackup::folderName(at) + "/roster.json/y");
    QString error;
    QVERIFY(!meshbackup::backUp(home(), at, &error));
    // The message names the file that couldn't move.
    QVERIFY(error.startsWith("Couldn't move roster.json into "));
    // Whatever moved before the failure, mesh.json here, is back in the home.
    QCOMPARE(readAll(home() + "/mesh.json"), QByteArray("m"));
}

void TestSetupFlow::badInputRunsNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // empty: accepted

    const int relay = int(Mode::Relay), join = int(Mode::Join), local = int(Mode::Local);
    QTest::newRow("script address") << relay << "javascript:alert(1)" << "" << "box"
                                    << "Enter the relay's address starting with https:// or http://, like "
                                       "https://relay.tail1234.ts.net.";
    // A 10240-character host fails on length alone; the scheme is valid.
    QTest::newRow("10 KB address") << relay << "https://" + QString(10240, 'a') + ".net" << "" << "box"
                                   << "That relay address is too long; paste just the address, like "
                                      "https://relay.tail1234.ts.net.";
    QTest::newRow("address with spaces") << relay << "https://relay example.net" << "" << "box"
                                         << "A relay address has no spaces or line breaks in it.";
    // A user name and password in the address are refused, with a pointer to the token field.
    QTest::newRow("address with a password") << relay << "https://me:pw@relay.example.net" << "" << "box"
                                             << "Leave the user name and password out of the relay address; put a "
                                                "token in the registration token field.";
    // A line break in the name is refused.
    QTest::newRow("name with a newline") << local << "" << "" << "box\nrm -rf ~"
                                         << "The name of this computer must fit on one line.";
    // The name limit is 64 characters, so 300 fails.
    QTest::newRow("name of 300 characters") << local << "" << "" << QString(300, 'n')
                                            << "Keep the name of this computer to 64 characters or fewer.";
    // Quotes and shell characters in the name pass the check.
    QTest::newRow("name with quotes is fine") << local << "" << "" << "Maya's \"box\"; echo" << "";
    // An empty name passes inputProblem too.
    QTest::newRow("empty name is fine") << local << "" << "" << "" << "";
    // A 10240-character pairing code fails on length.
    QTest::newRow("code of 10 KB") << join << "" << QString(10240, 'c') << "box"
                                   << "That pairing code is too long; copy just the code from “Take Halyard with you” on your other computer.";
}

void TestSetupFlow::badInputRunsNothing()
{
    QFETCH(int, mode);
    QFETCH(QString, relay);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(QString, error);
    // inputProblem is the check on its own; the rest of the row shows submit refuses the same
    // input before running anything.
    QCOMPARE(setup::inputProblem(Mode(mode), relay, code, name).value_or(QString()), error);
    if (error.isEmpty())
        return;

    writeFile(home() + "/mesh.json", "old mesh");
    FakeCommandRunner runner;
    // A mesh exists and the relay is reported installed, so any command the flow started would
    // show up in runner.commands.
    SetupFlow flow(SetupPreset{Mode(mode), true}, {&runner, home(), [] { return true; }}, [] {});
    flow.setRelay(relay);
    flow.setCode(code);
    flow.setName(name);
    flow.submit();
    QVERIFY(runner.commands.isEmpty());
    QCOMPARE(flow.error().value_or(QString()), error);
    QVERIFY(!flow.busy());
    // The old mesh is untouched, so no backup was made either.
    QCOMPARE(readAll(home() + "/mesh.json"), QByteArray("old mesh"));
}

void TestSetupFlow::buttonRules_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("local") << int(Mode::Local) << "" << "" << false << true;
    QTest::newRow("local while busy") << int(Mode::Local) << "" << "" << true << false;
    // Spaces and tabs alone count as a blank address.
    QTest::newRow("relay, blank address") << int(Mode::Relay) << " \t " << "" << false << false;
    QTest::newRow("relay with an address") << int(Mode::Relay) << "https://r.example.net" << "" << false << true;
    // A lone newline is not counted as blank, so the button is enabled.
    QTest::newRow("relay, a newline is not blank") << int(Mode::Relay) << "\n" << "" << false << true;
    // A tab-only code counts as blank in Join mode.
    QTest::newRow("join, blank code") << int(Mode::Join) << "" << "\t" << false << false;
    QTest::newRow("join with a code") << int(Mode::Join) << "" << "abcd" << false << true;
}

void TestSetupFlow::buttonRules()
{
    QFETCH(int, mode);
    QFETCH(QString, relay);
    QFETCH(QString, code);
    QFETCH(bool, busy);
    QFETCH(bool, enabled);
    // canSubmit is a pure function of mode, the two fields and busy; the name plays no part.
    QCOMPARE(setup::canSubmit(Mode(mode), relay, code, busy), enabled);
}

void TestSetupFlow::viewFollowsTheFlow()
{
    FakeCommandRunner runner;
    // deferred leaves commands unanswered, so after the first command the flow stays busy for the
    // checks below.
    runner.deferred = true;
    // A mesh is already present, and the button reads Switch.
    SetupFlow flow(SetupPreset{Mode::Relay, true}, {&runner, home(), [] { return false; }}, [] {});
    SetupView view(flow);
    QCOMPARE(view.button()->text(), QString("Switch"));
    QVERIFY(view.findChild<QLabel*>(QString(), Qt::FindChildrenRecursively));
    QVERIFY(!view.button()->isEnabled()); // relay mode without an address
    QVERIFY(view.modeButton(Mode::Relay)->isChecked());

    // The first line edit is the relay field; the same field later gets the Return key.
    auto* field = view.findChildren<QLineEdit*>().value(0);
    QVERIFY(field);
    QCOMPARE(field->accessibleName(), QString("Relay URL"));
    QTest::keyClicks(field, "https://relay.example.net");
    // Typing goes straight into the flow; no separate apply step.
    QCOMPARE(flow.relay(), QString("https://relay.example.net"));
    QVERIFY(view.button()->isEnabled());

    // A click on a mode changes the flow; Enter presses the button.
    view.modeButton(Mode::Join)->click();
    QCOMPARE(flow.mode(), Mode::Join);
    QVERIFY(!view.button()->isEnabled());
    view.modeButton(Mode::Local)->click();
    // Return submits the flow. In Local mode the first step starts the local relay, and that
    // single command stays pending.
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(flow.busy());
    QCOMPARE(flow.step(), QString("Starting a local relay…"));
    QVERIFY(!view.button()->isEnabled());
    // The mode buttons are disabled while busy as well.
    QVERIFY(!view.modeButton(Mode::Relay)->isEnabled());
    // A second press while busy starts nothing.
    flow.submit();
    // Still one command: the second submit added nothing.
    QCOMPARE(runner.commands.size(), 1);
}

void TestSetupFlow::relaySwitchTexts()
{
    const auto local = RelaySwitch::forMode(Mode::Local);
    QCOMPARE(local.title, QString("Switch to Just this computer?"));
    QCOMPARE(local.text, QString("This computer will run its own relay and create a new connection on it. Your phone "
                                 "and other computers must be paired again afterwards; your settings and integrations on this "
                                 "computer stay as they are."));
    const auto relay = RelaySwitch::forMode(Mode::Relay);
    QCOMPARE(relay.title, QString("Switch to your own relay?"));
    // Only the opening of the relay text is compared.
    QVERIFY(relay.text.startsWith("This creates a new connection on a relay you run. Your phone"));

    // QTRY_COMPARE below runs the event loop, so a queued signal still reaches the spy.
    QSignalSpy posted(&SetupRequests::shared(), &SetupRequests::openSetup);
    // Declining posts nothing; only the accepted Local answer reaches openSetup, with a preset
    // that marks a mesh as present.
    RelaySwitch::answer(Mode::Relay, false);
    RelaySwitch::answer(Mode::Local, true);
    QTRY_COMPARE(posted.size(), 1);
    QCOMPARE(posted.first().first().value<SetupPreset>(), (SetupPreset{Mode::Local, true}));
}

void TestSetupFlow::hangingConnectorRollsBack()
{
    // A connector whose init writes half a mesh and then hangs; its service
    // commands finish at once.
    halyard::test::SigningKey key;
    // The script sits beside home, not inside it, so the backup and restore never touch it.
    const QString program = m_dir->path() + "/hanging-cleat";
    const QByteArray h = home().toUtf8();
    // The script is written with key, whose public half is given to the runner's Signing. init
    // writes "half" into the home's roster and then sleeps; every other subcommand exits 0 at
    // once.
    QVERIFY(key.writeProgram(program, "case \"$1\" in\n"
                                      "  init) echo half > '" + h + "/roster.json'; exec sleep 60 ;;\n"
                                      "  *) exit 0 ;;\n"
                                      "esac"));
    Signing signing(key.publicKey());
    CleatCommandRunner runner(program, &signing);
    writeFile(home() + "/mesh.json", "old mesh");
    writeFile(home() + "/roster.json", "old roster");

    // Relay mode over an existing mesh: the old service is uninstalled, then init starts and
    // hangs.
    SetupFlow flow(SetupPreset{Mode::Relay, true}, {&runner, home(), [] { return false; }}, [] {});
    flow.setRelay("https://relay.example.net");
    flow.submit();
    // Waits on real time for the half-written roster, which shows init is running after the backup
    // moved the old roster away.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(home() + "/roster.json"), QByteArray("half\n"), 20000);
    QCOMPARE(flow.step(), QString("Creating your mesh…"));
    // Only the fake clock decides the limit: one second past kDefaultLimitSeconds stops init, and
    // the error names the limit in seconds.
    m_clock->advance(CleatCommandRunner::kDefaultLimitSeconds + 1);
    QTRY_VERIFY_WITH_TIMEOUT(!flow.busy(), 20000);
    QCOMPARE(flow.error().value_or(QString()),
             QString("The connector didn't finish \"init\" within 90 seconds, so Halyard stopped it."));
    // The half roster has been replaced by the restored one, and the backup folder is gone.
    QCOMPARE(readAll(home() + "/mesh.json"), QByteArray("old mesh"));
    QCOMPARE(readAll(home() + "/roster.json"), QByteArray("old roster"));
    QVERIFY(backupFolders(home()).isEmpty());
}

void TestSetupFlow::reachJudge_data()
{
    // Snapshots as "me|connected|relay_error" ("-": no error), in order.
    QTest::addColumn<QStringList>("views");
    QTest::addColumn<int>("verdict"); // after the last one
    QTest::addColumn<QString>("reason");
    using V = setup::ReachJudge::Verdict;
    const QString connecting = "Connecting to the relay…";
    // A connected snapshot for m1 gives Reached.
    QTest::newRow("connected") << QStringList{"m1|0|" + connecting, "m1|1|-"} << int(V::Reached) << "";
    // Still connecting after the last snapshot gives Waiting, and the reason names a 20-second
    // limit.
    QTest::newRow("still connecting") << QStringList{"m1|0|" + connecting, "m1|0|" + connecting} << int(V::Waiting)
                                      << "The connector didn't reach the relay within 20 seconds.";
    // A relay error that follows "Connecting" gives Failed; the reason drops the "; trying again."
    // tail and ends with a full stop.
    QTest::newRow("then it says why")
        << QStringList{"m1|0|" + connecting, "m1|0|The relay at http://127.0.0.1:1 doesn't answer; trying again."}
        << int(V::Failed) << "The relay at http://127.0.0.1:1 doesn't answer.";
    // Here the text after the semicolon is kept as it stands.
    QTest::newRow("a refused login")
        << QStringList{"m1|0|" + connecting, "m1|0|The relay refused this machine's login; pair it again."}
        << int(V::Failed) << "The relay refused this machine's login; pair it again.";
    // Snapshots whose me differs from m1 are ignored, even a connected one, so the reason says the
    // connector never answered.
    QTest::newRow("another connector's snapshots count for nothing")
        << QStringList{"old|1|-", "old|0|gone"} << int(V::Waiting) << "The connector didn't answer after it started.";
}

void TestSetupFlow::reachJudge()
{
    QFETCH(QStringList, views);
    QFETCH(int, verdict);
    QFETCH(QString, reason);
    // Judges only snapshots whose me is m1.
    setup::ReachJudge judge("m1");
    setup::ReachJudge::Verdict last = setup::ReachJudge::Verdict::Waiting;
    for (const QString& v : views) {
        // Fields: me, connected as "1" or anything else, and the relay error.
        const QStringList f = v.split('|');
        MeshView view;
        view.me = f[0];
        view.connected = f[1] == "1";
        // "-" leaves relayError unset.
        if (f[2] != "-")
            view.relayError = f[2];
        // Only the verdict after the last snapshot is compared.
        last = judge.seen(view);
    }
    QCOMPARE(int(last), verdict);
    // Rows without a reason, such as Reached, skip the reason check.
    if (!reason.isEmpty())
        QCOMPARE(judge.reason(), reason);
}

void TestSetupFlow::unreachableRelayIsUndoneWithTheRealConnector()
{
    // Real time: the connector gives a silent relay a few seconds.
    m_scoped.reset();
    m_clock.reset();
    // Points the real connector at this test's home and has it track its service through a pid
    // file; both variables are unset at the end.
    qputenv("CLEAT_HOME", QFile::encodeName(home()));
    qputenv("CLEAT_SERVICE_MODE", "pidfile");
    // The connector's local address goes to a free port, so after the rollback nothing should be
    // listening there.
    const quint16 port = halyard::test::freePort();
    writeFile(home() + "/settings.json", QString(R"({"local_addr": "127.0.0.1:%1"})").arg(port).toUtf8());

    // The real connector binary, with no Signing object.
    CleatCommandRunner runner(HALYARD_CLEAT_BIN);
    SetupFlow flow(SetupPreset{Mode::Relay, false}, {&runner, home(), [] { return false; }}, [] {});
    SetupView view(flow);
    flow.setRelay("http://127.0.0.1:1"); // nothing answers there
    flow.submit();
    // Waits for the reach step; from there the connector has to give up on the silent relay.
    QTRY_COMPARE_WITH_TIMEOUT(flow.step(), QString("Reaching the relay…"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!flow.busy(), 40000);
    QCOMPARE(flow.error().value_or(QString()),
             QString("The relay at http://127.0.0.1:1 doesn't answer. Nothing was set up."));
    // Said in the window, and nothing left: no mesh, no connector.
    bool shown = false;
    // The error must appear word for word in one of the view's labels.
    for (QLabel* l : view.findChildren<QLabel*>())
        shown = shown || l->text() == *flow.error();
    QVERIFY(shown);
    QVERIFY(!QFile::exists(home() + "/mesh.json"));
    QVERIFY(!QFile::exists(home() + "/roster.json"));
    // No pid file remains, so the connector service was stopped.
    QVERIFY(!QFile::exists(home() + "/connector.pid"));
    // Nothing listens on the local port either.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!probe.waitForConnected(1000));
    qunsetenv("CLEAT_SERVICE_MODE");
    qunsetenv("CLEAT_HOME");
}

QTEST_MAIN(TestSetupFlow)
#include "test_setup_flow.moc"
