/*
 * Decides whether a connector just started reaches its relay. `ReachJudge` classifies each
 * snapshot, and `RelayReach` feeds it the client's snapshots under a time limit. On the first
 * decisive verdict or on the timeout, it stops the timer and client, queues its own deletion and
 * calls `done` once.
 */
#include "RelayReach.h"

#include "connector/ConnectorClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace halyard {

namespace setup {

namespace {
const QString kTryingAgain = QStringLiteral("; trying again.");
}

ReachJudge::Verdict ReachJudge::seen(const MeshView& view)
{
    // An earlier connector, or another mesh's, says nothing about this one.
    if (!m_machine.isEmpty() && view.me != m_machine)
        return Verdict::Waiting;
    // Any snapshot from this machine, even one with an error, counts as an answer, which changes
    // the timeout text in `reason`.
    m_answered = true;
    if (view.connected)
        return Verdict::Reached;
    if (!view.relayError)
        return Verdict::Waiting;
    if (!m_first) {
        m_first = view.relayError;
        return Verdict::Waiting;
    }
    if (*view.relayError == *m_first)
        return Verdict::Waiting;
    m_last = view.relayError;
    return Verdict::Failed;
}

QString ReachJudge::reason() const
{
    if (!m_answered)
        return QStringLiteral("The connector didn't answer after it started.");
    if (!m_last)
        return QStringLiteral("The connector didn't reach the relay within %1 seconds.")
            .arg(int(RelayReach::kLimitSeconds));
    // The connector keeps trying; the set-up does not.
    QString said = m_last->trimmed();
    // For example "Relay refused the token; trying again." becomes "Relay refused the token.";
    // text without a final period gets one.
    if (said.endsWith(kTryingAgain))
        said = said.chopped(kTryingAgain.size()) + u'.';
    if (!said.endsWith(u'.'))
        said += u'.';
    return said;
}

QString machineOf(const QString& meshFile)
{
    QFile f(meshFile);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 1 MiB; bad JSON or a missing or non-string field yields an empty id, which
    // makes the judge accept any snapshot.
    return QJsonDocument::fromJson(f.read(1 << 20)).object().value(QLatin1String("machine")).toString();
}

} // namespace setup

RelayReach::RelayReach(const QString& machine, std::function<void(std::optional<QString>)> done, QObject* parent)
    : QObject(parent), m_judge(machine), m_done(std::move(done)), m_client(new ConnectorClient(this))
{
    connect(m_client, &ConnectorClient::viewReceived, this, [this](const MeshView& view) {
        switch (m_judge.seen(view)) {
        case setup::ReachJudge::Verdict::Reached:
            finish(std::nullopt);
            break;
        case setup::ReachJudge::Verdict::Failed:
            finish(m_judge.reason());
            break;
        case setup::ReachJudge::Verdict::Waiting:
            break;
        }
    });
    m_limit = Clock::shared().after(kLimitSeconds, this, [this] { finish(m_judge.reason()); });
    m_client->start();
}

RelayReach::~RelayReach() { m_client->stop(); }

void RelayReach::finish(std::optional<QString> problem)
{
    if (!m_done)
        return;
    m_limit.cancel();
    m_client->stop();
    // Moving `done` into a local first keeps the callable alive even if calling it deletes this
    // object through its parent.
    const auto done = std::exchange(m_done, nullptr);
    deleteLater();
    done(std::move(problem));
}

} // namespace halyard
