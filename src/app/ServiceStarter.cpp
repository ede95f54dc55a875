/*
 * Runs the repair, wait and status sequence through callbacks. m_running refuses a second start
 * while one is under way, and each callback holds a QPointer so it does nothing once the object is
 * gone. Each path ends in done(), which clears the flag and emits finished.
 */
#include "ServiceStarter.h"

#include "setup/CommandRunner.h"

#include <QPointer>

namespace halyard {

ServiceStarter::ServiceStarter(CommandRunner& runner, StatusCheck status, std::function<void()> restartLoop,
                               QObject* parent)
    : QObject(parent), m_runner(runner), m_status(std::move(status)), m_restartLoop(std::move(restartLoop))
{
}

bool ServiceStarter::managesService()
{
    // Any value of the variable, even an empty one, counts as set and turns service management
    // off.
    return !qEnvironmentVariableIsSet("CLEAT_HOME");
}

bool ServiceStarter::start()
{
    if (!managesService() || m_running)
        return false;
    m_running = true;
    QPointer<ServiceStarter> self(this);
    m_runner.run({QStringLiteral("service"), QStringLiteral("repair")}, [self](bool ok, const QString& output) {
        if (!self)
            return;
        // Failure is ignored: the status check below decides.
        if (ok && !output.isEmpty()) {
            if (self->m_restartLoop)
                self->m_restartLoop();
            self->m_wait = Clock::shared().after(3.0, self, [self] { self->checkStatus(); });
        } else {
            self->checkStatus();
        }
    });
    return true;
}

void ServiceStarter::checkStatus()
{
    QPointer<ServiceStarter> self(this);
    // Without a status check, the sequence ends right after the repair.
    if (!m_status) {
        done();
        return;
    }
    m_status([self](bool running) {
        if (!self)
            return;
        if (running) {
            self->done();
            return;
        }
        // The install's outcome is ignored: the loop restarts and the sequence ends either way.
        self->m_runner.run({QStringLiteral("service"), QStringLiteral("install")}, [self](bool, const QString&) {
            if (!self)
                return;
            if (self->m_restartLoop)
                self->m_restartLoop();
            self->done();
        });
    });
}

void ServiceStarter::done()
{
    m_running = false;
    emit finished();
}

} // namespace halyard
