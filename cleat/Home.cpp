#include "Home.h"

#include "connector/ConnectorClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cleat {

namespace {

// A home without settings gets the default address written down, so the
// file the user (or the app's settings) edits is already there. Linked into
// place: a settings.json written meanwhile by someone else is never replaced.
void ensureSettings(const QString& dir)
{
    const QString path = dir + QStringLiteral("/settings.json");
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink())
        return;
    // With no file yet this is the default address.
    const QJsonObject settings{{QStringLiteral("local_addr"), halyard::ConnectorClient::localAddress()}};
    QTemporaryFile temp(dir + QStringLiteral("/.settings.json.XXXXXX"));
    if (!temp.open())
        return;
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray data = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    if (temp.write(data) != data.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
        return;
    const QByteArray from = QFile::encodeName(temp.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (::link(from.constData(), to.constData()) != 0 && errno != EEXIST && !QFileInfo::exists(path)) {
        // A file system without hard links: a rename, which may only lose a
        // race it would otherwise have lost anyway.
        if (::rename(from.constData(), to.constData()) == 0)
            temp.setAutoRemove(false);
    }
}

} // namespace

QString homeDir()
{
    // The app finds us by the same rules, so they live in one place.
    const QString dir = halyard::ConnectorClient::homeDir();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    // Once per home and run: the settings are looked at on first use only.
    static QMutex mutex;
    static QString settled;
    QMutexLocker lock(&mutex);
    if (settled != dir) {
        ensureSettings(dir);
        settled = dir;
    }
    return dir;
}

QString homePath(const QString& name) { return homeDir() + QLatin1Char('/') + name; }

QString localAddr()
{
    homeDir(); // the home exists from the first use on
    return halyard::ConnectorClient::localAddress();
}

QString ensureToken(QString* error)
{
    const QString path = homePath(QStringLiteral("local.token"));
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
        const QString token = QString::fromUtf8(f.readAll()).trimmed();
        if (!token.isEmpty()) {
            // Whoever can read the token can act for the user.
            struct stat st{};
            if (::fstat(f.handle(), &st) == 0 && (st.st_mode & 077)) {
                if (::fchmod(f.handle(), 0600) == 0)
                    std::fprintf(stderr, "cleat: local.token could be read by other users; it is now private (0600)\n");
                else
                    std::fprintf(stderr, "cleat: local.token can be read by other users and can't be made private: %s\n",
                                 std::strerror(errno));
            }
            return token;
        }
    }
    QByteArray raw(32, Qt::Uninitialized);
    for (auto& b : raw)
        b = char(QRandomGenerator::system()->bounded(256));
    const QByteArray hex = raw.toHex();
    // A token nobody else can read back would lock every client out.
    if (!writeFileAtomic(path, hex + '\n', error))
        return {};
    return QString::fromLatin1(hex);
}

std::optional<QString> homeUnwritable()
{
    QTemporaryFile probe(homePath(QStringLiteral(".probe.XXXXXX")));
    if (probe.open())
        return std::nullopt;
    return QStringLiteral("the connector's home %1 can't be written (%2); make it writable by this user or point "
                          "CLEAT_HOME elsewhere")
        .arg(homeDir(), probe.errorString());
}

bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(data);
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace cleat
