#pragma once

// The external tools the connector reports (api/tools) and what their rows
// show: decoded strictly, derived as pure functions.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace halyard {

struct ToolRow {
    QString id;
    QString name;
    bool installed = false;
    std::optional<QString> version;
    std::optional<QString> latest;
    bool update = false;
    std::optional<QString> install; // a shell command that installs it
    std::optional<QString> note;
    bool canInstall = false;
    bool installing = false;
    bool operator==(const ToolRow&) const = default;
};

// The whole answer, or nullopt when a required key is missing or any value
// has the wrong type.
std::optional<QList<ToolRow>> decodeTools(const QByteArray& body);

namespace tools_text {

enum class Action { Progress, Update, Install, CopyCommand, None };
Action action(const ToolRow& row, const std::optional<QString>& busy);

QString progressText(const ToolRow& row);     // "Updating…" / "Installing…"
QString updateButton(const ToolRow& row);     // "Update to 1.2"
QString copyButton(bool copied);
QString versionText(const ToolRow& row);
QString emptyText(bool loading);
QString checkButton(bool loading);
QString footer();

enum class Dot { Blocked, Done, Missing };
Dot dot(const ToolRow& row);

// The line under a row after an update or install answered (or not: a
// nullopt body). `timedOut` says the request hit its limit.
QString resultMessage(const std::optional<QByteArray>& body, bool install, bool timedOut, double limitSeconds);

// At most this many characters of a message are kept.
inline constexpr int kMaxMessageChars = 2000;

} // namespace tools_text

} // namespace halyard
