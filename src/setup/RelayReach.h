#pragma once

#include "base/Clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace halyard {

class ConnectorClient;
struct MeshView;

namespace setup {

// Reads the snapshots of a connector just started on a new mesh: has it
// reached the relay? `machine` is this computer's id in the new mesh.json
// (empty: any snapshot counts). A connector first says it is connecting;
// a later, different reason is its answer.
class ReachJudge {
public:
    enum class Verdict { Waiting, Reached, Failed };

    explicit ReachJudge(QString machine) : m_machine(std::move(machine)) {}

    Verdict seen(const MeshView& view);
    // Why the relay was not reached: when Failed, or once the time is up.
    QString reason() const;

private:
    QString m_machine;
    bool m_answered = false;
    std::optional<QString> m_first;
    std::optional<QString> m_last;
};

// This computer's id in a mesh.json; empty when unreadable.
QString machineOf(const QString& meshFile);

} // namespace setup

// Follows the connector's snapshots until the judge decides or the time is
// up, then calls `done` once: none when the relay was reached, else why not.
class RelayReach final : public QObject {
    Q_OBJECT
public:
    static constexpr double kLimitSeconds = 20;

    RelayReach(const QString& machine, std::function<void(std::optional<QString> problem)> done,
               QObject* parent = nullptr);
    ~RelayReach() override;

private:
    void finish(std::optional<QString> problem);

    setup::ReachJudge m_judge;
    std::function<void(std::optional<QString>)> m_done;
    ConnectorClient* m_client;
    Timer m_limit;
};

} // namespace halyard
