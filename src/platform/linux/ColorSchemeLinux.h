#pragma once

#include "platform/ColorScheme.h"

#include <QDBusMessage>
#include <QString>

class QDBusPendingCallWatcher;

namespace halyard {

// Reads org.freedesktop.appearance color-scheme from the settings portal and
// follows its SettingChanged signal. Without a session bus or a portal it
// falls back to the GTK theme (GTK_THEME, then gtk-3.0/settings.ini).
class ColorSchemeLinux final : public ColorScheme {
    Q_OBJECT
public:
    explicit ColorSchemeLinux(QObject* parent = nullptr);

    Preference preference() const override;

    // 1 prefers dark, 2 prefers light, anything else none.
    static Preference fromPortalValue(uint value);
    // The preference told by the GTK theme, or None.
    static Preference fromGtk();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void setPortal(Preference p);

    Preference m_portal = Preference::None;
    bool m_portalAnswered = false;
};

} // namespace halyard
