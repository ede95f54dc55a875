#pragma once

#include "base/Clock.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

namespace halyard {

// Watches the connector's home for settings.json and mesh.json written while
// the app runs (by `cleat init`, an editor, the connector itself). Bursts of
// file events settle on the Clock before anything is reported, and only real
// changes of a file's content are. A home that does not exist yet is waited for.
class HomeWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr double kSettleSeconds = 0.3;

    explicit HomeWatcher(const QString& home, QObject* parent = nullptr);

    QString home() const { return m_home; }

signals:
    void settingsChanged();
    void meshChanged();

private:
    void arm();
    void changed();
    void settle();

    QString m_home;
    QFileSystemWatcher m_watcher;
    Timer m_settle;
    QByteArray m_settings;
    QByteArray m_mesh;
};

} // namespace halyard
