#pragma once

// The notes as the editor holds them: read once from the connector, saved
// 0.8 s after the last change. A failed save keeps the text and tries again,
// so a connector that is down loses nothing; a failed read never saves, so
// it cannot overwrite the stored notes with an empty text.

#include "base/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace halyard {

class ConnectorClient;

class NotesStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
public:
    static constexpr double kSaveDelay = 0.8;
    static constexpr double kRetry = 3.0;
    static constexpr double kLoadTimeout = 10;
    static constexpr double kSaveTimeout = 30;

    // The client in use now: asked afresh for every request, so a client
    // replaced when the connector's address moved is followed.
    using ClientSource = std::function<ConnectorClient*()>;

    NotesStore(ClientSource client, Clock& clock = Clock::shared(), QObject* parent = nullptr);
    // One client for the store's whole life (renders and tests).
    explicit NotesStore(ConnectorClient* client, Clock& clock = Clock::shared(), QObject* parent = nullptr);

    QString text() const { return m_text; }
    bool loaded() const { return m_loaded; }
    // One line under the editor; empty when all is well.
    QString status() const { return m_status; }
    // Changes not yet stored by the connector.
    bool unsaved() const { return m_loaded && m_text != m_stored; }

    void load();
    // Takes `text` as read from the connector (rendering).
    void adopt(const QString& text);
    // The user's edit.
    void edit(const QString& text);
    // Saves a waiting change now (the panel is closing).
    void flush();

signals:
    void textChanged();
    void loadedChanged();
    void statusChanged();
    // Everything typed is stored.
    void settled();

private:
    void save();
    void setStatus(const QString& status);

    ClientSource m_client;
    Clock& m_clock;
    QString m_text;
    QString m_stored;
    QString m_status;
    bool m_loaded = false;
    bool m_inFlight = false;
    Timer m_saving;
    Timer m_retryLoad;
};

} // namespace halyard
