/*
 * Holds the state behind three pairing screens, each a QObject that emits changed() after a
 * visible change. PairState covers the phone link and relay sharing, WebAppSectionState the
 * browser app's private switch and pairing link, and RemoteMachineState inviting another machine.
 * Each request method clears what it replaces, emits changed, then calls the matching pairing
 * function with itself as context, so answers arriving after destruction are dropped. The apply
 * methods take parsed results and are also called directly by the render code. RemoteMachineState
 * also follows the mesh to report a newly joined machine, and it uses Clock timers to renew an
 * expiring invite and to poll an SSH installation.
 */
#include "PairingState.h"

#include "PairingClient.h"
#include "SshHost.h"
#include "connector/ConnectorClient.h"
#include "connector/Records.h"

namespace halyard {

namespace {

// Shown when the connector's error text is empty, which is how the answer readers report that
// nothing answered.
const QString kNotRunning = QStringLiteral("The connector isn't running.");

} // namespace

// --- PairState ---

PairState::PairState(ConnectorClient& client, CopyText copy, QObject* parent)
    : QObject(parent), m_client(client), m_copy(std::move(copy))
{
}

// Everything is cleared before the request, so no old link or error is shown while waiting.
void PairState::requestCode()
{
    m_url.reset();
    m_error.reset();
    m_copied = false;
    m_localOnly = false;
    emit changed();
    pairing::pairPhone(m_client, this, [this](const PhonePairResult& r) { applyCode(r); });
}

void PairState::applyCode(const PhonePairResult& r)
{
    m_url = r.url;
    m_localOnly = r.localOnly;
    if (m_localOnly) {
        m_error.reset();
    } else if (r.error) {
        // An empty error means no body came back, so it reads as the connector not running. With
        // localOnly any error text is dropped, since the relay offer is shown instead.
        m_error = r.error->isEmpty() ? kNotRunning : *r.error;
    } else {
        m_error.reset();
    }
    emit changed();
}

void PairState::share()
{
    // A second press while a share is in flight is ignored.
    if (m_sharing)
        return;
    m_sharing = true;
    m_error.reset();
    emit changed();
    pairing::shareRelay(m_client, this, [this](const std::optional<QString>& error) {
        m_sharing = false;
        if (error) {
            // An empty refusal would show nothing at all.
            m_error = error->isEmpty() ? QStringLiteral("Couldn't share the relay.") : *error;
            emit changed();
            return;
        }
        // After a successful share, a fresh code is requested, which clears the old state and
        // emits changed itself.
        requestCode();
    });
}

void PairState::copy()
{
    // There is nothing to copy until a link exists. changed is emitted only on the first copy, so
    // repeated copies cause no redraw.
    if (!m_url)
        return;
    m_copy(*m_url);
    if (!m_copied) {
        m_copied = true;
        emit changed();
    }
}

// --- WebAppSectionState ---

WebAppSectionState::WebAppSectionState(ConnectorClient& client, CopyText copy, QObject* parent)
    : QObject(parent), m_client(client), m_copy(std::move(copy))
{
}

void WebAppSectionState::load()
{
    pairing::webAppState(m_client, this, [this](const WebAppResult& r) { applyLoaded(r); });
}

// apply is kept separate so that setPrivate's callback can combine it with clearing the link
// before a single changed.
void WebAppSectionState::applyLoaded(const WebAppResult& r)
{
    apply(r);
    emit changed();
}

void WebAppSectionState::apply(const WebAppResult& r)
{
    // A decoded state replaces everything, including the error carried inside it. A failure keeps
    // the last good state and only updates the error.
    if (r.state) {
        m_state = r.state;
        m_private = r.state->isPrivate;
        m_error = r.state->error;
    } else {
        m_error = r.error;
        if (m_state)
            m_private = m_state->isPrivate; // a refused change puts the toggle back
    }
}

void WebAppSectionState::setPrivate(bool on)
{
    // Ignored while a switch is in flight or when nothing would change. The toggle moves at once,
    // and apply puts it back if the connector refuses.
    if (m_switching || on == m_private)
        return;
    m_private = on;
    m_switching = true;
    m_error.reset();
    emit changed();
    pairing::setWebAppPrivate(m_client, on, this, [this](const WebAppResult& r) {
        m_switching = false;
        apply(r);
        if (m_link) {
            // A link made under the old mode is no use now.
            m_link.reset();
            m_pairError.reset();
        }
        emit changed();
    });
}

void WebAppSectionState::requestLink()
{
    if (m_pairing)
        return;
    // With no browser address known, no request is made and link becomes an empty string, meaning
    // no address rather than an error.
    if (!m_state || m_state->url.isEmpty()) {
        m_link = QString();
        m_pairError.reset();
        emit changed();
        return;
    }
    m_pairing = true;
    m_pairError.reset();
    m_copied = false;
    emit changed();
    pairing::pairBrowser(m_client, this, [this](const BrowserPairResult& r) { applyLink(r); });
}

void WebAppSectionState::applyLink(const BrowserPairResult& r)
{
    m_pairing = false;
    // An empty link string is still kept as a link; only a missing one counts as failure. In that
    // case a fixed message is used when the error is absent or empty.
    if (r.link) {
        m_link = r.link;
        m_pairError.reset();
    } else {
        m_link.reset();
        m_pairError = r.error && !r.error->isEmpty() ? *r.error : QStringLiteral("Couldn't make a pairing code.");
    }
    emit changed();
}

void WebAppSectionState::copy()
{
    // An empty link, meaning no browser address, is not copied.
    if (!m_link || m_link->isEmpty())
        return;
    m_copy(*m_link);
    if (!m_copied) {
        m_copied = true;
        emit changed();
    }
}

// --- RemoteMachineState ---

QString methodLabel(RemoteMachineState::Method m)
{
    switch (m) {
    case RemoteMachineState::Method::Command:
        return QStringLiteral("Run a command");
    case RemoteMachineState::Method::Ssh:
        return QStringLiteral("Install over SSH");
    case RemoteMachineState::Method::Agent:
        return QStringLiteral("Ask your agent");
    case RemoteMachineState::Method::Manual:
        return QStringLiteral("Do it by hand");
    }
    // Reached only for a value outside the four enumerators, giving an empty label.
    return {};
}

QList<RemoteMachineState::Method> allMethods()
{
    using M = RemoteMachineState::Method;
    // This order is the index order renderTakeMachine uses: 0 command, 1 ssh, 2 agent, 3 manual.
    return {M::Command, M::Ssh, M::Agent, M::Manual};
}

RemoteMachineState::RemoteMachineState(ConnectorClient& client, CopyText copy, QObject* parent)
    : QObject(parent), m_client(client), m_copy(std::move(copy))
{
}

namespace {

QStringList machineIds(const MeshView& view)
{
    QStringList ids;
    for (const auto& m : view.machines)
        ids << m.machine.id;
    return ids;
}

} // namespace

void RemoteMachineState::start(const std::optional<MeshView>& view)
{
    // Every machine already in the mesh when the screen opens is marked known, so only a machine
    // joining afterwards is reported. Without a view nothing is known, and the first machine of
    // the first changed snapshot is reported.
    m_known.clear();
    m_lastIds.clear();
    if (view) {
        m_lastIds = machineIds(*view);
        for (const QString& id : std::as_const(m_lastIds))
            m_known.insert(id);
    }
    requestInvite();
    pairing::sshHosts(m_client, this, [this](const QStringList& hosts) { applyHosts(hosts); });
}

void RemoteMachineState::applyHosts(const QStringList& hosts)
{
    // An unchanged list emits nothing.
    if (hosts == m_hosts)
        return;
    m_hosts = hosts;
    emit changed();
}

void RemoteMachineState::applySsh(const QString& host, bool busy, const QString& output)
{
    m_host = host;
    m_sshBusy = busy;
    m_sshOutput = output;
    emit changed();
}

void RemoteMachineState::observe(const MeshView& view)
{
    const QStringList ids = machineIds(view);
    // The id lists are compared in order, so a reordering alone also runs the search, though it
    // finds nothing new.
    if (ids == m_lastIds)
        return;
    m_lastIds = ids;
    QList<MachineSeen> seen;
    for (const auto& m : view.machines)
        seen << MachineSeen{m.machine.id, m.machine.name};
    // At most one machine is reported per snapshot, and its name is kept in m_connected.
    if (const auto fresh = newMachine(seen, m_known)) {
        m_known.insert(fresh->id);
        m_connected = fresh->name;
        emit changed();
    }
}

void RemoteMachineState::requestInvite()
{
    // Clearing the output and copy marker, and cancelling the expiry timer, leaves nothing from
    // the old invitation on screen or pending.
    m_invite.reset();
    m_error.reset();
    m_localOnly = false;
    m_copied.reset();
    m_sshOutput.clear();
    m_hostError.reset();
    m_expiry.cancel();
    emit changed();
    pairing::invite(m_client, this, [this](const InviteResult& r) { applyInvite(r); });
}

void RemoteMachineState::applyInvite(const InviteResult& r)
{
    m_invite = r.invite;
    m_localOnly = r.localOnly;
    m_error = r.invite ? std::nullopt : r.error;
    m_expiry.cancel();
    if (m_invite) {
        // An invitation the connector no longer takes is replaced, so what
        // is on screen always works.
        const double left = double(m_invite->expires - Clock::shared().wallMs()) / 1000.0;
        constexpr double kDay = 24 * 3600;
        if (left < kDay) // a far-off expiry is no reason to watch the clock
            m_expiry = Clock::shared().after(std::max(left, 1.0), this, [this] { requestInvite(); });
    }
    emit changed();
}

void RemoteMachineState::setMethod(Method m)
{
    if (m == m_method)
        return;
    m_method = m;
    emit changed();
}

void RemoteMachineState::setHost(const QString& host)
{
    const QString h = host.trimmed();
    // Input is trimmed first, so "  build-box " equals "build-box". An unchanged host still clears
    // a shown host error.
    if (h == m_host && !m_hostError)
        return;
    m_host = h;
    m_hostError.reset();
    emit changed();
}

void RemoteMachineState::install()
{
    if (!canInstall())
        return;
    // sshHostProblem checks the host against the known hosts, and any problem is shown without
    // contacting the connector.
    if (const auto problem = sshHostProblem(m_host, m_hosts)) {
        m_hostError = *problem;
        emit changed();
        return;
    }
    m_hostError.reset();
    m_sshBusy = true;
    m_sshOutput = QStringLiteral("Connecting to %1…").arg(m_host);
    emit changed();
    pairing::sshInstall(m_client, m_host, m_invite->command, this,
                        [this](const std::optional<SshJob>& job, const QString& text) {
                            // Without a job, the answer's text is final and busy ends. With a job,
                            // its id is kept and the first poll is scheduled after kPollSeconds,
                            // with busy still set.
                            if (!job) {
                                m_sshBusy = false;
                                m_sshOutput = text;
                                emit changed();
                                return;
                            }
                            m_job = job->id;
                            m_poll = Clock::shared().after(kPollSeconds, this, [this] { poll(); });
                        });
}

void RemoteMachineState::poll()
{
    pairing::sshProgress(m_client, m_job, this, [this](const std::optional<SshProgress>& p, int status) {
        // An unreadable look ends the installation on screen. Status 0 means no answer came; any
        // other status means the connector answered without a usable job state.
        if (!p) {
            m_sshBusy = false;
            m_sshOutput = status == 0 ? QStringLiteral("Error: The connector isn't running.")
                                      : QStringLiteral("Error: The connector lost track of the installation.");
            emit changed();
            return;
        }
        if (p->done) {
            m_sshBusy = false;
            m_sshOutput = sshProgressText(*p);
        } else if (!p->output.isEmpty()) {
            m_sshOutput = p->output;
        }
        emit changed();
        // The next poll is scheduled only after this answer arrives, so at most one progress
        // request is outstanding.
        if (!p->done)
            m_poll = Clock::shared().after(kPollSeconds, this, [this] { poll(); });
    });
}

void RemoteMachineState::copy(const QString& key, const QString& text)
{
    // The text is copied every time, but changed is emitted only when the key changes, so the
    // marker moves to the newest copied item.
    m_copy(text);
    if (m_copied == key)
        return;
    m_copied = key;
    emit changed();
}

} // namespace halyard
