#pragma once

#include "base/Clock.h"

#include <QObject>

#include <functional>

namespace halyard {

class CommandRunner;

// Makes sure the connector service runs, at start-up with an existing mesh:
// `service repair`; when that printed something, reconnect and give the
// service 3 s; then ask whether the connector answers and, if not,
// `service install` and reconnect whatever its outcome.
class ServiceStarter final : public QObject {
    Q_OBJECT
public:
    using StatusCheck = std::function<void(std::function<void(bool running)>)>;

    ServiceStarter(CommandRunner& runner, StatusCheck status, std::function<void()> restartLoop,
                   QObject* parent = nullptr);

    // A custom connector home (CLEAT_HOME) is never managed as a service.
    static bool managesService();

    // Starts the sequence; false when skipped (CLEAT_HOME set or already running).
    bool start();
    bool isRunning() const { return m_running; }

signals:
    void finished();

private:
    void checkStatus();
    void done();

    CommandRunner& m_runner;
    StatusCheck m_status;
    std::function<void()> m_restartLoop;
    bool m_running = false;
    Timer m_wait;
};

} // namespace halyard
