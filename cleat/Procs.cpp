#include "Procs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace cleat {

std::optional<uint> ownerOf(qint64 pid)
{
    struct stat st {};
    if (pid <= 0 || ::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) != 0)
        return std::nullopt;
    return st.st_uid;
}

std::optional<ProcInfo> parseStat(const QByteArray& stat)
{
    const qsizetype open = stat.indexOf('(');
    const qsizetype close = stat.lastIndexOf(')');
    if (open <= 0 || close < open)
        return std::nullopt;
    ProcInfo p;
    bool ok = false;
    p.pid = stat.left(open).trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    p.comm = QString::fromUtf8(stat.mid(open + 1, close - open - 1));
    // After comm: state ppid pgrp session tty_nr tpgid flags minflt cminflt
    // majflt cmajflt utime stime cutime cstime priority nice num_threads
    // itrealvalue starttime ...
    const QList<QByteArray> rest = stat.mid(close + 1).simplified().split(' ');
    if (rest.size() < 20)
        return std::nullopt;
    p.exited = rest[0] == "Z" || rest[0] == "X";
    p.ppid = rest[1].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    p.started = rest[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return p;
}

QStringList parseCmdline(const QByteArray& raw)
{
    QStringList out;
    for (const QByteArray& part : raw.split('\0'))
        out << QString::fromLocal8Bit(part);
    while (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

const QStringList& agentKinds()
{
    static const QStringList kinds{QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("opencode"),
                                   QStringLiteral("gemini"), QStringLiteral("grok"),  QStringLiteral("pi")};
    return kinds;
}

namespace {

// A file name without its folder and a script extension.
QString programName(const QString& path)
{
    QString name = path.section(QLatin1Char('/'), -1);
    for (const char* ext : {".js", ".mjs", ".cjs", ".ts", ".py", ".sh", ".exe"})
        if (name.endsWith(QLatin1String(ext)))
            name.chop(qsizetype(qstrlen(ext)));
    return name;
}

std::optional<QString> kindOfPath(const QString& path)
{
    const QString name = programName(path);
    if (agentKinds().contains(name))
        return name;
    // Packages that start from a file named otherwise (cli.js, index.js).
    static const std::pair<const char*, const char*> packages[] = {
        {"/@anthropic-ai/claude-code/", "claude"}, {"/@openai/codex/", "codex"},
        {"/opencode-ai/", "opencode"},             {"/@google/gemini-cli/", "gemini"},
        {"/@vibe-kit/grok-cli/", "grok"},
    };
    for (const auto& [part, kind] : packages)
        if (path.contains(QLatin1String(part)))
            return QString::fromLatin1(kind);
    return std::nullopt;
}

bool isRuntime(const QString& name)
{
    static const QStringList runtimes{QStringLiteral("node"), QStringLiteral("nodejs"), QStringLiteral("bun"),
                                      QStringLiteral("deno"), QStringLiteral("python"), QStringLiteral("python3"),
                                      QStringLiteral("bash"), QStringLiteral("sh"),     QStringLiteral("tsx")};
    return runtimes.contains(name) || name.startsWith(QLatin1String("python3."));
}

} // namespace

std::optional<QString> agentKind(const ProcInfo& p)
{
    if (p.argv.isEmpty())
        return std::nullopt;
    if (auto k = kindOfPath(p.argv.first()))
        return k;
    if (!isRuntime(programName(p.argv.first())))
        return std::nullopt;
    // The first word that is not an option is the script the runtime runs.
    for (qsizetype i = 1; i < p.argv.size(); ++i) {
        const QString& a = p.argv[i];
        if (a.startsWith(QLatin1Char('-')))
            continue;
        if (a == QLatin1String("run") && i == 1)
            continue; // bun run, deno run
        return kindOfPath(a);
    }
    return std::nullopt;
}

QList<ProcInfo> ProcTable::read(uint uid)
{
    QList<ProcInfo> out;
    QHash<qint64, Known> seen;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool numeric = false;
        const qint64 pid = e.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = QStringLiteral("/proc/") + e;
        QFile f(dir + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        auto p = parseStat(f.readAll());
        // A zombie keeps its pid, name and start time but runs nothing: an
        // agent whose parent has not reaped it yet is gone all the same.
        if (!p || p->exited)
            continue;
        const auto owner = ownerOf(pid);
        if (!owner)
            continue;
        p->uid = *owner;
        if (p->uid == uid) {
            const auto k = known_.constFind(p->pid);
            // comm changes on exec, which keeps pid and start time.
            if (k != known_.constEnd() && k->started == p->started && k->comm == p->comm) {
                p->argv = k->argv;
                p->cwd = k->cwd;
            } else {
                QFile c(dir + QStringLiteral("/cmdline"));
                if (c.open(QIODevice::ReadOnly))
                    p->argv = parseCmdline(c.read(64 * 1024));
                p->cwd = QFileInfo(dir + QStringLiteral("/cwd")).symLinkTarget();
            }
            // A process whose argv is empty is still starting up; read it again next time.
            if (!p->argv.isEmpty())
                seen.insert(p->pid, Known{p->started, p->comm, p->argv, p->cwd});
        }
        out << *p;
    }
    known_ = std::move(seen);
    return out;
}

QHash<qint64, QList<qint64>> childrenOf(const QList<ProcInfo>& procs)
{
    QHash<qint64, QList<qint64>> kids;
    for (const ProcInfo& p : procs)
        kids[p.ppid] << p.pid;
    return kids;
}

} // namespace cleat
