#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>

#include <optional>

namespace cleat {

struct SessionMessages {
    QJsonArray messages; // {role: "me" | "agent" | "tool", text, ts}
    std::optional<QString> model;
    QString lastAgentText;
};

// The newest `limit` messages of a JSON-lines session log of the kind that
// program keeps (one record a line with "type" and "message"); lines that
// don't parse are skipped.
SessionMessages parseClaudeLog(const QByteArray& jsonl, int limit);
// The log of that session (or the newest one) for an agent working in cwd,
// in the program's own folder of projects; empty when there is none.
QString claudeLogPath(const QString& cwd, const QString& session);
// Reads the end of a log file, at most maxBytes.
QByteArray readTail(const QString& path, qint64 maxBytes);

// The branch checked out in the git work tree that holds dir, a short commit
// when detached, or nothing outside git.
std::optional<QString> gitBranch(const QString& dir);

} // namespace cleat
