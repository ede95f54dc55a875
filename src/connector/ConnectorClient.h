#pragma once

#include "LinkState.h"
#include "Records.h"
#include "StreamHandoff.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThread;

namespace halyard {

// The application's only network component: follows the connector's event
// stream (in a worker thread) and offers the small requests other parts use.
// Every signal and completion is delivered on the thread that owns the client
// (the main thread), in order.
class ConnectorClient : public QObject {
    Q_OBJECT
public:
    // body is nullopt when no HTTP response arrived (status 0).
    using Completion = std::function<void(std::optional<QByteArray> body, int status)>;

    // Reads the local address once; starts nothing.
    explicit ConnectorClient(QObject* parent = nullptr);
    ~ConnectorClient() override;

    // --- The connector's home and files (read fresh on every call) ---
    static QString homeDir();                 // $CLEAT_HOME or ~/.config/cleat
    static QString localAddress();            // settings.json "local_addr", else "127.0.0.1:7717"
    static QString token();                   // local.token, trimmed; empty when unreadable
    static bool meshExists();                 // mesh.json present
    // $XDG_CACHE_HOME/cleat/shots (or ~/.cache/...), created 0700 on every lookup.
    // Returns the path, or nullopt with *error set.
    static std::optional<QString> screenshotsDir(QString* error = nullptr);
    // The same folder's path, without creating it (the connector only reads it).
    static QString screenshotsPath();
    // Atomically rewrites settings.json; returns an error message on failure.
    static std::optional<QString> writeSettings(const QJsonObject& settings);

    QUrl base() const { return m_base; }

    // --- Event loop ---
    void start(); // cancels a running loop (and its pending wait) and starts anew
    void stop();

    // --- Requests ---
    void status(std::function<void(bool running)> completion);
    void post(const QString& path, const QJsonObject& body, double timeoutSeconds, Completion completion);
    void get(const QString& path, Completion completion); // 10 s timeout
    void route(const QString& text, const std::optional<QString>& screenshot,
               std::function<void(std::optional<QString> requestId)> completion);
    void read(const QString& agent, int lines, std::function<void(QString text)> completion);

    // The request id of an api/act or api/route answer: status 200 and a JSON
    // object whose values are all strings, holding "req".
    static std::optional<QString> requestId(int status, const std::optional<QByteArray>& body);
    // The text of an api/read answer.
    static QString readText(int status, const std::optional<QByteArray>& body);
    // Error text of the browser-app requests: none for 200.
    static std::optional<QString> browserError(int status, const std::optional<QByteArray>& body);

signals:
    void viewReceived(const halyard::MeshView& view);
    void receiptReceived(const halyard::Receipt& receipt);
    void linkChanged(halyard::LinkState state);

private:
    class StreamWorker;
    void deliverStream(); // on the main thread: what the stream thread handed over
    void send(const QString& path, const QJsonObject* body, double timeoutSeconds, Completion completion);

    QUrl m_base;
    QNetworkAccessManager* m_net = nullptr;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<StreamHandoff> m_handoff;
    std::unique_ptr<StreamWorker> m_worker;
};

} // namespace halyard

Q_DECLARE_METATYPE(halyard::MeshView)
Q_DECLARE_METATYPE(halyard::Receipt)
Q_DECLARE_METATYPE(halyard::LinkState)
