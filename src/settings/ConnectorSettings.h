#pragma once

// The connector's settings.json as the settings window reads and edits it:
// read leniently, edited key by key, never written over a file we could not
// read (that would drop keys we never saw).

#include <QJsonObject>
#include <QString>

#include <optional>

namespace halyard {

struct SettingsFile {
    enum class State { Missing, Usable, Unusable };
    State state = State::Missing;
    QJsonObject object;  // empty unless Usable
    QString problem;     // why an existing file is Unusable, one sentence

    // The key's value when it is a string, else empty.
    QString string(const QString& key) const;
};

// Larger files are not read: no settings file of ours comes near it.
inline constexpr qint64 kMaxSettingsBytes = 1 << 20;

SettingsFile readSettingsFile(const QString& path);
// settings.json in the connector's home.
QString connectorSettingsPath();

namespace settings_edit {

// A non-empty value (trimmed of whitespace and line breaks) is stored under
// the key; an empty one removes it.
void setOrRemove(QJsonObject& object, const QString& key, const QString& value);

enum class Provider { Anthropic, OpenAI };
Provider providerOf(const QJsonObject& object); // "openai" when brain is "openai"
QString providerId(Provider provider);
std::optional<Provider> providerFromId(const QString& id);

// What "Save" writes: the two keys (nullopt leaves a stored key as it is)
// and the engine. Another engine name than "openai" survives a save.
void applyKeys(QJsonObject& object, const std::optional<QString>& anthropicKey,
               const std::optional<QString>& openaiKey, Provider provider);

// A key as typed, trimmed: one line of printable ASCII without spaces and at
// most kMaxApiKeyChars. Returns the sentence to show when it is not.
inline constexpr int kMaxApiKeyChars = 512;
std::optional<QString> checkApiKey(const QString& key);

} // namespace settings_edit

// The beginning a provider's keys have, shown in the field's title.
QString keyBeginning(settings_edit::Provider provider);
// What the field shows for a stored key: its beginning and a mask, never the key.
QString maskedKey(settings_edit::Provider provider);

} // namespace halyard
