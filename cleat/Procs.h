#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace cleat {

// One process as /proc tells it.
struct ProcInfo {
    qint64 pid = 0;
    qint64 ppid = 0;
    quint64 started = 0; // clock ticks after boot; with pid, names the process for its life
    uint uid = 0;
    QString comm;
    bool exited = false; // a zombie: gone, only not yet reaped by its parent
    QStringList argv;
    QString cwd;
};

// Parses /proc/PID/stat: pid, comm (which may hold spaces and parentheses),
// ppid and start time. Nothing for a malformed line.
std::optional<ProcInfo> parseStat(const QByteArray& stat);
// NUL-separated /proc/PID/cmdline.
QStringList parseCmdline(const QByteArray& raw);

// The agent kinds we know, in the order tools list them.
const QStringList& agentKinds();
// The agent kind a process runs: its program's name, or the script a runtime
// (node, bun, deno, python) runs. Nothing for any other program.
std::optional<QString> agentKind(const ProcInfo& p);

// The user owning a process, or nothing when it is gone.
std::optional<uint> ownerOf(qint64 pid);

// Every process of the given user, with argv and cwd; other users' processes
// only with pid, ppid and comm so trees stay whole. Reads argv and cwd again
// only for processes not seen before.
class ProcTable {
public:
    QList<ProcInfo> read(uint uid);

private:
    struct Known {
        quint64 started;
        QString comm;
        QStringList argv;
        QString cwd;
    };
    QHash<qint64, Known> known_;
};

// Children by parent pid.
QHash<qint64, QList<qint64>> childrenOf(const QList<ProcInfo>& procs);

} // namespace cleat
