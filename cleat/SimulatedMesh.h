#pragma once

#include "MeshState.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace cleat {

// A scenario file: the mesh at the start, the things around it that the app
// asks about, and a timeline of changes.
struct Scenario {
    struct Step {
        double at = 0; // seconds after the start of a round
        QJsonObject op;
    };

    MeshState initial;
    QJsonObject usage;
    QJsonArray tools;
    QJsonArray integrations;
    QJsonObject webapp;
    QJsonObject relay; // used while the home has no mesh.json
    QList<Step> timeline;
    double period = 0; // > 0: the timeline starts over every period seconds
    QSet<QString> bornIds; // ids of agents and items that timeline steps create
};

// Parses and dry-runs a scenario; times in it are relative to nowMs.
// On failure returns nothing and sets error to one line.
std::optional<Scenario> parseScenario(const QByteArray& json, qint64 nowMs, QString* error);
// The built-in lively demo.
QByteArray demoScenarioJson();

// The mesh of a scenario, played in real time divided by speed.
class SimulatedMesh : public MeshSource {
public:
    SimulatedMesh(const Scenario& scenario, double speed);
    ~SimulatedMesh() override;

    void start(std::function<void()> onChange) override;
    void stop() override;
    halyard::MeshView view() const override;
    ActOutcome act(const ActRequest& request) override;
    std::optional<QStringList> terminal(const QString& agent) const override;
    std::optional<QJsonObject> peek(const QString& agent, int limit) const override;

    // Applies a timeline-style step now (used for simulated joins).
    void applyNow(const QJsonObject& step);

private:
    void run();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    MeshState state_;
    QList<Scenario::Step> timeline_;
    double period_;
    QSet<QString> bornIds_;
    double speed_;
    std::function<void()> onChange_;
    std::thread thread_;
};

} // namespace cleat
