/*
 * Follows the desktop's light or dark choice from the settings portal, falling back to the GTK
 * theme. The constructor subscribes to SettingChanged, then sends an asynchronous Read; the Read
 * reply and the signal both go through setPortal. setPortal marks the portal as answered and emits
 * changed() only when the combined preference() differs. preference() ranks the portal's value
 * first, then GTK, then Light once the portal has answered.
 */
#include "platform/linux/ColorSchemeLinux.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace halyard {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.Settings";
const char* const kNamespace = "org.freedesktop.appearance";
const char* const kKey = "color-scheme";
// A missing or stalled portal gives up after two seconds instead of leaving the Read pending.
constexpr int kTimeoutMs = 2000;

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    // Unwraps up to four nested QDBusVariant layers and stops at the first value that is not one.
    for (int i = 0; i < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    return v;
}

// Only touch the session bus when one can exist: without an address libdbus
// may try to autolaunch a bus, which blocks.
bool sessionBusLikely()
{
    // An explicit bus address counts as a bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Otherwise the bus socket in the user's runtime folder must exist.
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/bus"));
}

} // namespace

ColorSchemeLinux::ColorSchemeLinux(QObject* parent) : ColorScheme(parent)
{
    if (!sessionBusLikely())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;

    // Subscribing before the Read means a change between the two is not lost.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));

    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // A later SettingChanged already told the truth; an old answer must not undo it.
        if (m_portalAnswered || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        bool ok = false;
        // A reply that is not a number is ignored and leaves the preference as it was.
        const uint value = unwrap(reply.arguments().constFirst()).toUInt(&ok);
        if (ok)
            setPortal(fromPortalValue(value));
    });
}

ColorScheme::Preference ColorSchemeLinux::preference() const
{
    if (m_portal != Preference::None)
        return m_portal;
    if (const Preference gtk = fromGtk(); gtk != Preference::None)
        return gtk;
    // Example: portal value 0, no GTK_THEME and no settings.ini gives Light; before any portal
    // answer it gives None.
    return m_portalAnswered ? Preference::Light : Preference::None;
}

ColorScheme::Preference ColorSchemeLinux::fromPortalValue(uint value)
{
    switch (value) {
    case 1: return Preference::Dark;
    case 2: return Preference::Light;
    default: return Preference::None;
    }
}

ColorScheme::Preference ColorSchemeLinux::fromGtk()
{
    const QString env = qEnvironmentVariable("GTK_THEME");
    if (!env.isEmpty())
        return env.contains(QLatin1String("dark"), Qt::CaseInsensitive) ? Preference::Dark : Preference::Light;

    const QString ini = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                        + QLatin1String("/gtk-3.0/settings.ini");
    if (!QFileInfo::exists(ini))
        return Preference::None;
    QSettings gtk(ini, QSettings::IniFormat);
    gtk.beginGroup(QStringLiteral("Settings"));
    const QString prefer = gtk.value(QStringLiteral("gtk-application-prefer-dark-theme")).toString();
    // The flag counts as set when it is "1" or "true" in any letter case.
    if (prefer == QLatin1String("1") || prefer.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return Preference::Dark;
    const QString name = gtk.value(QStringLiteral("gtk-theme-name")).toString();
    if (name.contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return Preference::Dark;
    // A theme name without "dark" tells nothing here, so None rather than Light.
    return Preference::None;
}

void ColorSchemeLinux::onSettingChanged(const QDBusMessage& message)
{
    const QVariantList args = message.arguments();
    // The signal carries namespace, key and value; other settings and short messages are skipped.
    if (args.size() < 3 || args.at(0).toString() != QLatin1String(kNamespace) || args.at(1).toString() != QLatin1String(kKey))
        return;
    bool ok = false;
    const uint v = unwrap(args.at(2)).toUInt(&ok);
    if (ok)
        setPortal(fromPortalValue(v));
}

void ColorSchemeLinux::setPortal(Preference p)
{
    // Example: if GTK already says Dark and the portal moves from None to Dark, preference() stays
    // Dark and nothing is emitted.
    const Preference before = preference();
    m_portalAnswered = true;
    m_portal = p;
    if (preference() != before)
        emit changed();
}

std::unique_ptr<ColorScheme> ColorScheme::createSystem(QObject* parent)
{
    return std::make_unique<ColorSchemeLinux>(parent);
}

} // namespace halyard
