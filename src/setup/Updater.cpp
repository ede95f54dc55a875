#include "Updater.h"

#include "base/Clock.h"

namespace halyard {

namespace {
Updater* g_override = nullptr;
}

Updater::Updater(QObject* parent) : QObject(parent) {}
Updater::~Updater()
{
    if (g_override == this)
        g_override = nullptr;
}

Updater& Updater::shared()
{
    if (g_override)
        return *g_override;
    static Updater* instance = new Updater; // lives until exit, like the app
    return *instance;
}

void Updater::setShared(Updater* updater)
{
    g_override = updater;
}

void Updater::start() {}

void Updater::checkIfStale(double maxAgeSeconds)
{
    const double now = Clock::shared().now();
    if (m_lastCheck >= 0 && now - m_lastCheck < maxAgeSeconds)
        return;
    m_lastCheck = now;
    // No release feed yet: a check finds nothing.
}

void Updater::install()
{
    if (!m_available)
        return;
    setState(State::Failed, QStringLiteral("Updates can't be installed by this version of Halyard."));
}

void Updater::setAvailable(const std::optional<Release>& release)
{
    if (m_available == release)
        return;
    m_available = release;
    emit availableChanged();
}

void Updater::setState(State state, const QString& failureMessage)
{
    if (m_state == state && m_failureMessage == failureMessage)
        return;
    m_state = state;
    m_failureMessage = failureMessage;
    emit stateChanged();
}

} // namespace halyard
