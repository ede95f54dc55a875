/*
 * Tracks five desktop permissions through platform probes and polls them. A slow poll runs while
 * any permission is missing, and a quick poll runs while at least one watcher is registered.
 * refresh reads the direct probes and publishes at once, then asks asynchronously whether a
 * notification server answers and publishes again. publish emits statusChanged only on a real
 * change and stops the slow poll once everything is granted. request either runs that server
 * check, opens a settings page, or sets an instruction.
 */
#include "app/Permissions.h"

#include "platform/PermissionProbes.h"

namespace halyard {

PermissionText permissionText(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::accessibility:
        return {"Accessibility", "Double-tap Alt in every app.", {},
                "Global keys need an X11 session: log out and choose an X11 (Xorg) session."};
    case PermissionKind::microphone:
        return {"Microphone", "Talk to your agents.", "sound",
                "Connect a microphone, then choose it as the input in your desktop's sound settings."};
    case PermissionKind::speech:
        return {"Speech Recognition", "Turn what you say into text, on this computer.", {},
                QStringLiteral("This copy of Halyard has no speech model, so it can't hear you; type instead.")};
    case PermissionKind::screen:
        return {"Screen capture", "Point at it: screenshot part of your screen.", {},
                "Screenshots need an X11 session: log out and choose an X11 (Xorg) session."};
    case PermissionKind::notifications:
        return {"Notifications", "Hear when an agent asks or finishes.", "notifications",
                "Start a notification server for your desktop (for example dunst)."};
    }
    // Reached only for a value outside the enum, which gets empty texts.
    return {};
}

QString permissionButton(PermissionStatus status)
{
    switch (status) {
    case PermissionStatus::granted: return {};
    case PermissionStatus::notAsked: return QStringLiteral("Allow");
    case PermissionStatus::denied: return QStringLiteral("Open Settings");
    }
    return {};
}

const QString Permissions::kWaylandKeys =
    QStringLiteral("Under Wayland, global keys work only while an X11 window is focused.");

Permissions& Permissions::shared()
{
    // Both objects are released and never deleted, so the shared instance lives until the process
    // exits.
    static auto* probes = platform::makePermissionProbes().release();
    static auto* p = new Permissions(*probes);
    return *p;
}

Permissions::Permissions(platform::PermissionProbes& probes, Clock& clock, QObject* parent)
    : QObject(parent), m_probes(probes), m_clock(clock)
{
    // Seeded before the first refresh, so a session that already has X11 does not fire
    // onAccessibilityGranted at startup.
    m_lastAX = m_probes.x11Session();
    refresh();
    startSlow();
}

Permissions::~Permissions() = default;

bool Permissions::isGranted(PermissionKind kind) const
{
    // A kind that has not been published yet counts as denied.
    return m_status.value(kind, PermissionStatus::denied) == PermissionStatus::granted;
}

QString Permissions::note(PermissionKind kind) const
{
    return kind == PermissionKind::accessibility && !isGranted(kind) ? kWaylandKeys : QString();
}

void Permissions::refresh()
{
    const bool ax = m_probes.x11Session();
    // Fires only on a change from no X11 session to one, for example false on one refresh and true
    // on the next; true followed by true stays silent.
    if (ax && !m_lastAX && onAccessibilityGranted)
        onAccessibilityGranted();
    m_lastAX = ax;

    const auto of = [](bool yes) { return yes ? PermissionStatus::granted : PermissionStatus::denied; };
    PermissionMap next;
    next[PermissionKind::accessibility] = of(ax);
    next[PermissionKind::microphone] = of(m_probes.hasAudioInput());
    next[PermissionKind::speech] = of(m_probes.speechInstalled());
    next[PermissionKind::screen] = of(m_probes.canGrabScreen());
    // Notifications keep their last status (notAsked at first) until the asynchronous check below
    // answers, so this publish does not flip them.
    next[PermissionKind::notifications] = m_status.value(PermissionKind::notifications, PermissionStatus::notAsked);
    publish(next);

    // The answer is applied to a copy of whatever m_status holds when it arrives, so statuses
    // published in the meantime are kept.
    m_probes.notificationServer(this, [this, of](bool owned) {
        PermissionMap n = m_status;
        n[PermissionKind::notifications] = of(owned);
        publish(n);
    });
}

void Permissions::publish(PermissionMap next)
{
    // An unchanged map emits nothing, so each refresh signals at most twice.
    if (next == m_status)
        return;
    m_status = std::move(next);
    emit statusChanged(m_status);
    // Once everything is granted the slow poll ends; a running quick poll is left to its watchers.
    if (allGranted() && m_slow.isActive())
        m_slow.cancel();
}

bool Permissions::allGranted() const
{
    for (PermissionKind k : kPermissionKinds)
        if (!isGranted(k))
            return false;
    return true;
}

void Permissions::startSlow()
{
    // Never starts a second slow timer, and has nothing to poll when all are granted.
    if (allGranted() || m_slow.isActive())
        return;
    m_slow = m_clock.every(kSlow, this, [this] { refresh(); });
}

void Permissions::request(PermissionKind kind)
{
    const PermissionText t = permissionText(kind);
    // The first request for notifications only runs the server check; later requests fall through
    // to the settings page or the instruction.
    if (kind == PermissionKind::notifications && m_status.value(kind, PermissionStatus::notAsked) == PermissionStatus::notAsked) {
        refresh(); // asking is looking whether a server answers
        return;
    }
    // If the desktop opens a page, that is all; otherwise the instruction is set, and it is
    // emitted only when it changes.
    if (!t.settingsPage.isEmpty() && m_probes.openSettings(t.settingsPage))
        return;
    if (m_instruction != t.instruction) {
        m_instruction = t.instruction;
        emit instructionChanged(m_instruction);
    }
}

void Permissions::watch()
{
    // Watchers are counted, so nested watch and unwatch pairs share one quick timer.
    ++m_watchers;
    refresh();
    if (!m_quick.isActive())
        m_quick = m_clock.every(kQuick, this, [this] { refresh(); });
}

void Permissions::unwatch()
{
    // An unwatch with no watchers does nothing, so the count never goes below zero.
    if (m_watchers == 0)
        return;
    if (--m_watchers > 0)
        return;
    // When the last watcher leaves, the quick poll stops and the slow poll resumes if something is
    // still missing.
    m_quick.cancel();
    startSlow();
}

} // namespace halyard
