#include "Home.h"

#include "connector/ConnectorClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cleat {

QString homeDir()
{
    // The app finds us by the same rules, so they live in one place.
    const QString dir = halyard::ConnectorClient::homeDir();
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    return dir;
}

QString homePath(const QString& name) { return homeDir() + QLatin1Char('/') + name; }

QString localAddr()
{
    homeDir(); // the home exists from the first use on
    return halyard::ConnectorClient::localAddress();
}

QString ensureToken()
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
    writeFileAtomic(path, hex + '\n');
    return QString::fromLatin1(hex);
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
