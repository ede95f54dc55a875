#include "ConnectorClient.h"

#include "EventStreamReader.h"
#include "ListenerOwner.h"
#include "base/Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace halyard {

namespace {

constexpr double kStreamIdleLimit = 60.0;
constexpr double kFirstDelay = 0.5;
constexpr double kMaxDelay = 5.0;
constexpr double kAfterOnlineWait = 0.5;
constexpr double kAfterOnlineDelay = 1.0;
constexpr double kGetTimeout = 10.0;
constexpr double kStatusTimeout = 10.0;
constexpr double kRouteTimeout = 30.0;
constexpr double kReadTimeout = 30.0;
// What Qt may hold unread of the stream before it stops reading the socket,
// so a connector that writes faster than we decode waits for us.
constexpr qint64 kStreamReadBuffer = qint64(4) << 20;
// An event this large (or a dropped line) leaves freed memory worth returning.
constexpr qsizetype kLargeEvent = qsizetype(4) << 20;

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// base + path; a "?" in the path starts the query.
QUrl urlFor(const QUrl& base, const QString& path)
{
    QUrl url = base;
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    QString rel = q < 0 ? path : path.left(q);
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + rel);
    if (q >= 0)
        url.setQuery(path.mid(q + 1));
    return url;
}

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest req(url);
    // The token is read afresh so a re-installed connector's new one is used.
    // Line breaks inside it could forge headers, so they never reach the wire.
    QByteArray token = ConnectorClient::token().toUtf8();
    token.replace('\r', QByteArray()).replace('\n', QByteArray()).replace('\0', QByteArray());
    req.setRawHeader("X-Cleat", token.isNull() ? QByteArray("") : token);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    return req;
}

QNetworkAccessManager* makeSession(QObject* parent)
{
    auto* net = new QNetworkAccessManager(parent);
    // The connector is on loopback: never through a proxy.
    net->setProxy(QNetworkProxy::NoProxy);
    return net;
}

int httpStatus(QNetworkReply* reply)
{
    // Transport failures (refused, aborted, timed out) have codes below 200;
    // HTTP error statuses still count as an answer.
    const int err = int(reply->error());
    if (err > 0 && err < 200)
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A JSON object whose values are all strings, or nothing.
std::optional<QJsonObject> stringObject(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (!it.value().isString())
            return std::nullopt;
    return obj;
}

// mkdir -p where every folder made gets `mode`.
std::optional<QString> makeDirs(const QString& path, mode_t mode)
{
    const QString clean = QDir::cleanPath(path);
    const QStringList parts = clean.split(QLatin1Char('/'));
    QString prefix = clean.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& part : parts) {
        if (part.isEmpty())
            continue;
        if (!prefix.isEmpty() && !prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        prefix += part;
        const QByteArray native = QFile::encodeName(prefix);
        if (::mkdir(native.constData(), mode) == 0)
            continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return QStringLiteral("Couldn't create the folder %1: %2.")
            .arg(prefix, errnoText(err == EEXIST ? ENOTDIR : err));
    }
    return std::nullopt;
}

// Freed blocks of a huge line sit in the allocator's arenas until trimmed;
// without this the app keeps a large event's size for the rest of its run.
void returnFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// The event-stream loop. Lives in its own thread with its own session, so a
// 1 MB snapshot is read and decoded off the main thread; results go through
// the handoff, which keeps their order and keeps only the newest snapshot.

class ConnectorClient::StreamWorker : public QObject {
public:
    StreamWorker(ConnectorClient* client, StreamHandoff* handoff, QUrl url)
        : m_client(client), m_handoff(handoff), m_url(std::move(url))
    {
    }

    // All below run on the worker thread.
    void restart()
    {
        halt();
        m_delay = kFirstDelay;
        attempt();
    }

    // Ends the loop: the open request and any pending wait, with no report.
    void halt()
    {
        m_wait.cancel();
        m_idle.cancel();
        m_online = false;
        if (QNetworkReply* reply = std::exchange(m_reply, nullptr)) {
            // Disconnected first, so the abort is never mistaken for the idle limit.
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
    }

    void shutdown(QThread* home)
    {
        halt();
        delete m_net;
        m_net = nullptr;
        moveToThread(home);
    }

private:
    void attempt()
    {
        report(LinkState::Connecting);
        if (const auto foreign = foreignListener(m_url.host(), m_url.port(80))) {
            qWarning("%s", qPrintable(*foreign));
            backOff();
            report(LinkState::Offline);
            return;
        }
        if (!m_net)
            m_net = makeSession(this);
        QNetworkRequest req = makeRequest(m_url);
        req.setRawHeader("Accept", "text/event-stream");
        m_reader = EventStreamReader();
        m_online = false;
        m_reply = m_net->get(req);
        m_reply->setReadBufferSize(kStreamReadBuffer);
        m_lastData = Clock::shared().now();
        armIdle(kStreamIdleLimit);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &StreamWorker::checkOpened);
        connect(m_reply, &QNetworkReply::readyRead, this, &StreamWorker::onData);
        connect(m_reply, &QNetworkReply::finished, this, &StreamWorker::onFinished);
    }

    void checkOpened()
    {
        if (m_online || !m_reply)
            return;
        if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            m_online = true;
            report(LinkState::Online);
        }
    }

    void onData()
    {
        if (!m_reply)
            return;
        m_lastData = Clock::shared().now();
        checkOpened();
        const QByteArray chunk = m_reply->readAll();
        if (!m_online)
            return; // the body of a refusal
        dispatch(m_reader.feed(chunk));
        if (m_reader.overflowed())
            dropOverlong();
    }

    // A line past the limit: the stream is reopened as after a failure, so a
    // connector that keeps doing it is tried less and less often.
    void dropOverlong()
    {
        halt();
        m_reader = EventStreamReader();
        backOff();
        report(LinkState::Offline);
        returnFreedMemory();
    }

    void onFinished()
    {
        QNetworkReply* reply = std::exchange(m_reply, nullptr);
        if (!reply)
            return;
        reply->disconnect(this);
        reply->deleteLater();
        m_idle.cancel();
        const bool wasOnline = std::exchange(m_online, false);
        if (wasOnline) {
            if (reply->error() == QNetworkReply::NoError) {
                dispatch(m_reader.feed(reply->readAll()));
                dispatch(m_reader.finish());
            }
            m_delay = kAfterOnlineDelay;
            waitThenAttempt(kAfterOnlineWait);
        } else {
            backOff();
        }
        report(LinkState::Offline);
    }

    // Waits the current delay, and doubles it for the next failure.
    void backOff()
    {
        const double wait = m_delay;
        m_delay = std::min(wait * 2, kMaxDelay);
        waitThenAttempt(wait);
    }

    // One timer per quiet stretch rather than one per chunk: when it fires
    // early because data came meanwhile, it waits out the rest.
    void armIdle(double seconds)
    {
        m_idle = Clock::shared().after(seconds, this, [this] {
            const double quiet = Clock::shared().now() - m_lastData;
            if (quiet + 1e-6 < kStreamIdleLimit) {
                armIdle(kStreamIdleLimit - quiet);
                return;
            }
            if (m_reply)
                m_reply->abort(); // reaches onFinished as a failed stream
        });
    }

    void waitThenAttempt(double seconds)
    {
        m_wait = Clock::shared().after(seconds, this, [this] { attempt(); });
    }

    void report(LinkState state) { wake(m_handoff->put(state)); }

    void wake(bool needed)
    {
        if (!needed)
            return;
        ConnectorClient* c = m_client;
        QMetaObject::invokeMethod(c, [c] { c->deliverStream(); }, Qt::QueuedConnection);
    }

    // Of several snapshots read at once only the newest that decodes matters:
    // the older ones would be replaced before anyone saw them.
    void dispatch(const QList<EventStreamReader::Event>& events)
    {
        std::optional<MeshView> newest;
        qsizetype newestAt = -1;
        bool large = false;
        for (qsizetype i = events.size() - 1; i >= 0 && !newest; --i) {
            if (events[i].name == "view") {
                newest = decodeMeshView(std::string_view(events[i].data.constData(), size_t(events[i].data.size())));
                newestAt = i;
            }
        }
        for (qsizetype i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            large = large || event.data.size() > kLargeEvent;
            if (event.name == "receipt") {
                if (auto receipt = decodeReceipt(std::string_view(event.data.constData(), size_t(event.data.size()))))
                    wake(m_handoff->put(std::move(*receipt)));
            } else if (i == newestAt && newest) {
                wake(m_handoff->put(std::move(*newest)));
            }
        }
        if (large)
            returnFreedMemory();
    }

    ConnectorClient* const m_client;
    StreamHandoff* const m_handoff;
    const QUrl m_url;
    QNetworkAccessManager* m_net = nullptr;
    QNetworkReply* m_reply = nullptr;
    EventStreamReader m_reader;
    bool m_online = false;
    double m_delay = kFirstDelay;
    double m_lastData = 0;
    Timer m_idle;
    Timer m_wait;
};

// ---------------------------------------------------------------------------

ConnectorClient::ConnectorClient(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<halyard::MeshView>();
    qRegisterMetaType<halyard::Receipt>();
    qRegisterMetaType<halyard::LinkState>();

    m_base = QUrl(QStringLiteral("http://") + localAddress());
    m_net = makeSession(this);

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("cleat-events"));
    m_handoff = std::make_unique<StreamHandoff>();
    m_worker = std::make_unique<StreamWorker>(this, m_handoff.get(), urlFor(m_base, QStringLiteral("api/events")));
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
}

ConnectorClient::~ConnectorClient()
{
    StreamWorker* w = m_worker.get();
    QThread* home = thread();
    QMetaObject::invokeMethod(w, [w, home] { w->shutdown(home); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_worker.reset();
}

void ConnectorClient::deliverStream()
{
    for (StreamHandoff::Entry& entry : m_handoff->take()) {
        if (const auto* state = std::get_if<LinkState>(&entry))
            emit linkChanged(*state);
        else if (const auto* receipt = std::get_if<Receipt>(&entry))
            emit receiptReceived(*receipt);
        else
            emit viewReceived(std::get<MeshView>(entry));
    }
}

void ConnectorClient::start()
{
    StreamWorker* w = m_worker.get();
    QMetaObject::invokeMethod(w, [w] { w->restart(); }, Qt::QueuedConnection);
}

void ConnectorClient::stop()
{
    StreamWorker* w = m_worker.get();
    QMetaObject::invokeMethod(w, [w] { w->halt(); }, Qt::QueuedConnection);
}

// --- Home and files ---

QString ConnectorClient::homeDir()
{
    const QByteArray env = qgetenv("CLEAT_HOME");
    if (!env.isEmpty())
        return QFile::decodeName(env);
    return QDir::homePath() + QStringLiteral("/.config/cleat");
}

QString ConnectorClient::localAddress()
{
    QFile file(homeDir() + QStringLiteral("/settings.json"));
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        const QJsonValue addr = doc.object().value(QLatin1StringView("local_addr"));
        if (addr.isString() && !addr.toString().trimmed().isEmpty())
            return addr.toString().trimmed();
    }
    return QStringLiteral("127.0.0.1:7717");
}

QString ConnectorClient::token()
{
    QFile file(homeDir() + QStringLiteral("/local.token"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

bool ConnectorClient::meshExists() { return QFile::exists(homeDir() + QStringLiteral("/mesh.json")); }

QString ConnectorClient::screenshotsPath()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) // the XDG rule: a relative value is ignored
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/cleat/shots");
}

std::optional<QString> ConnectorClient::screenshotsDir(QString* error)
{
    const QString dir = screenshotsPath();
    std::optional<QString> failure = makeDirs(dir, 0700);
    // Screenshots are private: keep the folder 0700 even if it existed.
    if (!failure && ::chmod(QFile::encodeName(dir).constData(), 0700) != 0)
        failure = QStringLiteral("Couldn't protect the folder %1: %2.").arg(dir, errnoText(errno));
    if (failure) {
        if (error)
            *error = *failure;
        return std::nullopt;
    }
    return dir;
}

std::optional<QString> ConnectorClient::writeSettings(const QJsonObject& settings)
{
    const QString home = homeDir();
    if (auto failure = makeDirs(home, 0700))
        return QStringLiteral("Couldn't save the connector settings. ") + *failure;

    // QJsonObject keeps its keys sorted, so the text comes out sorted.
    const QByteArray data = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    const QByteArray target = QFile::encodeName(home + QStringLiteral("/settings.json"));
    const QByteArray temp = QFile::encodeName(
        home + QStringLiteral("/.settings.json.%1.tmp").arg(qint64(::getpid())));
    const auto failed = [](int err) {
        return QStringLiteral("Couldn't save the connector settings: %1.").arg(errnoText(err));
    };

    int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Only a dead process that had our pid can have left it.
        ::unlink(temp.constData());
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return failed(errno);

    int err = 0;
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, data) || ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::rename(temp.constData(), target.constData()) != 0)
        err = errno;
    if (err) {
        ::unlink(temp.constData());
        return failed(err);
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    const int dirFd = ::open(QFile::encodeName(home).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

// --- Requests ---

void ConnectorClient::send(const QString& path, const QJsonObject* body, double timeoutSeconds,
                           Completion completion)
{
    // The token would let another user's program act for this one.
    if (const auto foreign = foreignListener(m_base.host(), m_base.port(80))) {
        qWarning("%s", qPrintable(*foreign));
        QMetaObject::invokeMethod(this, [completion = std::move(completion)] {
            if (completion)
                completion(std::nullopt, 0);
        }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req = makeRequest(urlFor(m_base, path));
    QNetworkReply* reply = nullptr;
    if (body) {
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply = m_net->post(req, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = m_net->get(req);
    }
    // A small answer has the whole limit to arrive; aborting reports status 0.
    auto limit = std::make_shared<Timer>(Clock::shared().after(timeoutSeconds, reply, [reply] { reply->abort(); }));
    connect(reply, &QNetworkReply::finished, this, [reply, limit, completion = std::move(completion)] {
        limit->cancel();
        reply->deleteLater();
        const int status = httpStatus(reply);
        std::optional<QByteArray> answer;
        if (status != 0)
            answer = reply->readAll();
        if (completion)
            completion(std::move(answer), status);
    });
}

void ConnectorClient::status(std::function<void(bool running)> completion)
{
    send(QStringLiteral("api/status"), nullptr, kStatusTimeout,
         [completion = std::move(completion)](const std::optional<QByteArray>&, int status) {
             if (completion)
                 completion(status == 200);
         });
}

void ConnectorClient::post(const QString& path, const QJsonObject& body, double timeoutSeconds, Completion completion)
{
    send(path, &body, timeoutSeconds, std::move(completion));
}

void ConnectorClient::get(const QString& path, Completion completion)
{
    send(path, nullptr, kGetTimeout, std::move(completion));
}

void ConnectorClient::route(const QString& text, const std::optional<QString>& screenshot,
                            std::function<void(std::optional<QString> requestId)> completion)
{
    QJsonObject body{{QStringLiteral("text"), text}};
    if (screenshot)
        body.insert(QStringLiteral("screenshot"), *screenshot);
    post(QStringLiteral("api/route"), body, kRouteTimeout,
         [completion = std::move(completion)](const std::optional<QByteArray>& answer, int status) {
             if (completion)
                 completion(requestId(status, answer));
         });
}

void ConnectorClient::read(const QString& agent, int lines, std::function<void(QString text)> completion)
{
    const QJsonObject body{{QStringLiteral("agent"), agent}, {QStringLiteral("lines"), lines}};
    post(QStringLiteral("api/read"), body, kReadTimeout,
         [completion = std::move(completion)](const std::optional<QByteArray>& answer, int status) {
             if (completion)
                 completion(readText(status, answer));
         });
}

std::optional<QString> ConnectorClient::requestId(int status, const std::optional<QByteArray>& body)
{
    if (status != 200 || !body)
        return std::nullopt;
    const auto obj = stringObject(*body);
    if (!obj || !obj->contains(QLatin1StringView("req")))
        return std::nullopt;
    return obj->value(QLatin1StringView("req")).toString();
}

QString ConnectorClient::readText(int status, const std::optional<QByteArray>& body)
{
    if (status == 0 || !body)
        return {};
    if (status != 200)
        return QString::fromUtf8(*body);
    const auto obj = stringObject(*body);
    return obj ? obj->value(QLatin1StringView("text")).toString() : QString();
}

std::optional<QString> ConnectorClient::browserError(int status, const std::optional<QByteArray>& body)
{
    if (status == 200)
        return std::nullopt;
    if (status == 0)
        return QStringLiteral("The connector isn't running.");
    const QString text = body ? QString::fromUtf8(*body).trimmed() : QString();
    // An empty refusal would leave the user with a blank error line.
    if (text.isEmpty())
        return QStringLiteral("The connector answered with status %1.").arg(status);
    return text;
}

} // namespace halyard
