/*
 * Checks a release list over HTTPS, downloads and verifies a release, and replaces the installed
 * tree, reporting progress through State and whether a release is offered. check calls fetch, and
 * fetched parses the reply and sets the state. install runs fetch with a follow-up step that
 * checks the install location and calls download. download streams the archive to a temporary
 * file. downloaded checks the host, the status and the SHA-256, then a worker thread runs
 * update::prepare. prepared replaces the tree and calls the Effects hooks. fail is the common exit
 * from the download and install steps. shared() returns the setShared override when one is set.
 */
#include "Updater.h"

#include "ConnectorServices.h"
#include "Signing.h"
#include "base/Prefs.h"
#include "platform/WakeSignal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>

#include <unistd.h>

#ifndef HALYARD_UPDATE_URL
// Fallback when the build does not define a list URL. An empty URL gives an empty host, and fetch
// then fails with the no-release-list message.
#define HALYARD_UPDATE_URL ""
#endif
#ifndef HALYARD_VERSION
#define HALYARD_VERSION "0"
#endif

namespace halyard {

namespace {

Updater* g_override = nullptr;

// The release list is capped at 1 << 20 = 1048576 bytes.
constexpr qint64 kReleaseListLimit = 1 << 20;

// Reads at most 64 KiB of the version file under root. It falls back to the compile-time version
// when the file is missing or unreadable, or when no version parses from it.
QString installedVersion(const QString& root)
{
    QFile f(root + QStringLiteral("/") + QLatin1String(update::kVersionFile));
    if (f.open(QIODevice::ReadOnly))
        if (const QString v = update::parseVersionFile(f.read(64 * 1024)).version; !v.isEmpty())
            return v;
    return QStringLiteral(HALYARD_VERSION);
}

// access with W_OK checks write permission using the real user and group IDs of the process.
bool writable(const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// Writable means both the root folder and the folder that contains it pass the write check.
update::Location locationOf(const QString& root)
{
    update::Location l;
    l.root = root;
    l.hasVersion = QFileInfo(root + QStringLiteral("/") + QLatin1String(update::kVersionFile)).isFile();
    l.writable = writable(root) && writable(QFileInfo(root).absolutePath());
    return l;
}

// Returns -1 when the reply carries no HTTP status, for example when the connection failed before
// any response.
int httpStatus(QNetworkReply* reply)
{
    const QVariant v = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return v.isValid() ? v.toInt() : -1;
}

} // namespace

// The environment overrides exist only in builds that define HALYARD_UPDATE_TESTING. The install
// root is the canonical parent of the program's folder, and canonicalPath returns an empty string
// when that path does not exist.
Updater::Config Updater::Config::fromBuild()
{
    Config c;
    c.releaseList = QUrl(QStringLiteral(HALYARD_UPDATE_URL));
#ifdef HALYARD_UPDATE_TESTING
    if (const QString url = qEnvironmentVariable("HALYARD_UPDATE_URL"); !url.isEmpty())
        c.releaseList = QUrl(url);
    if (const QString ca = qEnvironmentVariable("HALYARD_UPDATE_CA"); !ca.isEmpty())
        c.trusted = QSslCertificate::fromPath(ca);
#endif
    c.host = c.releaseList.host();
    c.appId = QString::fromLatin1(update::kAppId);
    const QString programDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    c.installRoot = programDir.isEmpty() ? QString() : QDir(programDir + QStringLiteral("/..")).canonicalPath();
    c.runningVersion = installedVersion(c.installRoot);
    c.publicKey = Signing::builtIn().publicKey();
    return c;
}

Updater::Effects Updater::Effects::real()
{
    Effects e;
    e.restartServices = [](const QString& root) {
        // A connector home of the user's own choosing is never managed.
        if (qEnvironmentVariableIsSet("CLEAT_HOME"))
            return;
        // Stopped here, started again by the new copy's launch.
        const QString cleat = QStringLiteral("/libexec/halyard/cleat");
        services::stopServicesOf(root + cleat);
        services::stopServicesOf(update::previousTree(root) + cleat);
    };
    // The root is the parent of the program's folder. The script receives the root, the previous
    // tree and the failed tree as positional arguments, and is started detached so it keeps
    // running after quit.
    e.relaunch = [](const QString& program) {
        const QString root = QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/.."));
        QProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), update::relaunchScript(), root,
                                                            update::previousTree(root), update::failedTree(root)});
    };
    e.quit = [] { QCoreApplication::quit(); };
    return e;
}

Updater::Updater(QObject* parent) : Updater(Config::fromBuild(), Effects::real(), parent) {}

Updater::Updater(Config config, Effects effects, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_effects(std::move(effects))
{
}

Updater::~Updater()
{
    if (g_override == this)
        g_override = nullptr;
}

// The override set by setShared comes first. Otherwise a single instance is created on the first
// call and never deleted.
Updater& Updater::shared()
{
    if (g_override)
        return *g_override;
    static Updater* instance = new Updater; // lives until exit, like the app
    return *instance;
}

void Updater::setShared(Updater* updater)
{
    g_override = updater;
}

// Created lazily on first use and owned by this updater as its QObject child.
QNetworkAccessManager& Updater::network()
{
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return *m_network;
}

// AlwaysNetwork bypasses any cache. The configured CA certificates are added to the default set
// rather than replacing it, and every request gets the same transfer timeout.
QNetworkRequest Updater::request(const QUrl& url) const
{
    QNetworkRequest r(url);
    r.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Halyard/") + m_config.runningVersion);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setTransferTimeout(kRequestTimeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_config.trusted);
    r.setSslConfiguration(tls);
    return r;
}

// --- Checking ------------------------------------------------------------------

void Updater::start()
{
    // Safe to call twice: only the first call cleans up, starts the first and the repeating
    // timers, and listens for wake signals.
    if (m_started)
        return;
    m_started = true;
    cleanUpEarlierUpdate();
    m_first = Clock::shared().after(kFirstCheckSeconds, this, [this] { automaticCheck(); });
    m_timer = Clock::shared().every(kCheckEverySeconds, this, [this] { automaticCheck(); });
    m_wake = WakeSignal::createSystem(this);
    connect(m_wake, &WakeSignal::woke, this, &Updater::woke);
}

void Updater::automaticCheck()
{
    if (Prefs::shared().autoUpdateCheck())
        check();
}

void Updater::woke() { checkIfStale(kWakeCheckAge); }

// Skips when automatic checks are off or a check, download or install is running. A negative
// m_lastCheck means no check has finished yet. For example, with a limit of 3600 s, a check that
// finished 1000 s ago blocks a new one.
void Updater::checkIfStale(double maxAgeSeconds)
{
    if (!Prefs::shared().autoUpdateCheck() || m_state == State::Checking || busy())
        return;
    if (m_lastCheck >= 0 && Clock::shared().now() - m_lastCheck < maxAgeSeconds)
        return;
    check();
}

void Updater::check()
{
    fetch({});
}

// Returns without calling then when busy or when there is no host. After a reply finishes, then
// runs after fetched and after m_lastCheck is updated, whether the check succeeded or failed.
void Updater::fetch(std::function<void()> then)
{
    if (busy())
        return;
    if (m_config.host.isEmpty()) {
        setState(State::Failed, update::text::noReleaseList());
        return;
    }
    setState(State::Checking);
    QNetworkReply* reply = network().get(request(m_config.releaseList));
    connect(reply, &QNetworkReply::finished, this, [this, reply, then = std::move(then)] {
        reply->deleteLater();
        fetched(reply);
        m_lastCheck = Clock::shared().now();
        emit lastCheckChanged();
        if (then)
            then();
    });
}

void Updater::fetched(QNetworkReply* reply)
{
    // No status together with an error means a network failure, shown with Qt's error text. Any
    // status other than 200, or no status and no error, gets the generic message.
    const int status = httpStatus(reply);
    if (status < 0 && reply->error() != QNetworkReply::NoError) {
        setState(State::Failed, reply->errorString());
        return;
    }
    if (status != 200) {
        setState(State::Failed, update::text::serverDidNotAnswer());
        return;
    }
    // Reading one byte beyond the limit is how an oversized list is told apart from one exactly at
    // the limit.
    const QByteArray body = reply->read(kReleaseListLimit + 1);
    if (body.size() > kReleaseListLimit) {
        setState(State::Failed, update::text::unreadable());
        return;
    }
    const auto parsed = update::parseReleaseList(body, m_config.host);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        setState(State::Failed, *error);
        return;
    }
    const Release& release = std::get<Release>(parsed);
    // A newer release is offered and the state returns to Idle. Otherwise any earlier offer is
    // cleared and the state is UpToDate.
    if (update::isNewer(release.version, m_config.runningVersion)) {
        setAvailable(release); // announces only a release it didn't hold already
        setState(State::Idle);
    } else {
        setAvailable(std::nullopt);
        setState(State::UpToDate);
    }
}

// --- Installing ------------------------------------------------------------------

void Updater::install()
{
    if (busy())
        return;
    // install always checks again first, so m_available holds whatever the fresh list offered. A
    // failed check leaves an earlier offer in place, and the follow-up step then ends early.
    fetch([this] {
        // A release announced earlier stays on offer when this check fails.
        if (!m_available)
            return;
        if (const auto refusal = update::locationRefusal(locationOf(m_config.installRoot))) {
            setState(State::Failed, *refusal);
            return;
        }
        download(*m_available);
    });
}

void Updater::download(const Release& release)
{
    setState(State::Downloading);
    // The temporary file lives in the updates folder, and the work folder is later made beside it,
    // from the download's own path.
    const QString updates = m_config.updates.isEmpty() ? update::updatesFolder() : update::resolvedFolder(m_config.updates);
    m_download = std::make_unique<QTemporaryFile>(updates + QStringLiteral("/download-XXXXXX"));
    if (!m_download->open()) {
        fail(m_download->errorString());
        return;
    }
    QNetworkRequest get = request(QUrl(release.url));
    // With UserVerifiedRedirectPolicy each redirect waits until redirectAllowed is emitted. The
    // redirected handler below emits it only for targets on the update host.
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = network().get(get);
    // The flag is shared because the redirect handler sets it and the finished handler reads it
    // after this function has returned.
    auto offHost = std::make_shared<bool>(false);
    // Every hop must stay on the update host over https.
    connect(reply, &QNetworkReply::redirected, this, [this, reply, offHost](const QUrl& to) {
        if (update::onHost(to.toString(), m_config.host)) {
            emit reply->redirectAllowed();
        } else {
            *offHost = true;
            reply->abort();
        }
    });
    // The body is written to disk as it arrives, so a large archive is never held in memory all at
    // once.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (m_download)
            m_download->write(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, release, offHost] {
        reply->deleteLater();
        downloaded(reply, release, *offHost);
    });
}

void Updater::downloaded(QNetworkReply* reply, const Release& release, bool offHost)
{
    // offHost is checked first, because an aborted reply also reports an error and would otherwise
    // get the generic message.
    if (offHost) {
        fail(update::text::notFromHost(m_config.host));
        return;
    }
    const int status = httpStatus(reply);
    if (status < 0 && reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    if (status != 200 || reply->error() != QNetworkReply::NoError) {
        fail(update::text::downloadFailed());
        return;
    }
    // The final URL is checked again, in case the reply ended up off the host without going
    // through the redirect handler.
    if (!update::onHost(reply->url().toString(), m_config.host)) {
        fail(update::text::notFromHost(m_config.host));
        return;
    }
    // Writes any bytes not yet drained by readyRead, then flushes so the hash below sees the whole
    // file.
    m_download->write(reply->readAll());
    if (!m_download->flush()) {
        fail(m_download->errorString());
        return;
    }
    // The expected hash is lowercased before comparing, so an uppercase hex value in the release
    // list still matches.
    if (update::sha256Of(m_download->fileName()) != release.sha256.toLower()) {
        fail(update::text::checksumMismatch());
        return;
    }

    setState(State::Installing);
    const QString updates = QFileInfo(m_download->fileName()).absolutePath();
    const QString work = update::makeWorkFolder(updates);
    if (work.isEmpty()) {
        fail(QStringLiteral("The update's working folder couldn't be made in ") + updates + QStringLiteral("."));
        return;
    }
    // Unpacking and hashing a whole tree takes a while: off the main thread,
    // touching nothing but its own files.
    const update::Expectation expect{release.version, m_config.runningVersion, m_config.appId, m_config.publicKey};
    // Index 0 holds the prepared tree's path and index 1 an error message. Both are QString, so
    // only the index tells them apart.
    auto result = std::make_shared<std::variant<QString, QString>>();
    QThread* worker = QThread::create([archive = m_download->fileName(), work, expect, result] {
        *result = update::prepare(archive, work, expect);
    });
    // The worker lives on another thread, so finished reaches this lambda as a queued call on this
    // object's thread, after the worker has written result.
    connect(worker, &QThread::finished, this, [this, worker, work, result] {
        worker->deleteLater();
        prepared(work, *result);
    });
    worker->start();
}

// The download is dropped first. On any failure the work folder is removed. On success the three
// effects run in order (stop services, relaunch, quit), and each is skipped when unset.
void Updater::prepared(const QString& workFolder, const std::variant<QString, QString>& result)
{
    m_download.reset();
    if (result.index() == 1) {
        fail(std::get<1>(result), workFolder);
        return;
    }
    const QString& tree = std::get<0>(result);
    if (const auto failure = update::replaceTree(tree, m_config.installRoot, m_effects.rename)) {
        fail(*failure, workFolder);
        return;
    }
    if (m_effects.restartServices)
        m_effects.restartServices(m_config.installRoot);
    if (m_effects.relaunch)
        m_effects.relaunch(m_config.installRoot + QStringLiteral("/bin/halyard"));
    if (m_effects.quit)
        m_effects.quit();
}

// Drops the temporary download, removes the work folder when one is given, prints the message and
// sets Failed with it.
void Updater::fail(const QString& message, const QString& workFolder)
{
    m_download.reset();
    if (!workFolder.isEmpty())
        QDir(workFolder).removeRecursively();
    // Also for whoever started Halyard from a terminal.
    QTextStream(stderr) << "halyard: the update was refused: " << message << "\n";
    setState(State::Failed, message);
}

// Runs only when the install root has a version file. It then deletes the previous tree and every
// entry in the updates folder. Symlinks are removed as files, so their targets are never walked.
void Updater::cleanUpEarlierUpdate()
{
    // The copy that replaced an older one removes it once it runs, with the
    // working folders of that update.
    if (m_config.installRoot.isEmpty() || !locationOf(m_config.installRoot).hasVersion)
        return;
    const QString previous = update::previousTree(m_config.installRoot);
    if (QFileInfo::exists(previous))
        QDir(previous).removeRecursively();
    const QString updates = m_config.updates.isEmpty() ? update::updatesFolder() : m_config.updates;
    for (const QFileInfo& entry : QDir(updates).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// --- State ------------------------------------------------------------------------

void Updater::setAvailable(const std::optional<Release>& release)
{
    // Announces only real changes, so a re-check that finds the same release emits nothing.
    if (m_available == release)
        return;
    m_available = release;
    emit availableChanged();
}

void Updater::setState(State state, const QString& failureMessage)
{
    // The failure text is compared too, so a second failure with a different message still emits
    // stateChanged.
    if (m_state == state && m_failureMessage == failureMessage)
        return;
    m_state = state;
    m_failureMessage = failureMessage;
    emit stateChanged();
}

} // namespace halyard
