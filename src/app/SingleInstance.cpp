/*
 * Keeps one instance per user session with an flock on a lock file and a local socket beside it,
 * both named by a hash of the display and settings folder. claim checks that the runtime folder is
 * private and opens the lock; while another process holds the lock, it hands the arguments over
 * and retries until a deadline. Once the lock is taken, it clears any leftover socket and listens.
 * Each later start sends one JSON line of arguments, gets "ok" back, and startedAgain fires.
 * release drops the socket and the lock at quit or destruction.
 */
#include "SingleInstance.h"

#include "base/Clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {

namespace {

// Unread data beyond this without a newline aborts the connection.
constexpr qint64 kMaxMessage = 64 * 1024;
constexpr double kRetrySeconds = 0.05;

QString runtimeFolder()
{
    const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!session.isEmpty())
        return session;
    // Without a session's folder: one of this user's own in the temporary folder.
    return QDir::tempPath() + QStringLiteral("/halyard-runtime-") + QString::number(::getuid());
}

// The folder exists, belongs to this user and only this user can enter it.
bool privateFolder(const QString& path)
{
    // The mkdir result is ignored, because an existing folder fails mkdir and is then checked like
    // a new one. lstat does not follow a symlink, so a link fails S_ISDIR; mode 0755 fails the
    // 0077 test, while 0700 passes.
    const QByteArray name = QFile::encodeName(path);
    ::mkdir(name.constData(), 0700);
    struct stat st {};
    return ::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
        && (st.st_mode & 0077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    // A Halyard on its way out (an update relaunching) makes way at once.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SingleInstance::release);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release()
{
    if (m_server)
        m_server->close();
    if (m_lock >= 0)
        ::close(m_lock);
    // Resetting to -1 stops a second release, from the destructor after aboutToQuit, from closing
    // the descriptor again.
    m_lock = -1;
}

QString SingleInstance::socketPath()
{
    // Two displays of one user are two sessions; so are two settings folders.
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        display = qEnvironmentVariable("DISPLAY");
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QByteArray key = QCryptographicHash::hash((display + u'\n' + config).toUtf8(), QCryptographicHash::Sha256);
    return runtimeFolder() + QStringLiteral("/halyard-") + QString::fromLatin1(key.toHex().left(16));
}

SingleInstance::Role SingleInstance::claim(const QStringList& args)
{
    const QString path = socketPath();
    if (!privateFolder(runtimeFolder())) {
        m_error = QStringLiteral("%1 is not a folder only you can use; set XDG_RUNTIME_DIR to one").arg(runtimeFolder());
        return Role::Failed;
    }
    // O_CLOEXEC keeps child processes from inheriting the descriptor, and with it the lock, after
    // this process ends.
    m_lock = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock < 0) {
        m_error = QStringLiteral("cannot open %1.lock: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return Role::Failed;
    }
    // The holder may be starting (no socket yet) or ending (no answer, the
    // lock about to go, as when an update relaunches): ask until one or the
    // other settles.
    const QDeadlineTimer deadline(kClaimMs);
    while (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        // Each attempt waits at most kAnswerMs and never past the overall deadline: with 300 ms
        // left it gets 300, and with 5 s left it gets 1000.
        if (handOver(args, std::min<qint64>(kAnswerMs, std::max<qint64>(1, deadline.remainingTime()))))
            return Role::HandedOver;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("Halyard is already running in this session but didn't answer");
            return Role::Failed;
        }
        QEventLoop pause;
        // A nested event loop waits out the pause, so events keep being handled; the timer object
        // lives until the pause ends.
        const Timer resume = Clock::shared().after(kRetrySeconds, &pause, [&pause] { pause.quit(); });
        pause.exec();
    }
    // Ours now: a socket left by a Halyard that crashed goes.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        return Role::Failed;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::First;
}

bool SingleInstance::handOver(const QStringList& args, qint64 withinMs)
{
    const QDeadlineTimer deadline(withinMs);
    const auto left = [&deadline] { return int(std::max<qint64>(1, deadline.remainingTime())); };
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(left()))
        return false;
    socket.write(QJsonDocument(QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(args)}})
                     .toJson(QJsonDocument::Compact)
                 + '\n');
    if (!socket.waitForBytesWritten(left()))
        return false;
    while (!socket.canReadLine())
        if (deadline.hasExpired() || !socket.waitForReadyRead(left()))
            return false;
    // Only a reply line of exactly ok, with whitespace trimmed, counts as handed over.
    return socket.readLine().trimmed() == "ok";
}

void SingleInstance::accept()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            // A line that isn't a JSON object gives empty arguments and is still answered ok;
            // non-string entries become empty strings.
            const QJsonObject message = QJsonDocument::fromJson(socket->readLine(kMaxMessage)).object();
            QStringList args;
            for (const QJsonValue& arg : message.value(QLatin1String("args")).toArray())
                args << arg.toString();
            socket->write("ok\n");
            socket->disconnectFromServer();
            emit startedAgain(args);
        });
    }
}

} // namespace halyard
