#pragma once

// What Linux has in place of the permissions a desktop might grant.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace halyard::platform {

class PermissionProbes {
public:
    virtual ~PermissionProbes() = default;
    // Global keys reach us: an X11 session (not Wayland through XWayland).
    virtual bool x11Session() const = 0;
    virtual bool hasAudioInput() const = 0;
    virtual bool speechInstalled() const = 0;
    virtual bool canGrabScreen() const = 0;
    // Whether a notification server owns its bus name; answered later on
    // `context`'s thread.
    virtual void notificationServer(QObject* context, std::function<void(bool)> answer) = 0;
    // Opens the desktop's settings at `page` ("sound", "notifications");
    // false when this desktop has no such page.
    virtual bool openSettings(const QString& page) = 0;
};

std::unique_ptr<PermissionProbes> makePermissionProbes();

} // namespace halyard::platform
