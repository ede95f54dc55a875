#pragma once

#include "base/Clock.h"
#include "peek/PeekData.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>

namespace halyard {

class AppModel;

// Keeps the transcript of one agent fresh: reads api/peek every two seconds
// while started, keeps the last good answer through failed reads, and skips
// answers equal to the one shown, so an idle agent costs no redraw.
class PeekLoader final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
public:
    // Posts a body to api/peek; done(body or none, HTTP status) on this thread.
    using Request =
        std::function<void(const QJsonObject& body, std::function<void(std::optional<QByteArray>, int)> done)>;
    // The model's current client (it may be replaced when the address moves).
    static Request modelRequest(AppModel& model);

    explicit PeekLoader(Request request, QObject* parent = nullptr);
    ~PeekLoader() override;

    const std::optional<PeekData>& data() const { return m_data; }
    bool failed() const { return m_failed; }
    int limit() const { return m_limit; }
    void setLimit(int limit);
    const std::optional<QString>& agentID() const { return m_agentID; }
    bool canLoadMore() const;
    bool isPolling() const { return m_timer.isActive(); }
    // True while a big answer is being decoded aside.
    bool isDecoding() const { return m_applied < m_answers; }

    // Follows this agent: a new one starts afresh; reads now and every 2 s.
    void start(const QString& agentID);
    // Stops the poll; the data and limit stay for the same agent.
    void stop();
    // One read now.
    void fetch();

signals:
    void dataChanged();
    void failedChanged();
    void limitChanged();

private:
    void answer(const QString& agentID, const std::optional<QByteArray>& body, int status);
    void apply(const QString& agentID, quint64 seq, const QByteArray& body, std::optional<PeekData> decoded);
    void setFailed(bool failed);

    static constexpr qsizetype kDecodeAside = 256 * 1024;

    Request m_request;
    std::optional<PeekData> m_data;
    QByteArray m_lastBody; // the bytes behind m_data, to skip decoding unchanged answers
    bool m_failed = false;
    quint64 m_answers = 0; // answers received, in order
    quint64 m_applied = 0; // the newest one applied
    int m_limit;
    std::optional<QString> m_agentID;
    Timer m_timer;
};

} // namespace halyard
