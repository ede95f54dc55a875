#pragma once

#include "MeshSource.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>

#include <stdexcept>

namespace cleat {

// A fault in a scenario file or a timeline step; never leaves this module's callers.
struct ScenarioError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TranscriptMsg {
    QString role;
    QString text;
    std::optional<qint64> ts;
};

struct Subagent {
    QString description;
    qint64 started = 0;
};

// What one agent keeps. Without bounds, a client sending large prompts would
// grow the connector for as long as it runs.
inline constexpr int kMaxTranscriptMessages = 500;
inline constexpr qsizetype kMaxTranscriptChars = 1000000; // the oldest messages go first
inline constexpr int kMaxTerminalLines = 5000;            // what read answers with at most

// What an agent shows beyond its wire record: transcript, subagents, terminal.
struct AgentDetail {
    QList<TranscriptMsg> messages; // add with addMessage, which keeps the bounds
    QList<Subagent> subagents;
    std::optional<QString> model;
    std::optional<QString> branch;
    std::optional<QString> screen;
    QStringList terminal; // lines shown above what the transcript adds
    qsizetype messageChars = 0;

    void addMessage(TranscriptMsg m);
};

// The simulated mesh at one moment, with the rules by which it changes.
// Not thread-safe: SimulatedMesh guards it.
class MeshState {
public:
    QString me;
    bool connected = true;
    bool smart = false;
    bool primary = true;
    std::optional<QString> brain;
    std::optional<bool> claudeHooks;
    std::optional<QString> relayError;
    std::optional<QString> tarnInstall;
    std::optional<QString> tarnInstallError;
    QList<halyard::MachineState> machines;
    QHash<QString, bool> up; // machine id → running (reachable when the relay is too)
    QHash<QString, AgentDetail> details;

    halyard::MeshView view() const;
    bool reachable(const QString& machine) const;

    const halyard::Agent* agent(const QString& id) const;
    const halyard::Item* item(const QString& id) const;
    const halyard::Machine* machine(const QString& id) const;

    // Scenario records, lenient about what they leave out; times are relative
    // to nowMs. Throw ScenarioError on a wrong type or a missing id.
    void addMachine(const QJsonObject& o, bool first);
    void addAgent(const QJsonObject& o, qint64 nowMs);
    void addItem(const QJsonObject& o, qint64 nowMs, bool touchAgent);

    // One timeline step; throws ScenarioError when it does not fit the mesh.
    void apply(const QJsonObject& step, qint64 nowMs);

    // One checked action: changes the mesh and says what the receipt reports.
    ActOutcome act(const ActRequest& r, qint64 nowMs);

    // Terminal lines and transcript record for read and peek.
    QStringList terminalLines(const QString& agent) const;
    QJsonObject peekRecord(const QString& agent, int limit) const;

    // Drops inbox items whose agent is gone; true when anything changed.
    bool dropOrphanItems();

private:
    halyard::Agent* agentMut(const QString& id, int* machineIndex = nullptr);
    int machineIndex(const QString& id) const;
    void removeItem(const QString& id);
    void removeItemsOf(const QString& agent, bool questions);
    void setStatus(halyard::Agent& a, const QString& status, qint64 nowMs);
    void syncSubagents(halyard::Agent& a);
    void bump(int machineIndex);
    QString freshAgentName(const QString& kind) const;
    QString unreachableReason(const QString& machine) const;

    int nextAgent_ = 1;
};

} // namespace cleat
