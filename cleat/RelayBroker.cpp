/*
 * Sets up and runs the local MQTT relay broker, and reads relay addresses for clients.
 * relayAddress turns a relay URL into host, port and TLS flag, and brokerAnswers probes a
 * host:port with a raw MQTT CONNECT. writeBrokerConfig lays out the relay folder that runRelay
 * starts Mosquitto with: password file, ACL and configuration. registerRelayLogin rewrites that
 * same password file, and runRelay watches the file's modification time, sending Mosquitto SIGHUP
 * on each change so new logins reach a running broker. shareOnTailnet puts the local listener on
 * the tailnet through tailscale serve.
 */
#include "RelayBroker.h"

#include "Commands.h"
#include "Home.h"
#include "Service.h"
#include "Spawn.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cleat {

namespace {

// Parameters of every password line; the iteration count is written into each line next to the
// Base64 salt and hash, so it travels with the line.
constexpr int kPbkdf2Iterations = 1000;
constexpr int kSaltBytes = 12;
constexpr int kHashBytes = 64;

// Started as root, Mosquitto would switch to its own user and lose the 0600 files.
QString ownUser()
{
    // Falls back to root when the uid has no passwd entry; the name goes into the configuration's
    // user line.
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("root");
}

QString relayFile(const QString& name) { return relayDir() + QLatin1Char('/') + name; }

// Yields an empty array for a missing or unreadable file, which registerRelayLogin treats as a
// password file with no lines.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

std::optional<RelayAddress> relayAddress(const QString& text, QString* error)
{
    // error must point to a string; it is written without a null check, here and in the other
    // functions taking one.
    if (const auto bad = checkRelayUrl(text)) {
        *error = *bad;
        return std::nullopt;
    }
    const QUrl url(text);
    RelayAddress a;
    a.tls = url.scheme().toLower() == QLatin1String("https");
    a.host = url.host();
    a.port = url.port(a.tls ? 8883 : 1883);
    return a;
}

// Tries each resolved address in turn until one answers, and returns false at once if the name
// doesn't resolve. The sockets are non-blocking, so connect normally reports EINPROGRESS and the
// first poll bounds the connect by timeoutMs; the second poll bounds the wait for the reply by the
// same amount, so one address can take up to twice timeoutMs.
bool brokerAnswers(const QString& host, int port, int timeoutMs)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (addrinfo* ai = found; ai && !answered; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        if ((::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) && ::poll(&p, 1, timeoutMs) == 1
            && !(p.revents & (POLLERR | POLLHUP))) {
            // MQTT 3.1.1 CONNECT: clean session, no client id, no login. Any
            // CONNACK (even "not authorised") means a broker listens.
            static const unsigned char connect[] = {0x10, 12, 0, 4, 'M', 'Q', 'T', 'T', 4, 0x02, 0, 10, 0, 0};
            unsigned char ack[4] = {};
            // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE in this process.
            if (::send(fd, connect, sizeof connect, MSG_NOSIGNAL) == ssize_t(sizeof connect)) {
                p = pollfd{fd, POLLIN, 0};
                // A reply shorter than four bytes, or none in time, leaves answered false and the
                // loop goes on to the next address.
                if (::poll(&p, 1, timeoutMs) == 1 && ::recv(fd, ack, sizeof ack, 0) == 4)
                    answered = ack[0] == 0x20 && ack[1] == 2;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return answered;
}

QString relayDir() { return homePath(QStringLiteral("relay")); }

// Rewrites the ACL and configuration on every call but creates the password file only when it is
// absent, so logins registered earlier survive a restart. Making dir/data also makes dir, which is
// then narrowed to owner-only access.
bool writeBrokerConfig(int port, QString* error)
{
    const QString dir = relayDir();
    if (!QDir().mkpath(dir + QStringLiteral("/data"))) {
        *error = QStringLiteral("could not create %1").arg(dir);
        return false;
    }
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // An empty password file gives password_file something to point at; nobody can log in until
    // registerRelayLogin adds a line.
    if (!QFile::exists(relayFile(QStringLiteral("passwd"))) && !writeFileAtomic(relayFile(QStringLiteral("passwd")), {}, error))
        return false;
    // Each login reaches only the topics under its own name: one mesh, one login.
    const QByteArray acl = "# Written by cleat. Every login is confined to its mesh's topics.\n"
                           "pattern readwrite cleat/%u/#\n";
    const QString conf = QStringLiteral(
                             "# Written by cleat relay at every start; edits are lost.\n"
                             "per_listener_settings false\n"
                             "user %5\n"
                             "allow_anonymous false\n"
                             "password_file %1\n"
                             "acl_file %2\n"
                             "listener %3 127.0.0.1\n"
                             "persistence true\n"
                             "persistence_location %4/\n"
                             "autosave_interval 5\n"
                             "persistent_client_expiration 1h\n"
                             "max_packet_size 4194304\n"
                             "max_queued_messages 10000\n"
                             "log_dest stderr\n"
                             "log_type error\n"
                             "log_type warning\n")
                             .arg(relayFile(QStringLiteral("passwd")), relayFile(QStringLiteral("acl")))
                             .arg(port)
                             .arg(dir + QStringLiteral("/data"), ownUser());
    // The ACL is written first; if that fails the configuration is not rewritten and the first
    // error is the one reported.
    return writeFileAtomic(relayFile(QStringLiteral("acl")), acl, error)
        && writeFileAtomic(relayFile(QStringLiteral("mosquitto.conf")), conf.toUtf8(), error);
}

// Draws a fresh random salt on each call, so the same password gives a different line every time.
// The result is the name directly followed by $7$, the iteration count, the salt and the hash,
// joined with $; the ':' after the name is inserted by the caller, as registerRelayLogin does.
QByteArray passwordLine(const QString& user, const QString& password)
{
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    RAND_bytes(salt, sizeof salt);
    const QByteArray pw = password.toUtf8();
    PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), salt, sizeof salt, kPbkdf2Iterations, EVP_sha512(), sizeof hash,
                      hash);
    return user.toUtf8() + "$7$" + QByteArray::number(kPbkdf2Iterations) + '$'
        + QByteArray(reinterpret_cast<const char*>(salt), sizeof salt).toBase64() + '$'
        + QByteArray(reinterpret_cast<const char*>(hash), sizeof hash).toBase64();
}

// Rebuilds the password file: drops empty lines and any line of the same user, then appends one
// new line, so registering twice leaves a single entry with the newest password. The atomic
// rewrite changes the file's modification time, which is what makes a running runRelay send
// SIGHUP.
bool registerRelayLogin(const MeshCredentials& creds, QString* error)
{
    if (!QDir().mkpath(relayDir())) {
        *error = QStringLiteral("could not create %1").arg(relayDir());
        return false;
    }
    const QString path = relayFile(QStringLiteral("passwd"));
    QList<QByteArray> lines = readFile(path).split('\n');
    const QByteArray prefix = creds.user.toUtf8() + ':';
    // Matching on the name with its colon keeps a login whose name merely begins with this one.
    lines.removeIf([&](const QByteArray& l) { return l.isEmpty() || l.startsWith(prefix); });
    QByteArray line = passwordLine(creds.user, creds.password);
    // passwordLine writes no colon, so one is inserted right after the name's UTF-8 bytes; the
    // byte length, not the character count, is the right offset for names beyond ASCII.
    line.insert(creds.user.toUtf8().size(), ':');
    lines << line;
    return writeFileAtomic(path, lines.join('\n') + '\n', error);
}

std::optional<QString> shareOnTailnet(const MeshConfig& mesh, QString* error)
{
    constexpr int kSharedPort = 8443;
    const QString tailscale = findProgram(QStringLiteral("tailscale"));
    if (tailscale.isEmpty()) {
        *error = QStringLiteral("Tailscale isn't installed, so the relay stays reachable from this computer only");
        return std::nullopt;
    }
    const SpawnResult status = spawnProgram({tailscale, QStringLiteral("status"), QStringLiteral("--json")}, 10000);
    const QJsonObject self = QJsonDocument::fromJson(status.out).object().value(QLatin1String("Self")).toObject();
    QString dns = self.value(QLatin1String("DNSName")).toString();
    // The DNS name may end with the root dot; it is dropped so the returned URL has a plain host.
    if (dns.endsWith(QLatin1Char('.')))
        dns.chop(1);
    // A failed status and a missing DNS name are both reported as Tailscale not running.
    if (!status.ok() || dns.isEmpty()) {
        *error = QStringLiteral("Tailscale isn't running on this computer, so the relay stays reachable from this "
                                "computer only; start Tailscale and share again");
        return std::nullopt;
    }
    const auto local = relayAddress(mesh.relay, error);
    if (!local)
        return std::nullopt;
    const SpawnResult served = spawnProgram({tailscale, QStringLiteral("serve"), QStringLiteral("--bg"),
                                             QStringLiteral("--tls-terminated-tcp=%1").arg(kSharedPort),
                                             QStringLiteral("tcp://127.0.0.1:%1").arg(local->port)},
                                            20000);
    if (!served.ok()) {
        *error = QStringLiteral("tailscale serve failed: %1")
                     .arg(QString::fromUtf8(served.err + served.out).trimmed().section(QLatin1Char('\n'), 0, 0));
        return std::nullopt;
    }
    return QStringLiteral("https://%1:%2").arg(dns).arg(kSharedPort);
}

namespace {

// Set by the signal handler and read by runRelay's loop; sig_atomic_t keeps the write valid inside
// a handler.
volatile sig_atomic_t gStop = 0;
void onStopSignal(int) { gStop = 1; }

bool portFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Used only to notice a change, so runRelay compares the values and never reads them as times.
qint64 mtimeMs(const QString& path) { return QFileInfo(path).lastModified().toMSecsSinceEpoch(); }

} // namespace

// Order matters: arguments, then whether Mosquitto is installed, then a probe for a broker already
// answering (told apart from a merely busy port), then the configuration and any pending login,
// and only then the signal handlers and the child. The loop polls every 100 ms until Mosquitto
// exits, which fails, or SIGTERM/SIGINT arrives, which stops and reaps the child and returns 0.
int runRelay(const QStringList& args)
{
    int port = kRelayPort;
    // Only the exact form --port N is accepted; --port 0 or --port 70000 fail the range check.
    if (args.size() == 2 && args.at(0) == QLatin1String("--port")) {
        bool ok = false;
        port = args.at(1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            return fail(QStringLiteral("--port needs a port number"));
    } else if (!args.isEmpty()) {
        return fail(QStringLiteral("usage: cleat relay [--port N]"));
    }
    const QString broker = findProgram(QStringLiteral("mosquitto"));
    if (broker.isEmpty())
        return fail(QStringLiteral("the relay needs Mosquitto; install the mosquitto package"));
    // A running relay would also make portFree fail, so the broker probe goes first to give the
    // more exact message.
    if (brokerAnswers(QString::fromLatin1(kRelayHost), port))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1; another relay already answers there").arg(port));
    if (!portFree(port))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1; another program may be using that port").arg(port));
    QString error;
    if (!writeBrokerConfig(port, &error))
        return fail(error);
    // A mesh made on this relay before it ran gets its login now.
    if (const auto mesh = readMesh(); mesh && mesh->localRelay && mesh->creds.complete()
                                       && !registerRelayLogin(mesh->creds, &error))
        return fail(error);

    // The handler only sets gStop; the loop sees it on its next pass, within about 100 ms.
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int rc = 0;
    // startProgram fills rc on failure, and it is turned into text by strerror below.
    const pid_t child = startProgram({broker, QStringLiteral("-c"), relayFile(QStringLiteral("mosquitto.conf"))}, {}, false, &rc);
    if (child < 0)
        return fail(QStringLiteral("could not start %1: %2").arg(broker, QString::fromLocal8Bit(std::strerror(rc))));
    // Flushed at once so a reader of stdout sees the line before the loop starts.
    std::printf("cleat: relay on 127.0.0.1:%d (Mosquitto pid %d)\n", port, int(child));
    std::fflush(stdout);

    // New logins (cleat init, join on this relay) reach the broker through a reload.
    const QString passwd = relayFile(QStringLiteral("passwd"));
    // Starts from the file's current time, so the configuration Mosquitto has just loaded is not
    // reloaded straight away.
    qint64 seen = mtimeMs(passwd);
    int status = 0;
    for (;;) {
        // WNOHANG keeps the loop going; done equals child only once Mosquitto has exited, and
        // status is then the raw wait status, not an exit code.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return fail(QStringLiteral("Mosquitto stopped (status %1); see the lines above").arg(status));
        if (gStop) {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
            return 0;
        }
        // Any change of modification time triggers one SIGHUP; registerRelayLogin's atomic rewrite
        // is such a change.
        if (const qint64 now = mtimeMs(passwd); now != seen) {
            seen = now;
            ::kill(child, SIGHUP);
        }
        ::usleep(100 * 1000);
    }
}

} // namespace cleat
