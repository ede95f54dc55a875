#include "platform/PermissionProbes.h"

#include "conversation/speech/SpeechModel.h"

#include <QAudioDevice>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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
        return qEnvironmentVariable("XDG_SESSION_TYPE") != QLatin1String("wayland")
            && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    }

    bool hasAudioInput() const override { return !QMediaDevices::audioInputs().isEmpty(); }

    bool speechInstalled() const override { return speech::installed(); }

    bool canGrabScreen() const override
    {
        QScreen* s = QGuiApplication::primaryScreen();
        return s && QGuiApplication::platformName() == QLatin1String("xcb") && !s->grabWindow(0, 0, 0, 1, 1).isNull();
    }

    void notificationServer(QObject* context, std::function<void(bool)> answer) override
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            QMetaObject::invokeMethod(context, [answer] { answer(false); }, Qt::QueuedConnection);
            return;
        }
        QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "NameHasOwner");
        m << QStringLiteral("org.freedesktop.Notifications");
        auto* w = new QDBusPendingCallWatcher(bus.asyncCall(m, 2000), context);
        QObject::connect(w, &QDBusPendingCallWatcher::finished, context, [w, answer] {
            QDBusPendingReply<bool> r = *w;
            answer(!r.isError() && r.value());
            w->deleteLater();
        });
    }

    bool openSettings(const QString& page) override
    {
        if (!QStandardPaths::findExecutable("gnome-control-center").isEmpty())
            return QProcess::startDetached("gnome-control-center", {page});
        if (!QStandardPaths::findExecutable("systemsettings").isEmpty()) {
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
