#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Our hook commands in the user settings file of the agent program that
// offers hooks, merged so the user's own entries stay as they are.
namespace cleat {

// The events we ask for.
const QStringList& claudeHookEvents();
// The command the program runs for one event.
QString hookCommand(const QString& cleatPath, const QString& event);
bool isOurHookCommand(const QString& command);

// The settings with our hooks added (any earlier ones of ours replaced), or
// with ours removed. An error names the part of the file that isn't shaped
// as expected; the settings are then left alone.
std::optional<QJsonObject> withOurHooks(const QJsonObject& settings, const QString& cleatPath, QString* error);
std::optional<QJsonObject> withoutOurHooks(const QJsonObject& settings, QString* error);

// ~/.claude/settings.json, or the one in $CLAUDE_CONFIG_DIR.
QString claudeSettingsPath();

// Edits the file: a missing file is made; invalid JSON is left untouched; a
// copy of the file as it was is kept beside it (".cleat-backup").
bool installClaudeHooks(const QString& path, const QString& cleatPath, QString* error);
bool uninstallClaudeHooks(const QString& path, QString* error);

} // namespace cleat
