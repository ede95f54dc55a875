#include "ConnectorSettings.h"

#include "connector/ConnectorClient.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace halyard {

namespace {

const QString kAnthropicKey = QStringLiteral("anthropic_api_key");
const QString kOpenAIKey = QStringLiteral("openai_api_key");
const QString kBrain = QStringLiteral("brain");
const QString kOpenAI = QStringLiteral("openai");

} // namespace

QString SettingsFile::string(const QString& key) const
{
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}

QString connectorSettingsPath()
{
    return ConnectorClient::homeDir() + QStringLiteral("/settings.json");
}

SettingsFile readSettingsFile(const QString& path)
{
    SettingsFile out;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return out;
    out.state = SettingsFile::State::Unusable;
    const QString name = info.fileName();
    if (info.size() > kMaxSettingsBytes) {
        out.problem = QStringLiteral("%1 is larger than 1 MB; nothing was changed.").arg(name);
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.problem = QStringLiteral("Couldn't read %1 (%2); nothing was changed.").arg(name, file.errorString());
        return out;
    }
    const QByteArray data = file.read(kMaxSettingsBytes + 1);
    if (data.size() > kMaxSettingsBytes) {
        out.problem = QStringLiteral("%1 is larger than 1 MB; nothing was changed.").arg(name);
        return out;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        out.problem = QStringLiteral("%1 isn't a JSON object; fix or remove it, then save again. Nothing was changed.")
                          .arg(name);
        return out;
    }
    out.state = SettingsFile::State::Usable;
    out.object = doc.object();
    return out;
}

namespace settings_edit {

void setOrRemove(QJsonObject& object, const QString& key, const QString& value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        object.remove(key);
    else
        object.insert(key, v);
}

Provider providerOf(const QJsonObject& object)
{
    return object.value(kBrain).toString() == kOpenAI ? Provider::OpenAI : Provider::Anthropic;
}

QString providerId(Provider provider)
{
    return provider == Provider::OpenAI ? kOpenAI : QStringLiteral("anthropic");
}

std::optional<Provider> providerFromId(const QString& id)
{
    if (id == kOpenAI)
        return Provider::OpenAI;
    if (id == QLatin1String("anthropic"))
        return Provider::Anthropic;
    return std::nullopt;
}

void applyKeys(QJsonObject& object, const std::optional<QString>& anthropicKey,
               const std::optional<QString>& openaiKey, Provider provider)
{
    if (anthropicKey)
        setOrRemove(object, kAnthropicKey, *anthropicKey);
    if (openaiKey)
        setOrRemove(object, kOpenAIKey, *openaiKey);
    if (provider == Provider::OpenAI)
        object.insert(kBrain, kOpenAI);
    else if (object.value(kBrain).toString() == kOpenAI)
        object.remove(kBrain);
}

std::optional<QString> checkApiKey(const QString& key)
{
    const QString k = key.trimmed();
    if (k.size() > kMaxApiKeyChars)
        return QStringLiteral("That API key is too long; paste just the key.");
    for (const QChar c : k)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QStringLiteral("An API key is one line of letters, digits and dashes; paste just the key.");
    return std::nullopt;
}

} // namespace settings_edit

QString keyBeginning(settings_edit::Provider provider)
{
    return provider == settings_edit::Provider::OpenAI ? QStringLiteral("sk-") : QStringLiteral("sk-ant-");
}

QString maskedKey(settings_edit::Provider provider)
{
    return keyBeginning(provider) + QStringLiteral("••••••••••••");
}

} // namespace halyard
