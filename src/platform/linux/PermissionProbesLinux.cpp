/*
 * Answers the app's questions about what this Linux session allows: whether it runs on X11, has an
 * audio input or speech support, can read the screen, has a notification server, and opens the
 * desktop's settings.
 */
#include "platform/PermissionProbes.h"

#include "conversation/speech/SpeechModel.h"
#include "platform/linux/DBusNames.h"

#include <QAudioDevice>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

namespace halyard::platform {

namespace {

class LinuxPermissionProbes final : public PermissionProbes {
public:
    bool x11Session() const override
    {
        // Counts as X11 unless either variable points to Wayland; with XDG_SESSION_TYPE and
        // WAYLAND_DISPLAY both unset, the answer is true.
        return qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland")
            && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    }

    bool hasAudioInput() const override { return !QMediaDevices::audioInputs().isEmpty(); }

    bool speechInstalled() const override { return speech::installed(); }

    bool canGrabScreen() const override
    {
        QScreen* s = QGuiApplication::primaryScreen();
        // Tests by actually grabbing one pixel of the root window, and only on the xcb platform.
        return s && QGuiApplication::platformName() == QLatin1String("xcb") && !s->grabWindow(0, 0, 0, 1, 1).isNull();
    }

    void notificationServer(QObject* context, std::function<void(bool)> answer) override
    {
        // The answer arrives through the callback, tied to context's lifetime.
        askNameHasOwner(QDBusConnection::sessionBus(), QStringLiteral("org.freedesktop.Notifications"), context,
                        std::move(answer));
    }

    bool openSettings(const QString& page) override
    {
        // The GNOME settings program gets the page name as given; false comes back only when
        // neither program is found or the launch fails.
        if (!QStandardPaths::findExecutable("gnome-control-center").isEmpty())
            return QProcess::startDetached("gnome-control-center", {page});
        if (!QStandardPaths::findExecutable("systemsettings").isEmpty()) {
            // KDE's settings program takes a module name instead: "sound" maps to the audio
            // module, and any other page maps to notifications.
            const QString kcm = page == QLatin1String("sound") ? "kcm_pulseaudio" : "kcm_notifications";
            return QProcess::startDetached("systemsettings", {kcm});
        }
        return false;
    }
};

} // namespace

std::unique_ptr<PermissionProbes> makePermissionProbes()
{
    return std::make_unique<LinuxPermissionProbes>();
}

} // namespace halyard::platform
