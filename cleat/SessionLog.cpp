/*
 * Turns an agent's JSON-lines session log into chat messages, and finds such logs and the current
 * git branch on disk. claudeLogPath picks the log file, readTail reads only its end, and
 * parseClaudeLog turns those lines into role-tagged messages plus the latest model and agent
 * reply, using textOf to flatten each message's content. gitBranch stands alone, walking up from a
 * folder to the nearest .git.
 */
#include "SessionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace cleat {

namespace {

// A string is returned as is; an array contributes its text blocks and its tool_use names, joined
// by newlines. toolOnly is set only when a tool call is the sole part: [{type: tool_use, name:
// Bash}] gives "Bash" and true, while text plus a tool call gives false. Any other value reads as
// an empty array and yields an empty string.
QString textOf(const QJsonValue& content, bool* toolOnly)
{
    *toolOnly = false;
    if (content.isString())
        return content.toString();
    QStringList parts;
    bool tool = false;
    for (const QJsonValue& v : content.toArray()) {
        const QJsonObject o = v.toObject();
        const QString type = o.value(QLatin1String("type")).toString();
        if (type == QLatin1String("text"))
            parts << o.value(QLatin1String("text")).toString();
        else if (type == QLatin1String("tool_use")) {
            parts << o.value(QLatin1String("name")).toString();
            tool = true;
        }
    }
    *toolOnly = tool && parts.size() == 1;
    return parts.join(QLatin1Char('\n')).trimmed();
}

} // namespace

SessionMessages parseClaudeLog(const QByteArray& jsonl, int limit)
{
    SessionMessages out;
    QList<QJsonObject> all;
    // Blank lines, lines that are not JSON and records of other types are dropped before the limit
    // applies, so limit counts only kept messages.
    for (const QByteArray& line : jsonl.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject rec = QJsonDocument::fromJson(line).object();
        const QString type = rec.value(QLatin1String("type")).toString();
        if (type != QLatin1String("user") && type != QLatin1String("assistant"))
            continue;
        const QJsonObject msg = rec.value(QLatin1String("message")).toObject();
        bool toolOnly = false;
        const QString text = textOf(msg.value(QLatin1String("content")), &toolOnly);
        if (text.isEmpty())
            continue;
        const bool agent = type == QLatin1String("assistant");
        // toolOnly outranks the record's type, so any record holding just a tool call is tagged
        // "tool".
        QJsonObject m{{"role", toolOnly ? QStringLiteral("tool") : agent ? QStringLiteral("agent") : QStringLiteral("me")},
                      {"text", text}};
        const QDateTime ts = QDateTime::fromString(rec.value(QLatin1String("timestamp")).toString(), Qt::ISODateWithMs);
        if (ts.isValid())
            m.insert(QLatin1String("ts"), ts.toMSecsSinceEpoch());
        // model and lastAgentText come from every agent record, even ones the limit later drops;
        // the last one wins.
        if (agent) {
            if (const QString model = msg.value(QLatin1String("model")).toString(); !model.isEmpty())
                out.model = model;
            if (!toolOnly)
                out.lastAgentText = text;
        }
        all << m;
    }
    // With 30 messages and limit 10, i runs from 20 to 29; a limit of 0 or less keeps nothing.
    for (qsizetype i = std::max<qsizetype>(0, all.size() - limit); i < all.size(); ++i)
        out.messages << all[i];
    return out;
}

QString claudeLogPath(const QString& cwd, const QString& session)
{
    if (cwd.isEmpty())
        return {};
    // Every character but ASCII letters and digits becomes '-', so /work/my.app maps to
    // -work-my-app.
    QString folder = cwd;
    for (QChar& c : folder)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            c = QLatin1Char('-');
    const QString configDir = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    const QDir dir((configDir.isEmpty() ? QDir::homePath() + QStringLiteral("/.claude") : configDir)
                   + QStringLiteral("/projects/") + folder);
    // A session id names a file only when it is a plain name.
    if (!session.isEmpty() && !session.contains(QLatin1Char('/')) && !session.startsWith(QLatin1Char('.'))) {
        const QString path = dir.filePath(session + QStringLiteral(".jsonl"));
        if (QFileInfo(path).isFile())
            return path;
    }
    // Otherwise the newest .jsonl by modification time is taken, as QDir::Time sorts newest first.
    const QFileInfoList logs = dir.entryInfoList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Time);
    return logs.isEmpty() ? QString() : logs.first().absoluteFilePath();
}

QByteArray readTail(const QString& path, qint64 maxBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    // A 1 MB file with maxBytes 65536 keeps its last 65536 bytes minus the cut first line; with no
    // newline at all, indexOf gives -1 and the whole chunk is kept.
    if (size > maxBytes) {
        f.seek(size - maxBytes);
        QByteArray data = f.read(maxBytes);
        // The first line is likely cut.
        return data.mid(data.indexOf('\n') + 1);
    }
    return f.readAll();
}

std::optional<QString> gitBranch(const QString& start)
{
    QDir dir(start);
    if (start.isEmpty() || !dir.exists())
        return std::nullopt;
    for (int depth = 0; depth < 64; ++depth) {
        const QFileInfo git(dir.filePath(QStringLiteral(".git")));
        QString gitDir;
        if (git.isDir()) {
            gitDir = git.absoluteFilePath();
        } else if (git.isFile()) {
            QFile f(git.absoluteFilePath());
            if (f.open(QIODevice::ReadOnly)) {
                const QString line = QString::fromUtf8(f.readLine(4096)).trimmed();
                if (line.startsWith(QLatin1String("gitdir:")))
                    gitDir = QDir(dir.absolutePath()).absoluteFilePath(line.mid(7).trimmed());
            }
        }
        // The first .git found ends the search, even when its HEAD cannot be read.
        if (!gitDir.isEmpty()) {
            QFile head(gitDir + QStringLiteral("/HEAD"));
            if (!head.open(QIODevice::ReadOnly))
                return std::nullopt;
            const QString h = QString::fromUtf8(head.readLine(4096)).trimmed();
            // "ref: refs/heads/main" gives "main", any other ref loses only "ref: ", and a
            // detached HEAD gives the first seven characters of its hash.
            if (h.startsWith(QLatin1String("ref: refs/heads/")))
                return h.mid(16);
            if (h.startsWith(QLatin1String("ref: ")))
                return h.mid(5);
            return h.left(7);
        }
        if (!dir.cdUp())
            break;
    }
    return std::nullopt;
}

} // namespace cleat
