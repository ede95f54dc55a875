/*
 * Merges this program's hook commands into a JSON settings file, or strips them out, leaving other
 * entries as they are. The file's "hooks" object maps event names to lists of matcher groups, and
 * each group holds a "hooks" list of command objects. installClaudeHooks and uninstallClaudeHooks
 * read the file, run the pure transforms withOurHooks and withoutOurHooks, and write only when the
 * result differs. A command counts as ours only when isOurHookCommand matches it. checkShape runs
 * first and refuses a "hooks" value that isn't an object of lists. Writes keep a ".cleat-backup"
 * copy and go through writeFileAtomic.
 */
#include "ClaudeHooks.h"

#include "Home.h"
#include "Spawn.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace cleat {

namespace {

// Drops our commands from one event's list of matcher groups; groups that
// only held ours go too.
QJsonArray dropOurs(const QJsonArray& groups, bool* changed)
{
    QJsonArray kept;
    for (const QJsonValue& g : groups) {
        const QJsonObject group = g.toObject();
        const QJsonArray hooks = group.value(QLatin1String("hooks")).toArray();
        // Anything that isn't an object with a "hooks" list is kept exactly as it came, since it
        // isn't in the shape our entries take.
        if (!g.isObject() || !group.value(QLatin1String("hooks")).isArray()) {
            kept << g;
            continue;
        }
        QJsonArray left;
        for (const QJsonValue& h : hooks) {
            // *changed is only ever set, never cleared, so the caller must start it at false.
            if (isOurHookCommand(h.toObject().value(QLatin1String("command")).toString()))
                *changed = true;
            else
                left << h;
        }
        // A group whose hooks were all ours disappears. A group that already had an empty "hooks"
        // list stays, so a group is only removed when we emptied it.
        if (left.isEmpty() && !hooks.isEmpty())
            continue;
        // The group's other keys, such as its matcher, are kept on the copy.
        QJsonObject copy = group;
        copy.insert(QLatin1String("hooks"), left);
        kept << copy;
    }
    return kept;
}

// An absent or null "hooks" passes and means there are no hooks yet. Otherwise it must be an
// object whose every value is a list, and the first key that isn't is named in *error.
bool checkShape(const QJsonObject& settings, QString* error)
{
    const QJsonValue hooks = settings.value(QLatin1String("hooks"));
    if (hooks.isUndefined() || hooks.isNull())
        return true;
    if (!hooks.isObject()) {
        *error = QStringLiteral("\"hooks\" isn't an object");
        return false;
    }
    const QJsonObject h = hooks.toObject();
    for (auto it = h.begin(); it != h.end(); ++it)
        if (!it.value().isArray()) {
            *error = QStringLiteral("\"hooks\".\"%1\" isn't a list").arg(it.key());
            return false;
        }
    return true;
}

// A missing or blank file gives an empty object, so install starts from nothing. nullopt with
// *error set means the file must not be touched. *existed later tells writeSettings whether a
// backup is needed and lets uninstall skip a file that isn't there.
std::optional<QJsonObject> readSettings(const QString& path, bool* existed, QString* error)
{
    QFile f(path);
    *existed = f.exists();
    if (!*existed)
        return QJsonObject();
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("can't read %1: %2").arg(path, f.errorString());
        return std::nullopt;
    }
    const QByteArray raw = f.readAll();
    if (raw.trimmed().isEmpty())
        return QJsonObject();
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &pe);
    // Valid JSON that is an array or a scalar is refused just like unparsable text.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = QStringLiteral("%1 isn't a JSON object (%2); left it untouched")
                     .arg(path, pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("not an object"));
        return std::nullopt;
    }
    return doc.object();
}

bool writeSettings(const QString& path, bool existed, const QJsonObject& settings, QString* error)
{
    // mkpath creates the settings directory when it is missing, so a first install works.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (existed) {
        const QString backup = path + QStringLiteral(".cleat-backup");
        // The older backup is removed first because QFile::copy doesn't overwrite an existing
        // file. If the copy fails, the settings file isn't written.
        QFile::remove(backup);
        if (!QFile::copy(path, backup)) {
            *error = QStringLiteral("can't keep a backup at %1; left %2 untouched").arg(backup, path);
            return false;
        }
    }
    QString why;
    if (!writeFileAtomic(path, QJsonDocument(settings).toJson(QJsonDocument::Indented), &why)) {
        *error = QStringLiteral("can't write %1: %2").arg(path, why);
        return false;
    }
    return true;
}

} // namespace

const QStringList& claudeHookEvents()
{
    static const QStringList events{QStringLiteral("SessionStart"), QStringLiteral("UserPromptSubmit"),
                                    QStringLiteral("PreToolUse"),   QStringLiteral("PostToolUse"),
                                    QStringLiteral("Notification"), QStringLiteral("Stop")};
    return events;
}

QString hookCommand(const QString& cleatPath, const QString& event)
{
    return QStringLiteral("%1 hook %2").arg(shellQuote(cleatPath), event);
}

bool isOurHookCommand(const QString& command)
{
    // Input is trimmed, then matched as either a bare cleat or a single-quoted path ending in
    // /cleat, followed by hook and one word of letters, e.g. "'/opt/bin/cleat' hook Stop".
    // Replacing and removing our entries rely on this matching what hookCommand writes.
    static const QRegularExpression ours(QStringLiteral("^(?:'[^']*/)?cleat'? hook [A-Za-z]+$"));
    return ours.match(command.trimmed()).hasMatch();
}

std::optional<QJsonObject> withOurHooks(const QJsonObject& settings, const QString& cleatPath, QString* error)
{
    if (!checkShape(settings, error))
        return std::nullopt;
    QJsonObject out = settings;
    QJsonObject hooks = settings.value(QLatin1String("hooks")).toObject();
    for (const QString& event : claudeHookEvents()) {
        bool changed = false;
        // Our earlier entries for the event are dropped before one fresh group is appended, so
        // repeated installs leave a single group of ours per event, with an empty matcher and a
        // timeout of 5.
        QJsonArray groups = dropOurs(hooks.value(event).toArray(), &changed);
        groups << QJsonObject{{"matcher", QString()},
                              {"hooks", QJsonArray{QJsonObject{{"type", "command"},
                                                               {"command", hookCommand(cleatPath, event)},
                                                               {"timeout", 5}}}}};
        hooks.insert(event, groups);
    }
    out.insert(QLatin1String("hooks"), hooks);
    return out;
}

std::optional<QJsonObject> withoutOurHooks(const QJsonObject& settings, QString* error)
{
    if (!checkShape(settings, error))
        return std::nullopt;
    // Once checkShape has passed, a "hooks" value that isn't an object can only be absent or null,
    // so the settings come back unchanged.
    if (!settings.value(QLatin1String("hooks")).isObject())
        return settings;
    QJsonObject out = settings;
    QJsonObject hooks = settings.value(QLatin1String("hooks")).toObject();
    bool any = false;
    // Unlike install, this scans every event in the file, not only claudeHookEvents(). An event
    // whose list becomes empty is deleted, and "hooks" itself goes when no event is left.
    for (const QString& event : hooks.keys()) {
        bool changed = false;
        const QJsonArray groups = dropOurs(hooks.value(event).toArray(), &changed);
        if (!changed)
            continue;
        any = true;
        if (groups.isEmpty())
            hooks.remove(event);
        else
            hooks.insert(event, groups);
    }
    // Returning the input itself when nothing was ours lets the caller's equality check skip the
    // write.
    if (!any)
        return settings;
    if (hooks.isEmpty())
        out.remove(QLatin1String("hooks"));
    else
        out.insert(QLatin1String("hooks"), hooks);
    return out;
}

QString claudeSettingsPath()
{
    const QString dir = qEnvironmentVariable("CLAUDE_CONFIG_DIR");
    return (dir.isEmpty() ? QDir::homePath() + QStringLiteral("/.claude") : dir) + QStringLiteral("/settings.json");
}

bool installClaudeHooks(const QString& path, const QString& cleatPath, QString* error)
{
    bool existed = false;
    const auto settings = readSettings(path, &existed, error);
    if (!settings)
        return false;
    QString why;
    const auto merged = withOurHooks(*settings, cleatPath, &why);
    if (!merged) {
        *error = QStringLiteral("%1: %2; left it untouched").arg(path, why);
        return false;
    }
    // Equal settings mean our hooks were already in place exactly as built, so the file isn't
    // rewritten or backed up.
    return *merged == *settings || writeSettings(path, existed, *merged, error);
}

bool uninstallClaudeHooks(const QString& path, QString* error)
{
    bool existed = false;
    const auto settings = readSettings(path, &existed, error);
    if (!settings)
        return false;
    QString why;
    const auto cleaned = withoutOurHooks(*settings, &why);
    if (!cleaned) {
        *error = QStringLiteral("%1: %2; left it untouched").arg(path, why);
        return false;
    }
    // A missing file holds nothing to remove, so uninstall doesn't create one; an unchanged result
    // also skips the write.
    return !existed || *cleaned == *settings || writeSettings(path, existed, *cleaned, error);
}

} // namespace cleat
