#pragma once

// Small helpers shared by the end-to-end tests that run the real programs
// under Xvfb.

#include "RealTimeTry.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace halyard::test {

// Runs a helper program (xdotool, import) to completion and returns its output.
inline QString run(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

inline void stop(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

// The environment for programs on that display: X11 only, no session bus
// (the tray icon then takes the XEmbed road).
inline QProcessEnvironment xEnvironment(int display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString(":%1").arg(display));
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "xcb");
    return env;
}

// Real time on purpose: these tests wait for real processes.
inline bool waitUntil(const std::function<bool()>& ready, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Xvfb on a display number it picks itself: two test programs starting at
// once can never take the same one. `display` is set once it accepts clients.
// -noreset: by default the server resets whenever its last client leaves, and
// a client connecting during that reset is refused.
inline bool startXvfb(QProcess& xvfb, const QString& program, int& display)
{
    xvfb.start(program, {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
    if (!xvfb.waitForStarted())
        return false;
    QByteArray out;
    const bool ready = waitUntil([&] {
        xvfb.waitForReadyRead(50);
        out += xvfb.readAllStandardOutput();
        return out.contains('\n') || xvfb.state() == QProcess::NotRunning;
    }, 30000); // a busy machine may take long to start a server; a bound, not a pause
    bool ok = false;
    display = out.trimmed().toInt(&ok);
    return ready && ok && xvfb.state() == QProcess::Running;
}

// trayer docked at the top right of the test display, once its window shows.
inline bool startTrayer(QProcess& trayer, const QProcessEnvironment& env)
{
    trayer.setProcessEnvironment(env);
    // Nobody reads its chatter, so a full pipe must never stall it.
    trayer.setStandardOutputFile(QProcess::nullDevice());
    trayer.setStandardErrorFile(QProcess::nullDevice());
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                            "--SetDockType", "true", "--transparent", "false"});
    return trayer.waitForStarted()
        && waitUntil([&] { return !run("xdotool", {"search", "--class", "trayer"}, env).isEmpty(); }, 30000);
}

// xcompmgr on the test display.
inline bool startCompositor(QProcess& compositor, const QProcessEnvironment& env)
{
    compositor.setProcessEnvironment(env);
    compositor.start("xcompmgr", {});
    return compositor.waitForStarted();
}

// Where a visible window with exactly that title sits; empty while there is none.
inline QRect windowRect(const QString& title, const QProcessEnvironment& env)
{
    const QStringList ids =
        run("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}, env).split('\n', Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        QHash<QString, int> v;
        for (const QString& line : run("xdotool", {"getwindowgeometry", "--shell", id}, env).split('\n'))
            v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
        if (v.value("WIDTH") > 1 && v.value("HEIGHT") > 1)
            return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
    }
    return {};
}

// Starts `cleat serve` with extra arguments in a home of its own under dir,
// on a free port, with a mesh in place so Halyard skips its setup window.
// Points env at that home (and at private config and cache folders).
inline bool startConnector(QProcess& cleat, QProcessEnvironment& env, const QString& dir, const QStringList& meshArgs)
{
    const QString home = dir + "/cleat";
    QDir().mkpath(home);
    const quint16 port = freePort();
    QFile settings(home + "/settings.json");
    if (!settings.open(QIODevice::WriteOnly))
        return false;
    settings.write(QString("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
    settings.close();
    env.insert("CLEAT_HOME", home);
    env.insert("XDG_CONFIG_HOME", dir + "/config");
    env.insert("XDG_CACHE_HOME", dir + "/cache");

    cleat.setProcessEnvironment(env);
    cleat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cleat.start(HALYARD_CLEAT_BIN, QStringList{"serve", "--addr", QString("127.0.0.1:%1").arg(port)} + meshArgs);
    if (!cleat.waitForStarted())
        return false;
    const bool answers = waitUntil(
        [&] {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port);
            return s.waitForConnected(200);
        },
        20000);
    if (!answers)
        return false;
    QFile mesh(home + "/mesh.json");
    if (!mesh.exists() && mesh.open(QIODevice::WriteOnly))
        mesh.write("{}");
    return true;
}

} // namespace halyard::test
