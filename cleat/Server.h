#pragma once

#include "MeshSource.h"
#include "SimulatedMesh.h"

#include <QString>

#include <memory>

namespace cleat {

struct ServeConfig {
    QString host = QStringLiteral("127.0.0.1");
    int port = 7717;       // 0: any free port
    int receiptDelayMs = 400;
    int coalesceMs = 50;   // at most 20 views a second
    int keepAliveMs = 15000;
};

// The local HTTP interface over one mesh source. Everything the app asks for
// besides the mesh itself (usage, tools, browser app, relay) comes from the
// scenario and the home files.
class Server {
public:
    Server(const ServeConfig& config, MeshSource& mesh, const Scenario& extras, const std::string& token);
    ~Server();

    // Binds the address; on failure says why.
    bool bind(QString* error);
    int port() const;
    // Serves until stop(); call from one thread, stop() from another.
    void run();
    // True once the accept loop runs; stop() before that would be lost.
    bool running() const;
    
    void stop();
    // The mesh changed: a coalesced view goes out soon.
    void meshChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// `cleat serve [--demo | --scenario FILE] [--addr HOST:PORT] [--speed F]
//  [--receipt-delay-ms N] [--coalesce-ms N] [--keepalive-ms N]`
int runServe(const QStringList& args);

} // namespace cleat
