// The updater: version and release-list rules, the checks on the Clock, and
// every refusal of an installation against a loopback HTTPS server with a
// throw-away certificate authority. Releases are tarballs written by the test
// and signed with a key made for it.

#include "SigningKey.h"
#include "app/AppDelegate.h"
#include "model/AppModel.h"
#include "setup/CommandRunner.h"
#include "base/Clock.h"
#include "base/Prefs.h"
#include "setup/UpdateRow.h"
#include "setup/Updater.h"
#include "setup/UpdaterFiles.h"
#include "setup/UpdaterRules.h"
#include "test_updater_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <unistd.h>

using namespace halyard;
using namespace halyard::update;
using halyard::test::ReleaseFiles;
using halyard::test::SigningKey;
using halyard::test::TarEntry;
using halyard::test::UpdateServer;

namespace {

// Returns an empty array when the file can't be opened, so a missing file reads as empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates parent folders first, so nested paths such as root()/bin/halyard can be written in one
// call.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Lowercase hexadecimal SHA-256, 64 characters, the form the release list and the manifest use.
QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Builds a release list: a version, a linux object with url and sha256, and a notes field that no
// test reads back.
std::string releaseList(const QString& version, const QString& url, const QString& sha)
{
    return QString(R"({"version":"%1","linux":{"url":"%2","sha256":"%3"},"notes":"ignored"})")
        .arg(version, url, sha)
        .toStdString();
}

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void versionNumbers_data();
    void versionNumbers();
    void newer_data();
    void newer();
    void releaseListRules_data();
    void releaseListRules();
    void locationRules_data();
    void locationRules();
    void manifestListsEveryFile();

    void checksRunOnTheClockAndAnnounceOnce();
    void staleChecksFromMenuAndWake();
    void failedCheckStillCounts();
    void checkWithoutAnAddressSaysSo();
    void installRefusalsAndSuccess();
    void notNewerThanRunning();
    void refusesAnInstallItCannotReplaceBeforeDownloading();
    void replaceRollsBackWhenTheSecondMoveFails();
    void startRemovesWhatAnEarlierUpdateLeft();
    void installsThroughSymbolicLinks();
    void relaunchBringsTheOldCopyBackWhenTheNewOneNeverRuns_data();
    void relaunchBringsTheOldCopyBackWhenTheNewOneNeverRuns();
    void menuInstallFailureBecomesNotice();
    void updateRowTextsAndActions();
    void updateRowActsAndStoresTheSwitch();

private:
    // `updatesFolder`: the working folders' parent as configured; empty: updates().
    std::unique_ptr<Updater> makeUpdater(const QString& updatesFolder = {});
    // The install root: bin/halyard and VERSION, as installOld writes them.
    QString root() const { return m_dir->path() + "/opt/halyard"; }
    // The working folders' parent; tests expect it empty after a refusal or after start().
    QString updates() const { return m_dir->path() + "/updates"; }
    void installOld();
    void serveRelease(const QList<TarEntry>& entries, const QString& announced, const QString& tarPath = "/halyard.tar.gz",
                      const QString& shaOverride = {});

    // Made once in initTestCase together with the server, so the certificate authority lasts for
    // the whole run, unlike the per-test folder.
    QTemporaryDir m_certs;
    // One loopback HTTPS server for every test; tests change what a path serves with set() and
    // count requests with hits(). Counts build up across tests, so they are compared with a value
    // taken before.
    std::unique_ptr<UpdateServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scoped;
    // The key releases are signed with; makeUpdater gives its public half to the updater.
    SigningKey m_key;
    // Records of the Effects calls, so an install never really relaunches, quits or restarts
    // anything.
    QStringList m_relaunched;
    int m_quits = 0;
    QStringList m_restarted;
    // When set, the rename effect calls this instead of ::rename, so a test can fail a chosen
    // move.
    update::RenameFn m_rename;
};

void TestUpdater::initTestCase()
{
    // Writes a test certificate authority and server certificate into m_certs.
    QVERIFY(halyard::test::makeCertificates(m_certs.path()));
    m_server = std::make_unique<UpdateServer>(m_certs.path());
    QVERIFY(m_server->port() > 0);
}

void TestUpdater::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Configuration goes under this test's own folder.
    qputenv("XDG_CONFIG_HOME", (m_dir->path() + "/config").toUtf8());
    m_clock = std::make_unique<FakeClock>();
    m_scoped = std::make_unique<ScopedClock>(m_clock.get());
    m_relaunched.clear();
    m_restarted.clear();
    m_quits = 0;
    // Each test starts with the real rename.
    m_rename = {};
    QDir().mkpath(updates());
    // Each test starts with version 1.2.0 installed under root().
    installOld();
}

void TestUpdater::cleanup()
{
    m_scoped.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestUpdater::installOld()
{
    writeFile(root() + "/bin/halyard", "old halyard");
    // Gives the version and application id; 1.2.0 matches the runningVersion in makeUpdater.
    writeFile(root() + "/VERSION", "version=1.2.0\nid=dev.cleat.halyard\n");
}

std::unique_ptr<Updater> TestUpdater::makeUpdater(const QString& updatesFolder)
{
    Updater::Config c;
    c.releaseList = QUrl(m_server->url("/release.json"));
    // The host that release-list and download addresses must use; a download redirected elsewhere
    // is refused with notFromHost.
    c.host = "127.0.0.1";
    c.appId = "dev.cleat.halyard";
    c.runningVersion = "1.2.0";
    c.installRoot = root();
    // Only the test authority is trusted, so the loopback server's certificate verifies.
    c.trusted = QSslCertificate::fromPath(m_certs.path() + "/ca.pem");
    c.publicKey = m_key.publicKey();
    c.updates = updatesFolder.isEmpty() ? updates() : updatesFolder;
    Updater::Effects e;
    e.restartServices = [this](const QString& r) { m_restarted << r; };
    e.relaunch = [this](const QString& program) { m_relaunched << program; };
    e.quit = [this] { ++m_quits; };
    // Passes through m_rename when a test set one, otherwise the real rename.
    e.rename = [this](const char* a, const char* b) { return m_rename ? m_rename(a, b) : ::rename(a, b); };
    return std::make_unique<Updater>(c, e);
}

void TestUpdater::serveRelease(const QList<TarEntry>& entries, const QString& announced, const QString& tarPath,
                               const QString& shaOverride)
{
    const QString tarball = m_dir->path() + "/release.tar.gz";
    QVERIFY(halyard::test::writeTarGz(tarball, entries));
    const QByteArray bytes = readAll(tarball);
    // The tarball is served at tarPath, and the list points at it with its real checksum unless
    // shaOverride is given.
    m_server->set(tarPath.toStdString(), {200, bytes.toStdString(), {}});
    const QString sha = shaOverride.isEmpty() ? sha256Hex(bytes) : shaOverride;
    m_server->set("/release.json", {200, releaseList(announced, m_server->url(tarPath), sha), {}});
}

// --- Rules ----------------------------------------------------------------------

void TestUpdater::versionNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("a");
    QTest::addColumn<qint64>("b");
    QTest::addColumn<qint64>("c");
    QTest::newRow("plain") << "1.4.0" << 1ll << 4ll << 0ll;
    // Text after a dash is dropped.
    QTest::newRow("pre-release") << "1.4.0-beta" << 1ll << 4ll << 0ll;
    // A leading v is ignored, and missing pieces count as zero.
    QTest::newRow("leading v, two numbers") << "v1.4" << 1ll << 4ll << 0ll;
    QTest::newRow("trailing v") << "2.1v" << 2ll << 1ll << 0ll;
    // A piece that isn't all digits reads as 0 and later pieces keep their places: 1.x.3 gives 1,
    // 0, 3.
    QTest::newRow("word piece") << "1.x.3" << 1ll << 0ll << 3ll;
    // A sign is not accepted either: +2 reads as 0.
    QTest::newRow("signed piece") << "1.+2.3" << 1ll << 0ll << 3ll;
    // Only the first three pieces count.
    QTest::newRow("four numbers") << "1.2.3.4" << 1ll << 2ll << 3ll;
    QTest::newRow("empty") << "" << 0ll << 0ll << 0ll;
}

void TestUpdater::versionNumbers()
{
    QFETCH(QString, text);
    QFETCH(qint64, a);
    QFETCH(qint64, b);
    QFETCH(qint64, c);
    QCOMPARE(update::versionNumbers(text), (VersionNumbers{a, b, c}));
}

void TestUpdater::newer_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("newer");
    // Only the three numbers are compared, so a shorter form or a pre-release suffix equals the
    // plain release.
    QTest::newRow("same, written shorter") << "1.4.0" << "1.4" << false;
    QTest::newRow("beta is the same release") << "1.4.0-beta" << "1.4.0" << false;
    QTest::newRow("patch") << "1.4.1" << "1.4.0" << true;
    // Numeric: 10 > 9, though "1.10" sorts before "1.9" as text.
    QTest::newRow("numbers, not text") << "1.10.0" << "1.9.9" << true;
    QTest::newRow("older") << "1.3.9" << "1.4.0" << false;
}

void TestUpdater::newer()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, newer);
    QCOMPARE(isNewer(a, b), newer);
}

void TestUpdater::releaseListRules_data()
{
    // 64 hexadecimal characters, the shape the rules require.
    const QString sha(64, 'a');
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty: read
    const auto list = [](const QString& version, const QString& url, const QString& digest) {
        return QByteArray::fromStdString(releaseList(version, url, digest));
    };
    QTest::newRow("good") << list("1.5.0", "https://updates.example/h.tar.gz", sha) << "";
    // Uppercase hexadecimal is accepted.
    QTest::newRow("uppercase checksum") << list("1.5.0", "https://updates.example/h.tar.gz", sha.toUpper()) << "";
    // The host is compared without regard to case.
    QTest::newRow("host in other case") << list("1.5.0", "https://UPDATES.example/h.tar.gz", sha) << "";
    // Plain http is refused even on the right host.
    QTest::newRow("plain http") << list("1.5.0", "http://updates.example/h.tar.gz", sha) << text::unreadable();
    QTest::newRow("another host") << list("1.5.0", "https://evil.example/h.tar.gz", sha) << text::unreadable();
    // The checksum must be exactly 64 characters.
    QTest::newRow("63 characters") << list("1.5.0", "https://updates.example/h.tar.gz", sha.left(63))
                                   << text::unreadable();
    // Right length but not hexadecimal is refused.
    QTest::newRow("64 characters, not hexadecimal")
        << list("1.5.0", "https://updates.example/h.tar.gz", QString(64, 'g')) << text::unreadable();
    // A list without a linux object is refused.
    QTest::newRow("no linux") << QByteArray(R"({"version":"1.5.0","mac":{}})") << text::unreadable();
    // The version has to be a JSON string.
    QTest::newRow("version not a string")
        << QByteArray(R"({"version":15,"linux":{"url":"https://updates.example/x","sha256":")" + sha.toLatin1() + "\"}}")
        << text::unreadable();
    // The top level has to be a JSON object.
    QTest::newRow("an array") << QByteArray("[]") << text::unreadable();
}

void TestUpdater::releaseListRules()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    // The second argument is the only host the download address may name.
    const auto parsed = parseReleaseList(body, "updates.example");
    if (error.isEmpty()) {
        // The result holds a Release on success or the error text otherwise.
        QVERIFY(std::holds_alternative<Release>(parsed));
        QCOMPARE(std::get<Release>(parsed).version, QString("1.5.0"));
    } else {
        QCOMPARE(std::get<QString>(parsed), error);
    }
    // Not JSON at all: the parser's own words, not the rules' sentence.
    const auto broken = parseReleaseList("{\"version\":", "updates.example");
    QVERIFY(std::holds_alternative<QString>(broken));
    // Its message differs from the rules' single unreadable sentence.
    QVERIFY(std::get<QString>(broken) != text::unreadable());
}

void TestUpdater::locationRules_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<bool>("hasVersion");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<QString>("refusal");
    // A per-user tree with VERSION that can be written to is accepted.
    QTest::newRow("per-user install") << "/home/u/.local/opt/halyard" << true << true << "";
    // /usr is refused as package-managed even without VERSION, so that rule is checked before the
    // VERSION one.
    QTest::newRow("package in /usr, even for root") << "/usr" << false << true << text::packageManaged();
    QTest::newRow("package under /usr/local") << "/usr/local" << true << true << text::packageManaged();
    // Without VERSION a build tree counts as not installed.
    QTest::newRow("a build tree") << "/home/u/src/halyard/build/src" << false << true << text::notInstalled();
    // A tree the user can't write to is refused.
    QTest::newRow("someone else's folder") << "/opt/halyard" << true << false << text::notWritable();
}

void TestUpdater::locationRules()
{
    QFETCH(QString, root);
    QFETCH(bool, hasVersion);
    QFETCH(bool, writable);
    QFETCH(QString, refusal);
    // locationRefusal takes root, hasVersion and writable and returns a refusal, or nothing when
    // updating is allowed.
    QCOMPARE(locationRefusal({root, hasVersion, writable}).value_or(QString()), refusal);
}

void TestUpdater::manifestListsEveryFile()
{
    // The packaging script writes the same lines: sorted by path, the file's
    // SHA-256, its mode in octal, its path; MANIFEST and its signature left out.
    const QString tree = m_dir->path() + "/tree";
    // A space in a path is kept verbatim in its line.
    writeFile(tree + "/b/x y", "one");
    writeFile(tree + "/a", "");
    // MANIFEST itself is left out of the list.
    writeFile(tree + "/MANIFEST", "old");
    // Qt permission flags; on Unix these give modes 755 and 644, the octal the expected lines
    // show.
    QFile::setPermissions(tree + "/a", QFile::Permissions(0x7555));
    QFile::setPermissions(tree + "/b/x y", QFile::Permissions(0x6444));
    // Sorted by path: a before b/x y. The empty file's hash is the SHA-256 of no bytes.
    QCOMPARE(QString::fromUtf8(manifestOf(tree)),
             sha256Hex("") + " 755 a\n" + sha256Hex("one") + " 644 b/x y\n");
    // Anything but a plain file shows, so it can never match a signed list.
    QVERIFY(QFile::link("a", tree + "/link"));
    // The link gets a line of its own ending in "other link" instead of a file's hash and mode.
    QVERIFY(manifestOf(tree).contains("other link\n"));
}

// --- Checks -----------------------------------------------------------------------

void TestUpdater::checksRunOnTheClockAndAnnounceOnce()
{
    // The list offers 1.5.0, newer than the running 1.2.0; the tarball is never fetched here.
    m_server->set("/release.json", {200, releaseList("1.5.0", m_server->url("/a.tar.gz"), QString(64, 'a')), {}});
    const int before = m_server->hits("/release.json");
    auto updater = makeUpdater();
    QSignalSpy announced(updater.get(), &Updater::availableChanged);
    updater->start();
    // 29 s after start nothing has been fetched; the first check comes at 30 s.
    m_clock->advance(29);
    QCoreApplication::processEvents();
    QCOMPARE(m_server->hits("/release.json"), before);
    m_clock->advance(1);
    // The check runs in the background: Checking right after the clock tick, Idle once the reply
    // is read, with the release offered.
    QCOMPARE(updater->state(), Updater::State::Checking);
    QTRY_COMPARE(updater->state(), Updater::State::Idle);
    QCOMPARE(updater->available()->version, QString("1.5.0"));
    QCOMPARE(announced.count(), 1);
    // Requests carry the app name and the running version as their user agent.
    QCOMPARE(QString::fromStdString(m_server->userAgent("/release.json")), QString("Halyard/1.2.0"));

    // The same release found again is not announced again; another one is.
    m_clock->advance(7200);
    // 7200 s later a second check runs and finds 1.5.0 again.
    QTRY_COMPARE(m_server->hits("/release.json"), before + 2);
    QTRY_COMPARE(updater->state(), Updater::State::Idle);
    QCOMPARE(announced.count(), 1);
    m_server->set("/release.json", {200, releaseList("1.6.0", m_server->url("/a.tar.gz"), QString(64, 'a')), {}});
    m_clock->advance(7200);
    QTRY_COMPARE(updater->available()->version, QString("1.6.0"));
    QCOMPARE(announced.count(), 2);

    // Automatic checks off: the timer stays quiet, a manual check still runs.
    Prefs::shared().setAutoUpdateCheck(false);
    // Still before + 3 afterwards: the timer sent no request.
    m_clock->advance(7200);
    QCoreApplication::processEvents();
    QCOMPARE(m_server->hits("/release.json"), before + 3);
    // A manual check ignores the switch.
    updater->check();
    QTRY_COMPARE(m_server->hits("/release.json"), before + 4);
}

void TestUpdater::staleChecksFromMenuAndWake()
{
    m_server->set("/release.json", {200, releaseList("1.2.0", m_server->url("/a.tar.gz"), QString(64, 'a')), {}});
    auto updater = makeUpdater();
    updater->checkIfStale(3600); // never checked: due
    QTRY_COMPARE(updater->state(), Updater::State::UpToDate);
    const int after = m_server->hits("/release.json");
    // 59 minutes after the check, 3600 s haven't passed, so nothing starts; one more minute makes
    // it due.
    m_clock->advance(59 * 60);
    updater->checkIfStale(3600);
    QCOMPARE(updater->state(), Updater::State::UpToDate);
    m_clock->advance(60);
    updater->checkIfStale(3600);
    QCOMPARE(updater->state(), Updater::State::Checking);
    QTRY_COMPARE(m_server->hits("/release.json"), after + 1);
    QTRY_COMPARE(updater->state(), Updater::State::UpToDate);

    // Waking checks when the last check is half an hour old.
    m_clock->advance(1799);
    // 1799 s since the last check: not due yet; at 1800 s it is.
    updater->woke();
    QCOMPARE(updater->state(), Updater::State::UpToDate);
    m_clock->advance(1);
    updater->woke();
    QCOMPARE(updater->state(), Updater::State::Checking);
    QTRY_COMPARE(updater->state(), Updater::State::UpToDate);

    // Off, nothing automatic is due, however old the last check.
    Prefs::shared().setAutoUpdateCheck(false);
    // 100000 s later neither call starts a check.
    m_clock->advance(100000);
    updater->checkIfStale(3600);
    updater->woke();
    QCOMPARE(updater->state(), Updater::State::UpToDate);
}

void TestUpdater::failedCheckStillCounts()
{
    // A 404 counts as the server not answering.
    m_server->set("/release.json", {404, "", {}});
    auto updater = makeUpdater();
    // A release offered before this check.
    updater->setAvailable(Release{"1.4.0", m_server->url("/x"), QString(64, 'a')});
    updater->check();
    QTRY_COMPARE(updater->state(), Updater::State::Failed);
    QCOMPARE(updater->failureMessage(), text::serverDidNotAnswer());
    // A failed check still stamps lastCheck with the current time.
    QCOMPARE(updater->lastCheck(), m_clock->now());
    QVERIFY(updater->available()); // an offered release survives a failed check

    // Broken JSON: the failure message is the parser's own, not the no-answer text.
    m_server->set("/release.json", {200, "{\"version\":", {}});
    updater->check();
    QTRY_COMPARE(updater->state(), Updater::State::Failed);
    QVERIFY(!updater->failureMessage().isEmpty());
    QVERIFY(updater->failureMessage() != text::serverDidNotAnswer());

    // An up-to-date answer clears the offered release.
    m_server->set("/release.json", {200, releaseList("1.2.0", m_server->url("/x"), QString(64, 'a')), {}});
    updater->check();
    QTRY_COMPARE(updater->state(), Updater::State::UpToDate);
    QVERIFY(!updater->available());
}

void TestUpdater::checkWithoutAnAddressSaysSo()
{
    // Config without a release-list address or host, and Effects left empty.
    Updater::Config c;
    c.appId = "dev.cleat.halyard";
    c.runningVersion = "1.2.0";
    c.installRoot = root();
    Updater updater(c, {});
    // Fails at once: state is Failed right after check(), without running the event loop.
    updater.check();
    QCOMPARE(updater.state(), Updater::State::Failed);
    QCOMPARE(updater.failureMessage(), text::noReleaseList());
    // With no host the Idle status text is empty.
    QCOMPARE(updateStatusText(Updater::State::Idle, std::nullopt, {}, c.host), QString());
}

// --- Installing ---------------------------------------------------------------------

void TestUpdater::installRefusalsAndSuccess()
{
    SigningKey otherKey;
    // arrange edits the tarball entries, the announced version, the checksum (empty: computed from
    // the bytes) and the download path. tree, when set, writes the staged tree instead of the
    // default signed one.
    struct Case {
        QString name;
        std::function<void(QList<TarEntry>&, QString& announced, QString& sha, QString& tarPath)> arrange;
        QString refusal; // empty: installed
        std::function<void(const QString& stage, const SigningKey& key)> tree = {};
    };
    // Every entry lives under this top folder named after the version.
    const QString top = "halyard-1.5.0/";
    const QString host = "127.0.0.1";
    const QList<Case> cases{
        {"good", [](auto&, auto&, auto&, auto&) {}, {}},
        {"redirected within the update host",
         [this](auto&, auto&, auto&, QString& tarPath) {
             // A redirect on the same host is followed and the install succeeds.
             m_server->set("/moved", {302, "", m_server->url(tarPath).toStdString()});
             tarPath = "/moved";
         },
         {}},
        {"tarball missing (404)", [](auto&, auto&, auto&, QString& tarPath) { tarPath = "/missing.tar.gz"; },
         text::downloadFailed()},
        {"redirected to another host, checksum matching",
         [this](auto&, auto&, auto&, QString& tarPath) {
             // The redirect names localhost, so the same server answers and the checksum matches,
             // yet the download is refused as not coming from the host.
             m_server->set("/elsewhere", {302, "", m_server->url(tarPath, "localhost").toStdString()});
             tarPath = "/elsewhere";
         },
         text::notFromHost(host)},
        {"wrong checksum", [](auto&, auto&, QString& sha, auto&) { sha = QString(64, '0'); },
         text::checksumMismatch()},
        {"../evil", [](QList<TarEntry>& e, auto&, auto&, auto&) { e.append(TarEntry{"../evil", "x"}); },
         text::outsideFolder("../evil")},
        {"absolute path", [](QList<TarEntry>& e, auto&, auto&, auto&) { e.append(TarEntry{"/tmp/halyard-evil", "x"}); },
         text::outsideFolder("/tmp/halyard-evil")},
        {"symbolic link out",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) { e.append(TarEntry{top + "lib/out", {}, 0644, "../../..", {}}); },
         text::outsideFolder(top + "lib/out → ../../..")},
        {"hard link out",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) { e.append(TarEntry{top + "passwd", {}, 0644, {}, "../../etc/passwd"}); },
         text::outsideFolder(top + "passwd → ../../etc/passwd")},
        {"no app", [](QList<TarEntry>& e, auto&, auto&, auto&) { e = {TarEntry{"README", "nothing"}}; }, text::noApp()},
        {"no VERSION",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) {
             // The tree keeps everything but VERSION.
             e.removeIf([&](const TarEntry& t) { return t.name == top + "VERSION"; });
         },
         text::noVersion()},
        {"older version than announced",
         [](auto&, QString& announced, auto&, auto&) { announced = "1.6.0"; }, text::notAnnounced("1.5.0", "1.6.0")},
        {"another application id",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) {
             // Changes the application id in VERSION.
             for (TarEntry& t : e)
                 if (t.name == top + "VERSION")
                     t.data = "version=1.5.0\nid=dev.example.other\n";
         },
         text::notHalyard()},
        {"signed by another key", [](auto&, auto&, auto&, auto&) {}, text::notSigned(),
         [&otherKey](const QString& stage, const SigningKey&) {
             // Signed with otherKey, while the updater knows only m_key's public half.
             halyard::test::writeSignedTree(stage, ReleaseFiles{}, otherKey);
         }},
        {"a file changed after signing",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) {
             // Changed after writeSignedTree signed the tree.
             for (TarEntry& t : e)
                 if (t.name == top + "libexec/halyard/cleat")
                     t.data = "#!/bin/sh\necho tampered\n";
         },
         text::notSigned()},
        {"an unsigned extra file",
         [top](QList<TarEntry>& e, auto&, auto&, auto&) { e.append(TarEntry{top + "bin/extra", "x", 0755}); },
         text::notSigned()},
    };

    // Each case starts over with a new folder, clock and installed 1.2.0 by calling cleanup and
    // init itself, since all cases run inside one test function.
    for (const Case& c : cases) {
        cleanup();
        init();
        const QString stage = m_dir->path() + "/stage";
        if (c.tree)
            c.tree(stage, m_key);
        else
            halyard::test::writeSignedTree(stage, ReleaseFiles{}, m_key);
        // Entries named under the same top folder as top.
        QList<TarEntry> entries = halyard::test::entriesOf(stage, "halyard-1.5.0");
        QString announced = "1.5.0", sha, tarPath = "/halyard.tar.gz";
        c.arrange(entries, announced, sha, tarPath);
        const QString tarball = m_dir->path() + "/release.tar.gz";
        QVERIFY2(halyard::test::writeTarGz(tarball, entries), qPrintable(c.name));
        const QByteArray bytes = readAll(tarball);
        // The tarball is always served here; cases that change tarPath point the list at a
        // redirect or a missing path instead.
        m_server->set("/halyard.tar.gz", {200, bytes.toStdString(), {}});
        m_server->set("/release.json",
                      {200, releaseList(announced, m_server->url(tarPath), sha.isEmpty() ? sha256Hex(bytes) : sha), {}});

        auto updater = makeUpdater();
        QSignalSpy states(updater.get(), &Updater::stateChanged);
        updater->install();
        if (c.refusal.isEmpty()) {
            // Success ends with one quit effect.
            QTRY_VERIFY2(m_quits == 1, qPrintable(c.name));
            QCOMPARE(readAll(root() + "/bin/halyard"), QByteArray("#!/bin/sh\necho new halyard\n"));
            // The old tree is kept beside the root at previousTree.
            QCOMPARE(readAll(previousTree(root()) + "/bin/halyard"), QByteArray("old halyard"));
            QCOMPARE(m_relaunched, QStringList{root() + "/bin/halyard"});
            // Services are restarted once, from the new root, and the new program is relaunched.
            QCOMPARE(m_restarted, QStringList{root()});
            // Installing is the state the test sees after the quit.
            QCOMPARE(updater->state(), Updater::State::Installing);
        } else {
            QTRY_VERIFY2(updater->state() == Updater::State::Failed, qPrintable(c.name));
            QCOMPARE(updater->failureMessage(), c.refusal);
            QCOMPARE(readAll(root() + "/bin/halyard"), QByteArray("old halyard"));
            // A refusal leaves no previous tree and an empty updates folder, hidden entries
            // included.
            QVERIFY2(!QFileInfo::exists(previousTree(root())), qPrintable(c.name));
            QVERIFY2(QDir(updates()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     qPrintable(c.name + ": " + QDir(updates()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(", ")));
            // Nothing from the path cases landed outside the work folders.
            QVERIFY(!QFileInfo::exists(m_dir->path() + "/evil"));
            QVERIFY(!QFileInfo::exists("/tmp/halyard-evil"));
            QCOMPARE(m_quits, 0);
            // The release is still offered after a refusal.
            QVERIFY(updater->available()); // still offered
        }
    }
}

void TestUpdater::notNewerThanRunning()
{
    // Unreachable through a release list (it would not be offered), but the
    // tree is checked against the running version all the same.
    const QString stage = m_dir->path() + "/stage";
    halyard::test::writeSignedTree(stage, ReleaseFiles{}, m_key);
    const QString tarball = m_dir->path() + "/r.tar.gz";
    QVERIFY(halyard::test::writeTarGz(tarball, halyard::test::entriesOf(stage, "halyard-1.5.0")));
    const QString work = m_dir->path() + "/work";
    QDir().mkpath(work);
    // Both versions given are 1.5.0, so the tree is not newer than the running one; the second
    // element of the result is the refusal text.
    const auto result = prepare(tarball, work, {"1.5.0", "1.5.0", "dev.cleat.halyard", m_key.publicKey()});
    QCOMPARE(std::get<1>(result), text::notNewer("1.5.0", "1.5.0"));
}

void TestUpdater::refusesAnInstallItCannotReplaceBeforeDownloading()
{
    const QString stage = m_dir->path() + "/stage";
    halyard::test::writeSignedTree(stage, ReleaseFiles{}, m_key);
    serveRelease(halyard::test::entriesOf(stage, "halyard-1.5.0"), "1.5.0", "/refused.tar.gz");
    // Without VERSION the root isn't an installed tree, so install refuses before fetching: the
    // tarball's hit count stays 0.
    QFile::remove(root() + "/VERSION"); // not an installed tree
    auto updater = makeUpdater();
    updater->install();
    QTRY_COMPARE(updater->state(), Updater::State::Failed);
    QCOMPARE(updater->failureMessage(), text::notInstalled());
    QCOMPARE(m_server->hits("/refused.tar.gz"), 0);
}

void TestUpdater::replaceRollsBackWhenTheSecondMoveFails()
{
    // The new tree, waiting in a work folder under updates().
    const QString fresh = updates() + "/work/halyard-1.5.0";
    writeFile(fresh + "/bin/halyard", "new");
    // Root passes any permission check, so a refused move is staged there;
    // anyone else gets a real read-only folder to move out of.
    const bool root = ::geteuid() == 0;
    int moves = 0;
    RenameFn rename = [&](const char* from, const char* to) {
        // The second rename fails with EACCES. After the rollback the old tree is in place and no
        // previous tree remains.
        if (++moves == 2 && root) {
            errno = EACCES;
            return -1;
        }
        return ::rename(from, to);
    };
    if (!root)
        QVERIFY(QFile::setPermissions(updates() + "/work", QFile::ReadOwner | QFile::ExeOwner));
    const auto failure = replaceTree(fresh, this->root(), rename);
    // Write access restored, so the second call can move fresh and cleanup can remove the folder.
    QFile::setPermissions(updates() + "/work", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The message ends with the system's text for the error.
    QCOMPARE(failure.value_or(QString()), QString("The new Halyard couldn't be put in place: Permission denied"));
    QCOMPARE(readAll(this->root() + "/bin/halyard"), QByteArray("old halyard"));
    QVERIFY(!QFileInfo::exists(previousTree(this->root())));
    // fresh is still there after the failure, so the second call can use it.
    QVERIFY(QFileInfo::exists(fresh + "/bin/halyard"));

    // And the way it should go.
    QVERIFY(!replaceTree(fresh, this->root()));
    QCOMPARE(readAll(this->root() + "/bin/halyard"), QByteArray("new"));
    QCOMPARE(readAll(previousTree(this->root()) + "/bin/halyard"), QByteArray("old halyard"));
}

void TestUpdater::startRemovesWhatAnEarlierUpdateLeft()
{
    // Leftovers of an earlier update: a previous tree, a work folder and a download.
    writeFile(previousTree(root()) + "/bin/halyard", "older");
    writeFile(updates() + "/0d3c/halyard-1.2.0/VERSION", "x");
    writeFile(updates() + "/download-abc", "x");
    auto updater = makeUpdater();
    // start() removes them at once, without the event loop running; the installed tree is
    // untouched.
    updater->start();
    QVERIFY(!QFileInfo::exists(previousTree(root())));
    QVERIFY(QDir(updates()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    QCOMPARE(readAll(root() + "/bin/halyard"), QByteArray("old halyard"));
}

void TestUpdater::installsThroughSymbolicLinks()
{
    // The data folder reached through a link, as when $HOME or ~/.local is one.
    const QString real = QFileInfo(m_dir->path()).canonicalFilePath() + "/real-data";
    QVERIFY(QDir().mkpath(real));
    QVERIFY(QFile::link(real, m_dir->path() + "/data"));
    qputenv("XDG_DATA_HOME", (m_dir->path() + "/data").toUtf8());
    // updatesFolder() resolves the link and returns the real path under the data folder.
    QCOMPARE(updatesFolder(), real + "/halyard/updates");
    qunsetenv("XDG_DATA_HOME");

    const QString stage = m_dir->path() + "/stage";
    halyard::test::writeSignedTree(stage, ReleaseFiles{}, m_key);
    serveRelease(halyard::test::entriesOf(stage, "halyard-1.5.0"), "1.5.0");
    // The updater is given the path through the link.
    auto updater = makeUpdater(m_dir->path() + "/data/halyard/updates");
    updater->install();
    // Waits for either outcome and prints the failure message if the install failed.
    QTRY_VERIFY2(m_quits == 1 || updater->state() == Updater::State::Failed, qPrintable(updater->failureMessage()));
    QCOMPARE(updater->failureMessage(), QString());
    QCOMPARE(readAll(root() + "/bin/halyard"), QByteArray("#!/bin/sh\necho new halyard\n"));
}

void TestUpdater::relaunchBringsTheOldCopyBackWhenTheNewOneNeverRuns_data()
{
    QTest::addColumn<bool>("starts");
    QTest::newRow("the new copy ends at once") << false;
    QTest::newRow("the new copy takes over") << true;
}

void TestUpdater::relaunchBringsTheOldCopyBackWhenTheNewOneNeverRuns()
{
    QFETCH(bool, starts);
    // As a replacement leaves it: the new tree in place, the old one beside it.
    const QString marks = m_dir->path() + "/marks";
    const QString previous = previousTree(root());
    const auto program = [](const QString& path, const QString& body) {
        writeFile(path, "#!/bin/sh\n" + body.toUtf8() + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // When starts is set, the new copy removes the old tree and writes "new"; otherwise it exits
    // with status 3 at once.
    program(root() + "/bin/halyard", starts ? QString("rm -rf '%1'; echo new >> '%2'").arg(previous, marks)
                                            : QString("exit 3"));
    program(previous + "/bin/halyard", QString("echo old >> '%1'").arg(marks));
    // The old copy and its connector write what they were called with into marks.
    program(previous + "/libexec/halyard/cleat", QString("echo \"cleat $*\" >> '%1'").arg(marks));

    QProcess relaunch;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("CLEAT_HOME");
    relaunch.setProcessEnvironment(env);
    // With sh -c, root() becomes $0 inside the script, previous $1 and failedTree $2.
    relaunch.start("/bin/sh", {"-c", relaunchScript(), root(), previous, failedTree(root())});
    QVERIFY(relaunch.waitForFinished(30000));
    QCOMPARE(relaunch.exitCode(), 0);
    if (starts) {
        // Only the new copy ran.
        QCOMPARE(readAll(marks), QByteArray("new\n"));
        QVERIFY(readAll(root() + "/bin/halyard").contains("echo new"));
    } else {
        // Back in place, its connector services restarted from it, and started.
        QCOMPARE(readAll(marks), QByteArray("cleat service repair\nold\n"));
        QVERIFY(readAll(root() + "/bin/halyard").contains("echo old"));
    }
    // In both cases neither the previous tree nor the failed tree remains.
    QVERIFY(!QFileInfo::exists(previous));
    QVERIFY(!QFileInfo::exists(failedTree(root())));
}

void TestUpdater::menuInstallFailureBecomesNotice()
{
    // The menu's install runs a check first (Checking, then Idle with the
    // release) and only then downloads: its failure still reaches the user.
    qputenv("CLEAT_HOME", (m_dir->path() + "/cleat").toUtf8());
    // Nothing is served at /gone.tar.gz, so the download after the check fails.
    m_server->set("/release.json", {200, releaseList("1.5.0", m_server->url("/gone.tar.gz"), QString(64, 'a')), {}});
    auto updater = makeUpdater();
    FakeCommandRunner runner;
    AppModel model;
    AppDelegate app(&model, &runner, updater.get());
    app.installUpdate();
    // The confirmation is set at once, before any request.
    QCOMPARE(model.confirmation(), std::optional<QString>("Updating Halyard…"));
    // The failure becomes a notice and the confirmation is cleared.
    QTRY_COMPARE(model.notice(), std::optional<QString>(text::downloadFailed()));
    QVERIFY(!model.confirmation().has_value());
    qunsetenv("CLEAT_HOME");
}

// --- The settings row ---------------------------------------------------------------

void TestUpdater::updateRowTextsAndActions()
{
    using S = Updater::State;
    const std::optional<Release> none;
    const std::optional<Release> release = Release{"1.5.0", {}, {}};
    const struct {
        S state;
        std::optional<Release> available;
        QString text;
        UpdateAction action;
    } rows[] = {
        {S::Idle, none, "Updates come from updates.example.", UpdateAction::Check},
        {S::Idle, release, "Halyard 1.5.0 is available.", UpdateAction::Install},
        {S::Checking, none, "Checking for updates…", UpdateAction::Busy},
        {S::Checking, release, "Checking for updates…", UpdateAction::Install},
        {S::Downloading, release, "Downloading the update…", UpdateAction::Busy},
        {S::Installing, release, "Installing; Halyard will relaunch.", UpdateAction::Busy},
        {S::UpToDate, none, "Halyard is up to date.", UpdateAction::Check},
        {S::Failed, none, "It broke.", UpdateAction::Check},
        {S::Failed, release, "It broke.", UpdateAction::Install},
    };
    // A release offered keeps Install as the action except while downloading or installing;
    // without one, Check, or Busy while checking.
    for (const auto& r : rows) {
        QCOMPARE(updateStatusText(r.state, r.available, "It broke.", "updates.example"), r.text);
        // updateAction only needs to know whether a release exists.
        QCOMPARE(updateAction(r.state, r.available.has_value()), r.action);
    }
    QCOMPARE(installLabel("1.5.0"), QString("Install 1.5.0 and relaunch"));
}

void TestUpdater::updateRowActsAndStoresTheSwitch()
{
    m_server->set("/release.json", {200, releaseList("1.5.0", m_server->url("/none.tar.gz"), QString(64, 'a')), {}});
    auto updater = makeUpdater();
    UpdateRow row(*updater);
    auto* status = row.findChild<QLabel*>();
    // Nothing checked yet: the status names the configured host.
    QCOMPARE(status->text(), QString("Updates come from 127.0.0.1."));
    QAbstractButton* check = nullptr;
    // The check button is found by its accessible name, which changes to the install label once a
    // release is found.
    for (auto* b : row.findChildren<QAbstractButton*>())
        if (b->accessibleName() == UpdateRow::kCheckLabel)
            check = b;
    QVERIFY(check);
    check->click();
    QTRY_COMPARE(status->text(), QString("Halyard 1.5.0 is available."));
    QCOMPARE(check->accessibleName(), QString("Install 1.5.0 and relaunch"));

    auto* toggle = row.findChild<QCheckBox*>();
    // The switch starts checked, and each click writes the preference at once.
    QVERIFY(toggle->isChecked());
    toggle->click();
    QVERIFY(!Prefs::shared().autoUpdateCheck());
    toggle->click();
    QVERIFY(Prefs::shared().autoUpdateCheck());
}

QTEST_MAIN(TestUpdater)
#include "test_updater.moc"
