/*
 * Parses the connector's api/integration reply and produces every fixed or state-dependent string
 * that the settings window shows. decodeIntegrations turns a JSON body into an IntegrationAnswer.
 * It drops malformed entries and the claude entry, whose state arrives separately as claude_hooks.
 * Each settings_text function picks its text only from its arguments: whether something is
 * installed or busy, the chosen provider, or the optional MeshView. An absent view, or one with
 * empty fields, falls back to placeholder wording.
 */
#include "SettingsText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

std::optional<IntegrationAnswer> decodeIntegrations(const QByteArray& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A parse error or a non-object top level (a JSON array, for example) gives nullopt. A valid
    // object with none of the keys gives an answer with no claudeHooks and an empty list.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    IntegrationAnswer out;
    // Stored only when it is a JSON bool. A missing value or the string "true" leaves claudeHooks
    // empty, so the answer can tell "not reported" apart from false.
    if (const QJsonValue hooks = o.value(QLatin1String("claude_hooks")); hooks.isBool())
        out.claudeHooks = hooks.toBool();
    // A missing or non-array "integrations" gives an empty array, so the loop runs zero times.
    // Entries that are not objects become empty objects and then fail the string checks below.
    for (const QJsonValue& v : o.value(QLatin1String("integrations")).toArray()) {
        const QJsonObject e = v.toObject();
        const QJsonValue kind = e.value(QLatin1String("kind"));
        const QJsonValue name = e.value(QLatin1String("name"));
        // Entries lacking a string kind or name are skipped. The claude entry is also dropped,
        // because its row is driven by claudeHooks.
        if (!kind.isString() || !name.isString() || kind.toString() == QLatin1String("claude"))
            continue;
        // available and installed fall back to false when they are missing or not bools.
        out.integrations << AgentIntegration{kind.toString(), name.toString(),
                                             e.value(QLatin1String("available")).toBool(false),
                                             e.value(QLatin1String("installed")).toBool(false)};
    }
    return out;
}

namespace settings_text {

namespace {
// Shared by claudeCaption and integrationCaption as the caption once something is installed.
const QString kReports = QStringLiteral("Sessions in other terminals report when they're working, waiting on you, or done.");
}

QString systemTileHelp() { return QStringLiteral("Follows your desktop's light or dark mode"); }

QString doubleOptionToggle() { return QStringLiteral("Double-tap Alt opens Halyard"); }
QString optionSpaceToggle() { return QStringLiteral("Alt Space opens Halyard"); }
QString listenOnOpenToggle() { return QStringLiteral("Start listening when opened with Alt Alt"); }

QString claudeTitle() { return QStringLiteral("Claude Code integration"); }

QString claudeCaption(bool installed)
{
    return installed ? kReports
                     : QStringLiteral("See exactly when Claude sessions in other terminals or the Claude app need you.");
}

QString integrationTitle(const QString& name) { return name + QStringLiteral(" integration"); }

QString integrationCaption(const QString& name, bool installed)
{
    return installed ? kReports
                     : QStringLiteral("See exactly when ") + name + QStringLiteral(" sessions in other terminals need you.");
}

QString integrationButton(bool busy, bool installed)
{
    // Busy takes precedence over installed, so the button shows an ellipsis for as long as a
    // change is running.
    if (busy)
        return QStringLiteral("…");
    return installed ? QStringLiteral("Remove") : QStringLiteral("Install");
}

QString integrationsFooter(const QList<AgentIntegration>& tools)
{
    QString text = QStringLiteral("Adds a hook to ~/.claude/settings.json (a backup is kept next to it). Your other "
                                  "settings and hooks stay as they are.");
    // True when any available tool matches any of the listed kinds. Unavailable tools never add
    // text. For example, unavailable opencode plus available grok still appends the OpenCode and
    // Grok sentence.
    const auto has = [&](std::initializer_list<const char*> kinds) {
        for (const auto& t : tools)
            for (const char* k : kinds)
                if (t.available && t.kind == QLatin1String(k))
                    return true;
        return false;
    };
    if (has({"codex"}))
        text += QStringLiteral(" Codex gets one in ~/.codex/hooks.json and asks you to trust it the next time it starts.");
    if (has({"opencode", "grok"}))
        text += QStringLiteral(" OpenCode and Grok get a small file of Halyard's own.");
    return text;
}

QString integrationDone(const QString& kind, const QString& name, bool installed)
{
    // Removal reads the same for every kind. The name is used only in the generic wording for
    // kinds not matched below.
    if (!installed)
        return QStringLiteral("Removed.");
    if (kind == QLatin1String("claude"))
        return QStringLiteral("Installed. Claude sessions report their state from their next action.");
    if (kind == QLatin1String("codex"))
        return QStringLiteral("Installed. Codex asks you to trust Halyard's hook the next time it starts; choose Trust.");
    if (kind == QLatin1String("opencode"))
        return QStringLiteral("Installed. OpenCode sessions started from now on report their state.");
    return QStringLiteral("Installed. ") + name + QStringLiteral(" sessions report their state from their next action.");
}

QString keyFieldTitle(settings_edit::Provider provider)
{
    const QString name = provider == settings_edit::Provider::OpenAI ? QStringLiteral("OpenAI API key")
                                                                      : QStringLiteral("Anthropic API key");
    // keyBeginning(provider) goes in parentheses with a trailing ellipsis after the provider's key
    // name.
    return name + QStringLiteral(" (") + keyBeginning(provider) + QStringLiteral("…)");
}

QString brainLine(const std::optional<MeshView>& view, settings_edit::Provider provider)
{
    QString brain = QStringLiteral("—");
    // An em dash stands in when there is no view, no brain, or an empty brain string.
    if (view && view->brain && !view->brain->isEmpty())
        brain = *view->brain;
    QString text = QStringLiteral("Now using: ") + brain
        + QStringLiteral(". Without an API key, Talk and recaps run on simple rules on this computer.");
    // Only the Anthropic provider gets the extra sentence about keys and subscriptions.
    if (provider == settings_edit::Provider::Anthropic)
        text += QStringLiteral(" To use Claude, add an Anthropic API key (billed by Anthropic per use); Anthropic's "
                               "terms don't allow apps to use your Claude subscription.");
    return text;
}

QString providerFooter(settings_edit::Provider provider)
{
    return QStringLiteral("Powers Talk, recaps and next steps on this computer. Calls go straight to ")
        + (provider == settings_edit::Provider::OpenAI ? QStringLiteral("OpenAI") : QStringLiteral("Anthropic"))
        + QStringLiteral(" with your key.");
}

QString relayLine(const std::optional<MeshView>& view)
{
    // Connected wins over any error. A non-empty relayError is shown verbatim, and anything else
    // reads as unreachable.
    if (view && view->connected)
        return QStringLiteral("Connected to your relay");
    if (view && view->relayError && !view->relayError->isEmpty())
        return *view->relayError;
    return QStringLiteral("Relay unreachable");
}

QString machinesLine(const std::optional<MeshView>& view)
{
    // An absent view counts as 0. Only exactly 1 is singular, so 0 gives "0 machines online".
    const qsizetype n = view ? view->machines.size() : 0;
    return QString::number(n) + (n == 1 ? QStringLiteral(" machine online") : QStringLiteral(" machines online"));
}

QString savedStatus() { return QStringLiteral("Saved. The connector restarted."); }

} // namespace settings_text

} // namespace halyard
