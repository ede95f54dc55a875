#pragma once

// Helpers of the pairing tests: widgets found by accessible name, and the
// real cleat serving a small mesh with a given mesh.json.

#include "cleat/CleatProcess.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace pairingtest {

// The shown widget of type T under `root` with that accessible name.
template<typename T = QWidget>
T* named(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName() == name && w->isVisibleTo(root))
            return w;
    return nullptr;
}

inline bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Starts `cleat` on a scenario (the small one unless named) with `mesh` as its mesh.json (none when empty), and
// points this process's client at it (the home's settings name the default
// address; the test's cleat listens elsewhere). False when it didn't start.
inline bool serveMesh(cleattest::CleatProcess& cleat, const QJsonObject& mesh,
                      const QString& scenario = QStringLiteral(HALYARD_FIXTURES "/../../resources/scenarios/small.json"))
{
    if (!mesh.isEmpty() && !writeFile(cleat.homeFile("mesh.json"), QJsonDocument(mesh).toJson()))
        return false;
    if (!cleat.start({"--scenario", scenario}))
        return false;
    const QJsonObject settings{{"local_addr", QString("127.0.0.1:%1").arg(cleat.port())}};
    if (!writeFile(cleat.homeFile("settings.json"), QJsonDocument(settings).toJson()))
        return false;
    qputenv("CLEAT_HOME", cleat.home().toUtf8());
    return true;
}

} // namespace pairingtest
