#pragma once

#include "ConnectorSettings.h"
#include "SettingsText.h"
#include "base/Clock.h"

#include <QObject>

#include <functional>
#include <optional>

namespace halyard {

class CommandRunner;
class ConnectorClient;
class LoginItem;
class Prefs;
class ToolsModel;

// What the settings window edits, for one showing of it: read afresh when
// created, kept across theme rebuilds of the view, dropped on close.
class SettingsModel final : public QObject {
    Q_OBJECT
public:
    static constexpr double kIntegrationPoll = 5;
    // A slider position shown while the bar places itself.
    static constexpr double kAutoPosition = 0.31;

    struct Environment {
        CommandRunner* runner = nullptr;   // service restart, integration install|uninstall
        ConnectorClient* client = nullptr; // api/integration, api/tools
        LoginItem* loginItem = nullptr;
        Prefs* prefs = nullptr;            // nullptr: the shared ones
        ToolsModel* tools = nullptr;       // nullptr: one of its own over `client`
    };
    struct Callbacks {
        std::function<void()> onChange;   // hot keys or bar edge changed
        std::function<void()> onPair;
        std::function<void()> onBarMoved;
    };

    SettingsModel(Environment env, Callbacks callbacks, QObject* parent = nullptr);
    ~SettingsModel() override;

    Prefs& prefs() const { return *m_prefs; }
    ToolsModel& tools() const { return *m_tools; }
    const Callbacks& callbacks() const { return m_callbacks; }

    // --- User defaults ---
    void setDoubleOption(bool on);
    void setOptionSpace(bool on);
    void setListenOnOpen(bool on);
    void setNotify(bool on);
    void setMascot(bool on);
    void setToolbarEdge(const QString& edge);
    void setBarPosition(double position);
    void automaticPosition();
    bool autoPlaced() const;
    double sliderPosition() const;
    bool loginItem() const { return m_loginItem; }
    void setLoginItem(bool on);

    // --- The connector's settings.json ---
    settings_edit::Provider provider() const { return m_provider; }
    void setProvider(settings_edit::Provider provider);
    // What the key field shows: the edit, else the mask of a stored key, else empty.
    QString keyFieldText() const;
    bool keyStored() const;
    bool keyEdited() const;
    void editKey(const QString& text);
    bool canSave() const;
    void save();
    QString claudeTrust() const { return m_claudeTrust; }
    void setClaudeTrust(const QString& value);

    // --- Integrations ---
    bool hooks() const { return m_hooks; }
    bool hooksBusy() const { return m_hooksBusy; }
    const QList<AgentIntegration>& integrations() const { return m_integrations; }
    std::optional<QString> toolBusy() const { return m_toolBusy; }
    void loadIntegrations();
    void applyIntegrations(const IntegrationAnswer& answer);
    void toggleClaude();
    void toggleIntegration(const QString& kind);

    std::optional<QString> status() const { return m_status; }

    // Where the form was scrolled to, kept across theme rebuilds.
    int scroll = 0;

signals:
    void changed();

private:
    void setStatus(const std::optional<QString>& status);
    // Writes settings.json, then restarts the connector; false (with the
    // status line saying why) when the file could not be written.
    bool writeAndRestart(QJsonObject object);
    void readSettings();

    Environment m_env;
    Callbacks m_callbacks;
    Prefs* m_prefs;
    ToolsModel* m_tools;
    bool m_loginItem = false;
    settings_edit::Provider m_provider = settings_edit::Provider::Anthropic;
    bool m_anthropicStored = false;
    bool m_openaiStored = false;
    std::optional<QString> m_anthropicEdit;
    std::optional<QString> m_openaiEdit;
    QString m_claudeTrust;
    bool m_hooks = false;
    bool m_hooksBusy = false;
    QList<AgentIntegration> m_integrations;
    std::optional<QString> m_toolBusy;
    std::optional<QString> m_status;
    Timer m_poll;
};

} // namespace halyard
