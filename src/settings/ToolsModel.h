#pragma once

#include "ToolRows.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

namespace halyard {

class ConnectorClient;

// The state of the "Tools" section: the connector's list, the request
// running, and the last message per tool. Lives as long as the settings
// window's content.
class ToolsModel final : public QObject {
    Q_OBJECT
public:
    static constexpr double kActionLimitSeconds = 30;

    using Copy = std::function<void(const QString& text)>;
    // copy: puts a text on the clipboard; empty uses the application's.
    explicit ToolsModel(ConnectorClient* client, Copy copy = {}, QObject* parent = nullptr);

    const QList<ToolRow>& tools() const { return m_tools; }
    bool loading() const { return m_loading; }
    std::optional<QString> busy() const { return m_busy; }
    QString result(const QString& id) const { return m_result.value(id); }
    bool hasResult(const QString& id) const { return m_result.contains(id); }
    std::optional<QString> copied() const { return m_copied; }

    // GET api/tools (refresh: api/tools?refresh=1).
    void load(bool refresh = false);
    // The row's update or install request.
    void run(const QString& id, bool install);
    void copyInstallCommand(const QString& id);
    // A list from elsewhere (--render).
    void setTools(const QList<ToolRow>& rows);

signals:
    void changed();

private:
    ConnectorClient* m_client;
    Copy m_copy;
    QList<ToolRow> m_tools;
    bool m_loading = false;
    std::optional<QString> m_busy;
    QHash<QString, QString> m_result;
    std::optional<QString> m_copied;
};

} // namespace halyard
