/*
 * Keeps one agent's transcript current by calling a Request function, decoding each answer into a
 * PeekData and publishing it through dataChanged and failedChanged. start resets state when the
 * agent changes, reads once at once and then on each Clock tick. fetch sends the agent and limit;
 * answer numbers every reply it accepts and handles failures, unchanged bytes and small bodies
 * itself, handing big bodies to the thread pool. apply, reached inline or queued back from the
 * pool, drops any reply whose number is not newer than m_applied. m_answers and m_applied together
 * drive isDecoding.
 */
#include "peek/PeekLoader.h"

#include "model/AppModel.h"
#include "peek/PeekLogic.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace halyard {

PeekLoader::Request PeekLoader::modelRequest(AppModel& model)
{
    // The returned function holds only a guarded pointer, so it outlives the model: once the model
    // is gone, done gets no body and status 0, which answer treats as a failure.
    QPointer<AppModel> self(&model);
    return [self](const QJsonObject& body, std::function<void(std::optional<QByteArray>, int)> done) {
        if (!self) {
            done(std::nullopt, 0);
            return;
        }
        // client() is looked up on every call, so a replaced client is picked up by the next poll.
        self->client()->post(QStringLiteral("api/peek"), body, peek::kRequestTimeout, std::move(done));
    };
}

PeekLoader::PeekLoader(Request request, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_limit(peek::kFirstLimit)
{
}

PeekLoader::~PeekLoader() = default;

void PeekLoader::setLimit(int limit)
{
    if (limit == m_limit)
        return;
    m_limit = limit;
    emit limitChanged();
}

bool PeekLoader::canLoadMore() const
{
    return peek::canLoadMore(m_data, m_limit);
}

void PeekLoader::start(const QString& agentID)
{
    // An unset m_agentID never equals a string, so the first start also takes this reset path.
    if (m_agentID != agentID) {
        const bool hadData = m_data.has_value();
        m_data.reset();
        m_lastBody.clear();
        setFailed(false);
        setLimit(peek::kFirstLimit);
        // dataChanged is sent only if something was shown, so a first start stays quiet.
        if (hadData)
            emit dataChanged();
    }
    m_agentID = agentID;
    // The old timer is replaced before the new one is set up, so restarting for the same agent
    // leaves one poll.
    m_timer = Timer();
    fetch();
    QPointer<PeekLoader> self(this);
    m_timer = Clock::shared().every(peek::kPollSeconds, this, [self] {
        if (self)
            self->fetch();
    });
}

void PeekLoader::stop()
{
    m_timer = Timer();
}

void PeekLoader::fetch()
{
    // Before any start, or with an empty request, there is nothing to ask.
    if (!m_agentID || !m_request)
        return;
    // The id is copied into the reply so answer can tell whether the loader still follows that
    // agent.
    const QString id = *m_agentID;
    QPointer<PeekLoader> self(this);
    m_request(QJsonObject{{QStringLiteral("agent"), id}, {QStringLiteral("limit"), m_limit}},
              [self, id](std::optional<QByteArray> body, int status) {
                  if (self)
                      self->answer(id, body, status);
              });
}

void PeekLoader::answer(const QString& agentID, const std::optional<QByteArray>& body, int status)
{
    // A reply for an earlier agent is dropped before it takes a sequence number.
    if (m_agentID != agentID)
        return;
    const quint64 seq = ++m_answers;
    if (status != 200 || !body) {
        // A failure counts as applied, so isDecoding stays false, and m_data keeps the last good
        // transcript.
        m_applied = seq;
        setFailed(true);
        return;
    }
    // The same bytes decode to the same record: an idle agent's poll ends here.
    if (m_data && *body == m_lastBody) {
        m_applied = seq;
        setFailed(false);
        return;
    }
    // Bodies under 256 KiB are decoded here and applied at once.
    if (body->size() < kDecodeAside) {
        apply(agentID, seq, *body, decodePeekData(*body));
        return;
    }
    // A big transcript is decoded off the main thread, so hovering stays quick.
    QPointer<PeekLoader> self(this);
    // The bytes are copied into the task; the result is queued to the application object, so apply
    // runs on the main thread.
    QThreadPool::globalInstance()->start([self, agentID, seq, bytes = *body] {
        auto decoded = decodePeekData(bytes);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, agentID, seq, bytes, decoded = std::move(decoded)]() mutable {
                if (self)
                    self->apply(agentID, seq, bytes, std::move(decoded));
            },
            Qt::QueuedConnection);
    });
}

void PeekLoader::apply(const QString& agentID, quint64 seq, const QByteArray& body, std::optional<PeekData> decoded)
{
    // A newer answer already spoke, or the loader follows someone else now.
    if (seq <= m_applied || m_agentID != agentID)
        return;
    m_applied = seq;
    if (!decoded) {
        setFailed(true);
        return;
    }
    setFailed(false);
    // The bytes are stored even when they decode to the shown record, so the next identical body
    // is skipped without decoding.
    m_lastBody = body;
    if (m_data == decoded)
        return;
    m_data = std::move(decoded);
    emit dataChanged();
}

void PeekLoader::setFailed(bool failed)
{
    if (failed == m_failed)
        return;
    m_failed = failed;
    emit failedChanged();
}

} // namespace halyard
