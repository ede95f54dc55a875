/*
 * Builds a throwaway world of private tmux servers whose panes run fake claude and codex programs,
 * and runs cleat serve against those servers. LocalWorld links one fake agent under both names
 * into its bin folder and puts that folder and a private TMUX_TMPDIR into the environment of
 * cleat. window() and agent() create panes through tmux with the same environment, so programs in
 * panes reach the cleat that startCleat() configured. The sockets that were used are remembered
 * and each server is killed on destruction, after cleat stops. LocalView and lastView read the
 * agents and inbox of the first machine in the newest view event.
 */
#pragma once

// A private tmux server with fake agent programs of ours, and the real cleat
// serving this computer's agents from it. Header-only, for the tests and the
// benchmark that need real panes.

#include "CleatProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#ifndef CLEAT_FAKE_AGENT
#error "CLEAT_FAKE_AGENT must name tests/cleat/agents/fake-agent"
#endif

namespace cleattest {

class LocalWorld {
public:
    LocalWorld()
    {
        // Absolute, so that socket, bin and project paths stay valid when handed to tmux and to
        // the cleat child.
        root_ = QDir(tmp_.path()).absolutePath();
        QDir().mkpath(bin());
        QDir().mkpath(root_ + QStringLiteral("/tmux"));
        // One symbolic link per agent kind, both to the same fake agent program; QFile::link
        // leaves an existing link alone and reports false.
        for (const char* kind : {"claude", "codex"})
            QFile::link(QStringLiteral(CLEAT_FAKE_AGENT), bin() + QLatin1Char('/') + QLatin1String(kind));
        // Only our own servers: the user's tmux folder is a private one.
        cleat.setEnv(QStringLiteral("TMUX_TMPDIR"), root_ + QStringLiteral("/tmux"));
        // bin goes ahead of the inherited PATH, so claude and codex resolve to the links in
        // cleat's children and, through paneEnv(), in the panes.
        cleat.setEnv(QStringLiteral("PATH"), bin() + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    }
    ~LocalWorld()
    {
        // cleat is stopped before the servers it watches are killed, and both happen before tmp_
        // removes the folder that holds the sockets.
        cleat.stop();
        for (const QString& s : sockets_)
            killServer(s);
    }

    // Ends that tmux server and waits until it has gone, panes and all.
    void killServer(const QString& socket) const
    {
        // The server's pid is asked for first, because kill-server can return before the server
        // process has exited. A failed query gives 0, which skips the wait.
        const qint64 pid = tmux(socket, {QStringLiteral("display-message"), QStringLiteral("-p"), QStringLiteral("#{pid}")}).out.trimmed().toLongLong();
        tmux(socket, {QStringLiteral("kill-server")});
        const QDeadlineTimer deadline(10000);
        // Waits at most 10 s; zombie or dead states count as gone.
        while (pid > 0 && running(pid) && !deadline.hasExpired())
            QThread::msleep(20);
    }

    QString root() const { return root_; }
    QString bin() const { return root_ + QStringLiteral("/bin"); }
    // socket(0) is sock0, socket(1) is sock1 and so on, all directly under the root.
    QString socket(int n = 0) const { return root_ + QStringLiteral("/sock%1").arg(n); }
    QString folder(const QString& name) const
    {
        const QString path = root_ + QStringLiteral("/proj/") + name;
        QDir().mkpath(path);
        return path;
    }

    // Starts cleat serve on these sockets, with its address in settings.json
    // so that `cleat hook` in a pane finds it.
    bool startCleat(int sockets = 1)
    {
        // The port is chosen here, not by start(), so the same port can be written to
        // settings.json before the child runs.
        const quint16 port = freePort();
        QDir().mkpath(cleat.home());
        QFile settings(cleat.homeFile(QStringLiteral("settings.json")));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(QStringLiteral("{\"local_addr\": \"127.0.0.1:%1\"}").arg(port).toUtf8());
        settings.close();
        QStringList args{QStringLiteral("--addr"), QStringLiteral("127.0.0.1:%1").arg(port)};
        // One --tmux-socket pair per server: sockets = 2 passes sock0 and sock1.
        for (int i = 0; i < sockets; ++i)
            args << QStringLiteral("--tmux-socket") << socket(i);
        // start() sees the --addr argument, reads the port back from it and adds no address of its
        // own.
        return cleat.start(args);
    }

    // The environment of the panes: our fake agents first on PATH, and the connector's home.
    QProcessEnvironment paneEnv() const
    {
        QProcessEnvironment e = cleat.env();
        // Added on top of cleat's environment, so panes can find the cleat program by its absolute
        // path.
        e.insert(QStringLiteral("CLEAT_BIN"), cleatBin());
        return e;
    }

    struct Run {
        int code = -1;
        QString out;
    };
    Run tmux(const QString& socket, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(paneEnv());
        // -f /dev/null keeps tmux from reading any configuration file. The pane environment is
        // used, so a server started by this call passes it on to its panes.
        p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"), QStringLiteral("/dev/null")} + args);
        Run r;
        // A tmux that hangs is killed after 10 s and reported as code -1 with empty output.
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        // Only stdout is kept; tmux error messages do not appear in out.
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        return r;
    }

    // A new window (the first makes the server) running argv in a folder; returns the pane id.
    QString window(const QStringList& argv, const QString& cwd, int server = 0, const QString& session = QStringLiteral("main"))
    {
        const QString s = socket(server);
        // Remembered so that the destructor kills this server too.
        if (!sockets_.contains(s))
            sockets_ << s;
        // has-session decides between starting the server with a detached 120x40 session and
        // adding a window to the existing session.
        const bool exists = tmux(s, {QStringLiteral("has-session"), QStringLiteral("-t"), session}).code == 0;
        QStringList args = exists ? QStringList{QStringLiteral("new-window"), QStringLiteral("-t"), session + QLatin1Char(':')}
                                  : QStringList{QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), session,
                                                QStringLiteral("-x"), QStringLiteral("120"), QStringLiteral("-y"), QStringLiteral("40")};
        // -P with -F #{pane_id} prints the new pane's id; -- stops tmux from reading options out
        // of argv; -c sets the pane's working folder.
        args << QStringLiteral("-P") << QStringLiteral("-F") << QStringLiteral("#{pane_id}") << QStringLiteral("-c") << cwd
             << QStringLiteral("--") << argv;
        return tmux(s, args).out.trimmed();
    }
    // A fake agent of that kind.
    QString agent(const QString& kind, const QString& cwd, int server = 0, const QString& session = QStringLiteral("main"))
    {
        // Runs bash with the full path of the link in bin as its argument.
        return window({QStringLiteral("bash"), bin() + QLatin1Char('/') + kind}, cwd, server, session);
    }

    QString screen(const QString& pane, int server = 0) const
    {
        // The visible text of the pane, as capture-pane prints it.
        return tmux(socket(server), {QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"), pane}).out;
    }

    CleatProcess cleat;

private:
    static bool running(qint64 pid)
    {
        // A missing /proc entry counts as not running.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The state letter follows the last ')' and a space, and lastIndexOf skips any ')' inside
        // the command name: '123 (bash) S ...' gives S.
        const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
        return state != "Z" && state != "X";
    }

    QTemporaryDir tmp_;
    QString root_;
    QStringList sockets_;
};

// The agents and inbox of the newest view.
struct LocalView {
    QJsonArray agents;
    QJsonArray inbox;

    // Each lookup returns the first matching entry, or an empty object when none matches.
    QJsonObject agentIn(const QString& cwd) const
    {
        for (const QJsonValue& a : agents)
            if (a.toObject().value(QStringLiteral("cwd")).toString() == cwd)
                return a.toObject();
        return {};
    }
    QJsonObject agentWithPane(const QString& pane) const
    {
        for (const QJsonValue& a : agents)
            if (a.toObject().value(QStringLiteral("pane")).toString() == pane)
                return a.toObject();
        return {};
    }
    QJsonObject itemOf(const QString& agent) const
    {
        for (const QJsonValue& i : inbox)
            if (i.toObject().value(QStringLiteral("agent")).toString() == agent)
                return i.toObject();
        return {};
    }
};

inline LocalView lastView(const EventStream::Events& evs)
{
    // Walks backwards so the last view event wins; with no view event both arrays are empty. Only
    // the first machine of that view is read.
    for (auto it = evs.rbegin(); it != evs.rend(); ++it)
        if (it->name == "view") {
            const QJsonObject v = QJsonDocument::fromJson(QByteArray::fromStdString(it->data)).object();
            const QJsonObject m = v.value(QStringLiteral("machines")).toArray().first().toObject();
            return {m.value(QStringLiteral("agents")).toArray(), m.value(QStringLiteral("inbox")).toArray()};
        }
    return {};
}

} // namespace cleattest
