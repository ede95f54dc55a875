#pragma once

// The five things Halyard needs from the desktop, what each means on Linux,
// and a poll that notices when one changes: every 10 s while something is
// missing, every 1.5 s while a permissions list is on screen.

#include "base/Clock.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halyard {

namespace platform { class PermissionProbes; }

enum class PermissionKind { accessibility, microphone, speech, screen, notifications };
enum class PermissionStatus { granted, denied, notAsked };

inline constexpr PermissionKind kPermissionKinds[] = {PermissionKind::accessibility, PermissionKind::microphone,
                                                       PermissionKind::speech, PermissionKind::screen,
                                                       PermissionKind::notifications};

struct PermissionText {
    QString title;
    QString description;
    QString settingsPage; // empty: the desktop has none, the instruction says what to do
    QString instruction;
};
PermissionText permissionText(PermissionKind kind);
// The row's button, empty when granted.
QString permissionButton(PermissionStatus status);

using PermissionMap = QMap<PermissionKind, PermissionStatus>;

class Permissions : public QObject {
    Q_OBJECT
public:
    static constexpr double kSlow = 10.0;
    static constexpr double kQuick = 1.5;
    static const QString kWaylandKeys;

    // Created on first use with the desktop's probes.
    static Permissions& shared();

    // Refreshes once and starts the slow poll.
    Permissions(platform::PermissionProbes& probes, Clock& clock = Clock::shared(), QObject* parent = nullptr);
    ~Permissions() override;

    PermissionMap status() const { return m_status; }
    bool isGranted(PermissionKind kind) const;
    // The one-line instruction shown after a request the desktop cannot open a page for.
    QString instruction() const { return m_instruction; }
    // A sentence that belongs under a row, if any (global keys under Wayland).
    QString note(PermissionKind kind) const;

    std::function<void()> onAccessibilityGranted;

    void refresh();
    void request(PermissionKind kind);
    void watch();
    void unwatch();

    // Polls running (tests).
    bool slowPolling() const { return m_slow.isActive(); }
    bool quickPolling() const { return m_quick.isActive(); }

signals:
    void statusChanged(const PermissionMap&);
    void instructionChanged(const QString&);

private:
    void publish(PermissionMap next);
    void startSlow();
    bool allGranted() const;

    platform::PermissionProbes& m_probes;
    Clock& m_clock;
    PermissionMap m_status;
    bool m_lastAX = false;
    Timer m_slow;
    Timer m_quick;
    int m_watchers = 0;
    QString m_instruction;
};

} // namespace halyard
