#include "HomeWatcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace halyard {

namespace {

constexpr qint64 kMostRead = 1 << 20; // both files are small; a huge one still counts as changed

// What a file holds now; absent and empty differ.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("\0absent");
    return QByteArrayLiteral("=") + f.read(kMostRead);
}

// The home itself, or the nearest folder above it that exists, to see it made.
QString watchedFolder(const QString& home)
{
    QString dir = QDir::cleanPath(home);
    while (!QFileInfo(dir).isDir()) {
        const QString up = QFileInfo(dir).path();
        if (up == dir)
            return {};
        dir = up;
    }
    return dir;
}

} // namespace

HomeWatcher::HomeWatcher(const QString& home, QObject* parent)
    : QObject(parent), m_home(QDir::cleanPath(home))
{
    m_settings = contentOf(m_home + QStringLiteral("/settings.json"));
    m_mesh = contentOf(m_home + QStringLiteral("/mesh.json"));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &HomeWatcher::changed);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &HomeWatcher::changed);
    arm();
}

void HomeWatcher::arm()
{
    // Files are watched too, for editors that write in place; a rename
    // replaces the watched file, so the set is renewed on every event.
    QSet<QString> want;
    if (const QString dir = watchedFolder(m_home); !dir.isEmpty())
        want.insert(dir);
    for (const char* name : {"/settings.json", "/mesh.json"}) {
        const QString path = m_home + QLatin1String(name);
        if (QFileInfo(path).isFile())
            want.insert(path);
    }
    QStringList drop;
    const QStringList watched = m_watcher.files() + m_watcher.directories();
    for (const QString& path : watched)
        if (!want.remove(path))
            drop << path;
    if (!drop.isEmpty())
        m_watcher.removePaths(drop);
    if (!want.isEmpty())
        m_watcher.addPaths(QStringList(want.begin(), want.end()));
}

void HomeWatcher::changed()
{
    arm();
    m_settle = Clock::shared().after(kSettleSeconds, this, [this] { settle(); });
}

void HomeWatcher::settle()
{
    arm();
    const QByteArray settings = contentOf(m_home + QStringLiteral("/settings.json"));
    const QByteArray mesh = contentOf(m_home + QStringLiteral("/mesh.json"));
    const bool settingsMoved = settings != m_settings;
    const bool meshMoved = mesh != m_mesh;
    m_settings = settings;
    m_mesh = mesh;
    if (settingsMoved)
        emit settingsChanged();
    if (meshMoved)
        emit meshChanged();
}

} // namespace halyard
