/*
 * Decodes the connector's tool list and derives everything a tool row shows, as pure functions of
 * the row and the request state. decodeTools is all-or-nothing: one malformed entry rejects the
 * whole answer. action picks one case in a fixed priority order. resultMessage turns the raw
 * answer to an update or install, or the lack of one, into a short capped block of text.
 */
#include "ToolRows.h"

#include "connector/JsonFields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

// Returns nullopt, never a partial list, on a parse error, a non-object top level, a non-array
// "tools", a non-object entry or any wrong-typed field. An empty "tools" array gives an empty
// list.
std::optional<QList<ToolRow>> decodeTools(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue list = doc.object().value(QLatin1String("tools"));
    if (!list.isArray())
        return std::nullopt;
    QList<ToolRow> rows;
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(QLatin1String("id")), name = o.value(QLatin1String("name"));
        const QJsonValue installed = o.value(QLatin1String("installed")), update = o.value(QLatin1String("update"));
        if (!id.isString() || !name.isString() || !installed.isBool() || !update.isBool())
            return std::nullopt;
        ToolRow row{id.toString(), name.toString(), installed.toBool()};
        row.update = update.toBool();
        // A false return from any json::optionalField call rejects the whole answer, the same as a
        // bad required key.
        if (!json::optionalField(o, "version", row.version) || !json::optionalField(o, "latest", row.latest)
            || !json::optionalField(o, "install", row.install) || !json::optionalField(o, "note", row.note)
            || !json::optionalField(o, "can_install", row.canInstall) || !json::optionalField(o, "installing", row.installing))
            return std::nullopt;
        rows << row;
    }
    return rows;
}

namespace tools_text {

// The order sets priority. A row the model is busy with, or one the connector marks installing,
// shows progress even if an update is due. An update beats an install. A missing tool offers
// Install only when the connector can install it, and otherwise offers its command to copy if it
// has one. Example: installed=false, canInstall=false, install set gives CopyCommand.
Action action(const ToolRow& row, const std::optional<QString>& busy)
{
    if (busy == row.id || row.installing)
        return Action::Progress;
    if (row.update)
        return Action::Update;
    if (!row.installed && row.canInstall)
        return Action::Install;
    if (!row.installed && row.install)
        return Action::CopyCommand;
    return Action::None;
}

QString progressText(const ToolRow& row)
{
    return row.installed ? QStringLiteral("Updating…") : QStringLiteral("Installing…");
}

QString updateButton(const ToolRow& row)
{
    // With no latest version known this reads "Update to latest".
    return QStringLiteral("Update to ") + row.latest.value_or(QStringLiteral("latest"));
}

QString copyButton(bool copied) { return copied ? QStringLiteral("Copied") : QStringLiteral("Copy install command"); }

QString versionText(const ToolRow& row)
{
    // An installed tool with no version shows "?".
    return row.installed ? row.version.value_or(QStringLiteral("?")) : QStringLiteral("not found");
}

QString emptyText(bool loading) { return loading ? QStringLiteral("Checking versions…") : QStringLiteral("Couldn't check tools."); }

QString checkButton(bool loading) { return loading ? QStringLiteral("Checking…") : QStringLiteral("Check again"); }

QString footer()
{
    return QStringLiteral("Updates run each tool's own updater on this computer. Halyard installs tmux, which your "
                          "agents run in, when it's missing.");
}

// A missing tool is Missing whatever its update flag. An installed one is Blocked while an update
// is pending, otherwise Done.
Dot dot(const ToolRow& row)
{
    if (!row.installed)
        return Dot::Missing;
    return row.update ? Dot::Blocked : Dot::Done;
}

QString resultMessage(const std::optional<QByteArray>& body, bool install, bool timedOut, double limitSeconds)
{
    // An absent or unparseable body leaves `o` empty, so `ok` reads false and the message becomes
    // a failure.
    QJsonObject o;
    if (body) {
        const QJsonDocument doc = QJsonDocument::fromJson(*body);
        if (doc.isObject())
            o = doc.object();
    }
    const bool ok = o.value(QLatin1String("ok")).toBool(false);
    const QJsonValue error = o.value(QLatin1String("error"));

    // The last lines only: a long output must not cost more than its tail.
    QStringList tail;
    const QString output = o.value(QLatin1String("output")).toString();
    // An install keeps its last 2 non-blank lines, an update its last 3.
    const int keep = install ? 2 : 3;
    qsizetype end = output.size();
    // Walks backwards one line at a time. Example: "a\nb\n\nc\n" with keep 3: the empty pieces
    // after the final and doubled newlines are skipped, then "c", "b" and "a" are prepended,
    // giving a, b, c.
    while (end > 0 && tail.size() < keep) {
        // When no newline is left, start is -1, so the piece is the text's first line; end then
        // becomes 0 and the loop stops.
        const qsizetype start = output.lastIndexOf(QLatin1Char('\n'), end - 1);
        QString line = output.mid(start + 1, end - start - 1);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Blank lines don't count toward `keep`, and each kept line is cut to kMaxMessageChars.
        if (!line.trimmed().isEmpty())
            tail.prepend(line.left(kMaxMessageChars));
        end = start < 0 ? 0 : start;
    }
    const QString lines = tail.join(QLatin1Char('\n'));

    QString message;
    if (ok) {
        // A successful install says only "Installed."; an update shows its output tail, which may
        // be empty.
        message = install ? QStringLiteral("Installed.") : lines;
    } else {
        // The connector's error string wins, then the timeout sentence, else "no answer". int()
        // truncates the limit, so 30.0 prints as "30 s".
        QString why = QStringLiteral("no answer");
        if (error.isString())
            why = error.toString();
        else if (timedOut)
            why = QStringLiteral("no answer within %1 s; it may still be running, check again later.")
                      .arg(int(limitSeconds));
        message = QStringLiteral("Failed: ") + why;
        if (!lines.isEmpty())
            message += QLatin1Char('\n') + lines;
    }
    // The prefix plus joined lines can pass the cap, so the whole message is cut again.
    return message.left(kMaxMessageChars);
}

} // namespace tools_text

} // namespace halyard
