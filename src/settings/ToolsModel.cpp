/*
 * Holds the Tools section's state and talks to the connector. load fetches the list. run posts an
 * update or install, records its message and then reloads. copyInstallCommand puts a row's command
 * on the clipboard. Each state change emits changed, which the view answers by rebuilding. The
 * callbacks hold a QPointer, so an answer that arrives after the model is destroyed does nothing.
 */
#include "ToolsModel.h"

#include "base/Clock.h"
#include "connector/ConnectorClient.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>
#include <QPointer>

namespace halyard {

ToolsModel::ToolsModel(ConnectorClient* client, Copy copy, QObject* parent)
    : QObject(parent), m_client(client), m_copy(std::move(copy))
{
    // An empty Copy falls back to the application's clipboard.
    if (!m_copy)
        m_copy = [](const QString& text) {
            QClipboard* board = QGuiApplication::clipboard();
            board->clear();
            board->setText(text);
        };
}

void ToolsModel::load(bool refresh)
{
    m_loading = true;
    emit changed();
    // With no client, loading drops back at once; changed fires twice and the list is untouched.
    if (!m_client) {
        m_loading = false;
        emit changed();
        return;
    }
    const QPointer<ToolsModel> self(this);
    m_client->get(refresh ? QStringLiteral("api/tools?refresh=1") : QStringLiteral("api/tools"),
                  [self](std::optional<QByteArray> body, int) {
                      if (!self)
                          return;
                      self->m_loading = false;
                      // A failed request or an answer that doesn't decode keeps the previous list;
                      // only the loading flag changes.
                      if (body)
                          if (auto rows = decodeTools(*body))
                              self->m_tools = *rows;
                      emit self->changed();
                  });
}

void ToolsModel::run(const QString& id, bool install)
{
    // Only one busy id is kept, so a second run replaces the first. The tool's old message is
    // dropped so it isn't shown during the new run.
    m_busy = id;
    m_result.remove(id);
    emit changed();
    const double started = Clock::shared().now();
    const auto answered = [self = QPointer<ToolsModel>(this), id, install, started](std::optional<QByteArray> body,
                                                                                   int) {
        if (!self)
            return;
        // The client aborts at the limit; an answer that never came then has a sentence of its own.
        const bool timedOut = !body && Clock::shared().now() - started >= kActionLimitSeconds - 0.5;
        self->m_busy.reset();
        self->m_result.insert(id, tools_text::resultMessage(body, install, timedOut, kActionLimitSeconds));
        emit self->changed();
        // Refetches with refresh whatever the outcome, so the row's version and flags follow the
        // action.
        self->load(true);
    };
    if (!m_client)
        return answered(std::nullopt, 0);
    m_client->post(install ? QStringLiteral("api/tools/install") : QStringLiteral("api/tools/update"),
                   QJsonObject{{QStringLiteral("id"), id}}, kActionLimitSeconds, answered);
}

void ToolsModel::setTools(const QList<ToolRow>& rows)
{
    m_tools = rows;
    emit changed();
}

void ToolsModel::copyInstallCommand(const QString& id)
{
    // Uses the first row with that id that has a command. An unknown id or a row with no command
    // does nothing and leaves `copied` as it was.
    for (const ToolRow& row : m_tools) {
        if (row.id != id || !row.install)
            continue;
        m_copy(*row.install);
        m_copied = id;
        emit changed();
        return;
    }
}

} // namespace halyard
