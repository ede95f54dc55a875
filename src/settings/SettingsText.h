#pragma once

// The settings window's texts and choices as pure functions of its state.

#include "ConnectorSettings.h"
#include "connector/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace halyard {

// One agent program the connector can hook into (api/integration).
struct AgentIntegration {
    QString kind;
    QString name;
    bool available = false;
    bool installed = false;
    bool operator==(const AgentIntegration&) const = default;
};

struct IntegrationAnswer {
    std::optional<bool> claudeHooks;       // claude_hooks when it is a bool
    QList<AgentIntegration> integrations;  // without "claude"
};
// An api/integration body; nullopt unless it is a JSON object.
std::optional<IntegrationAnswer> decodeIntegrations(const QByteArray& body);

namespace settings_text {

// "Look"
QString systemTileHelp();

// "Talk"
QString doubleOptionToggle();
QString optionSpaceToggle();
QString listenOnOpenToggle();

// "Agents outside tarn"
QString claudeTitle();
QString claudeCaption(bool installed);
QString integrationTitle(const QString& name);
QString integrationCaption(const QString& name, bool installed);
QString integrationButton(bool busy, bool installed);
QString integrationsFooter(const QList<AgentIntegration>& tools);
// The status line after a change that worked.
QString integrationDone(const QString& kind, const QString& name, bool installed);

// "Talk and recaps"
QString keyFieldTitle(settings_edit::Provider provider);
QString brainLine(const std::optional<MeshView>& view, settings_edit::Provider provider);
QString providerFooter(settings_edit::Provider provider);

// "Devices"
QString relayLine(const std::optional<MeshView>& view);
QString machinesLine(const std::optional<MeshView>& view);

// After a save whose restart worked.
QString savedStatus();

} // namespace settings_text

} // namespace halyard
