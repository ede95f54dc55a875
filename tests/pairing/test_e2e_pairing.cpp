// "Install over SSH" from the remote-machine tab, for real: our cleat runs
// the user's ssh against a private sshd on 127.0.0.1 (throw-away keys), which
// copies the connector into a second home standing for the remote machine
// and joins it to the mesh.

#include "PairingSupport.h"
#include "connector/ConnectorClient.h"
#include "model/AppModel.h"
#include "pairing/RemoteMachineView.h"
#include "pairing/TakeWithYouView.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include <unistd.h>

using namespace halyard;
using pairingtest::named;
using pairingtest::writeFile;

namespace {

// Mesh id written into this computer's mesh.json by initTestCase and expected back, unchanged, in
// the remote machine's mesh.json after a successful install.
const QString kMesh = QStringLiteral("9c1d2e3f4a5b6c7d");

// Waits up to 20 s and returns stdout and stderr merged. The exit status is never looked at, so
// callers check the files the tool should have made; initTestCase does this through QFile::copy of
// userkey.pub.
QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAll());
}

// An unreadable or missing file gives an empty array, so comparisons against it fail instead of
// aborting the test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives an empty string while no visible label has that name, so the contains() checks fail and
// print the text instead of dereferencing null.
QString labelText(QWidget* root, const QString& name)
{
    auto* l = named<QLabel>(root, name);
    return l ? l->text() : QString();
}

} // namespace

class TestE2ePairing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_sshd;
    quint16 m_sshPort = 0;
    // This computer's connector. Its home holds mesh.json and settings.json, and its user home
    // holds the ~/.ssh/config that ssh reads.
    cleattest::CleatProcess m_cleat;
    // These are the remote machine's home and data folders. The ssh config passes them as
    // CLEAT_HOME and XDG_DATA_HOME, and sshd's AcceptEnv lets them through, so the installed
    // connector is expected at m_remoteData/cleat/cleat.
    QString m_remoteHome;
    QString m_remoteData;
    quint16 m_remotePort = 0;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // The remote-machine tab with "Install over SSH" chosen and `host` typed.
    void install(TakeWithYouView& window, const QString& host)
    {
        // TakeWithYouView opens on the remote-machine tab, so page() is expected to be a
        // RemoteMachineView here.
        auto* tab = qobject_cast<RemoteMachineView*>(window.page());
        QVERIFY(tab);
        // The invitation has to arrive before the SSH method is chosen; 15 s leaves time for the
        // connector's first answer.
        QTRY_VERIFY_WITH_TIMEOUT(tab->state().invite(), 15000);
        tab->state().setMethod(RemoteMachineState::Method::Ssh);
        QTRY_VERIFY(named<QComboBox>(&window, "Host"));
        named<QComboBox>(&window, "Host")->setEditText(host);
        QTest::mouseClick(named<QAbstractButton>(&window, "Install"), Qt::LeftButton);
        // Seeing the job busy (or already finished with output) first keeps the next wait from
        // passing before the click has taken effect.
        QTRY_VERIFY(tab->state().sshBusy() || !tab->state().sshOutput().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!tab->state().sshBusy(), 60000);
    }

private slots:
    // Builds a private sshd on a free loopback port, the remote home and this computer's ssh
    // config, then starts cleat. The CLEAT_HOME set last makes every ConnectorClient created in
    // the tests talk to that cleat.
    void initTestCase()
    {
        const QString sshd = QStringLiteral("/usr/sbin/sshd");
        QVERIFY2(QFileInfo::exists(sshd), "openssh-server is needed (scripts/bootstrap)");
        // sshd started by root wants its privilege separation folder, which
        // only the system's own sshd service would otherwise make.
        if (::getuid() == 0)
            QDir().mkpath(QStringLiteral("/run/sshd"));
        // hostkey is sshd's own key. otherkey is the wrong key that the changed-host-key test
        // plants in known_hosts. userkey is the login key, authorized by copying its public half.
        for (const char* key : {"hostkey", "otherkey", "userkey"})
            runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "halyard-test", "-f", path(key)});
        QVERIFY(QFile::copy(path("userkey.pub"), path("authorized_keys")));
        m_sshPort = cleattest::freePort();
        // StrictModes no lets sshd use key files in the temporary folder whatever their
        // permissions. AcceptEnv is what lets the SetEnv line in the ssh config below reach the
        // remote side.
        QVERIFY(writeFile(path("sshd_config"), QStringLiteral(
            "Port %1\nListenAddress 127.0.0.1\nHostKey %2\nAuthorizedKeysFile %3\nPasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nUsePAM no\nStrictModes no\n"
            "PermitRootLogin prohibit-password\nPidFile %4\nAcceptEnv CLEAT_HOME XDG_DATA_HOME\n")
            .arg(m_sshPort).arg(path("hostkey"), path("authorized_keys"), path("sshd.pid")).toUtf8()));
        m_sshd.setProcessChannelMode(QProcess::MergedChannels);
        // -D keeps sshd in the foreground, so this QProcess owns it and terminate() stops it. -e
        // sends its log to the merged output, which the install test prints on failure.
        m_sshd.start(sshd, {"-D", "-e", "-f", path("sshd_config")});
        QVERIFY(m_sshd.waitForStarted());

        // The remote machine: a home of its own, with its connector's address.
        m_remoteHome = path("remote-home");
        m_remoteData = path("remote-data");
        QDir().mkpath(m_remoteHome);
        m_remotePort = cleattest::freePort();
        QVERIFY(writeFile(m_remoteHome + "/settings.json",
                          QStringLiteral("{\"local_addr\": \"127.0.0.1:%1\"}").arg(m_remotePort).toUtf8()));

        // This computer: its mesh, and the ssh config its user would have.
        QVERIFY(writeFile(m_cleat.homeFile("mesh.json"),
                          QStringLiteral("{\"relay\":\"https://relay.example.net\",\"mesh\":\"%1\","
                                         "\"machine\":\"a1b2c3d4\",\"name\":\"workstation\"}").arg(kMesh).toUtf8()));
        QDir().mkpath(m_cleat.userHome() + "/.ssh");
        // HostKeyAlias remotebox keys the known_hosts entries as "remotebox", the same form the
        // tests write. GlobalKnownHostsFile /dev/null keeps the system's entries out. The user
        // falls back to root when USER is unset.
        QVERIFY(writeFile(m_cleat.userHome() + "/.ssh/config", QStringLiteral(
            "Host remotebox\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n  IdentitiesOnly yes\n"
            "  UserKnownHostsFile %4\n  GlobalKnownHostsFile /dev/null\n  HostKeyAlias remotebox\n"
            "  SetEnv CLEAT_HOME=%5 XDG_DATA_HOME=%6\n")
            .arg(m_sshPort).arg(QString::fromLocal8Bit(qgetenv("USER").isEmpty() ? "root" : qgetenv("USER")),
                                path("userkey"), path("known_hosts"), m_remoteHome, m_remoteData).toUtf8()));
        QVERIFY2(m_cleat.start({"--scenario", QStringLiteral(HALYARD_FIXTURES "/../../resources/scenarios/small.json")}),
                 m_cleat.output().constData());
        QVERIFY(writeFile(m_cleat.homeFile("settings.json"),
                          QStringLiteral("{\"local_addr\": \"127.0.0.1:%1\"}").arg(m_cleat.port()).toUtf8()));
        qputenv("CLEAT_HOME", m_cleat.home().toUtf8());
    }

    // The installed service is removed through the remote copy of the binary with CLEAT_HOME set
    // to the remote home. This step is skipped when no install put the binary in place.
    void cleanupTestCase()
    {
        // The remote connector's service, started by the installation.
        QProcess stop;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CLEAT_HOME", m_remoteHome);
        stop.setProcessEnvironment(env);
        if (QFileInfo::exists(m_remoteData + "/cleat/cleat")) {
            stop.start(m_remoteData + "/cleat/cleat", {"service", "uninstall"});
            stop.waitForFinished(20000);
        }
        m_cleat.stop();
        m_sshd.terminate();
        m_sshd.waitForFinished(5000);
    }

    // known_hosts pairs remotebox with otherkey while sshd presents hostkey, so ssh has to refuse.
    // The test expects the refusal to be shown, nothing to be copied or joined, and known_hosts to
    // be left byte for byte.
    void aChangedHostKeyIsShownAndNothingRuns()
    {
        QVERIFY(writeFile(path("known_hosts"), "remotebox " + readFile(path("otherkey.pub"))));
        AppModel model(new ConnectorClient);
        TakeWithYouView window(model, [](const QString&) {});
        install(window, "remotebox");
        const QString out = labelText(&window, "SSH output");
        QVERIFY2(out.contains("Error: remotebox's host key has changed"), qPrintable(out));
        QVERIFY2(out.contains("REMOTE HOST IDENTIFICATION HAS CHANGED"), qPrintable(out));
        QVERIFY(!QFileInfo::exists(m_remoteData + "/cleat/cleat"));
        QVERIFY(!QFileInfo::exists(m_remoteHome + "/mesh.json"));
        // And the known key was not replaced behind the user's back.
        QCOMPARE(readFile(path("known_hosts")), "remotebox " + readFile(path("otherkey.pub")));
    }

    void installOverSshJoinsTheMachine()
    {
        // Here known_hosts holds the key sshd actually uses, so the connection goes through.
        QVERIFY(writeFile(path("known_hosts"), "remotebox " + readFile(path("hostkey.pub"))));
        auto* client = new ConnectorClient;
        AppModel model(client);
        client->start();
        TakeWithYouView window(model, [](const QString&) {});
        window.resize(560, 640);
        window.show();
        install(window, "remotebox");
        auto* tab = qobject_cast<RemoteMachineView*>(window.page());
        const QString out = labelText(&window, "SSH output");
        // On failure this prints sshd's own log beside the window's output.
        QVERIFY2(!out.contains("Error:"), qPrintable(out + "\n--- sshd:\n" + m_sshd.readAll()));
        QVERIFY2(out.contains("Joined the mesh on https://relay.example.net"), qPrintable(out));
        // The machine printed this computer's code, the one the window shows.
        QVERIFY2(out.contains("The inviting computer's code: " + tab->state().invite()->fingerprint), qPrintable(out));

        // The remote machine holds the connector, is in the mesh and runs its service.
        QVERIFY(QFileInfo(m_remoteData + "/cleat/cleat").isExecutable());
        const QJsonObject remoteMesh = QJsonDocument::fromJson(readFile(m_remoteHome + "/mesh.json")).object();
        QCOMPARE(remoteMesh.value("mesh").toString(), kMesh);
        QCOMPARE(remoteMesh.value("relay").toString(), QStringLiteral("https://relay.example.net"));
        // This is polled rather than checked once, since the token need not exist yet when the
        // install's output does.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_remoteHome + "/local.token"), 15000);
    }
};

QTEST_MAIN(TestE2ePairing)
#include "test_e2e_pairing.moc"
