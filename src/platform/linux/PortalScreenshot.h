#pragma once

// The desktop portal's interactive screenshot (org.freedesktop.portal.Screenshot),
// for Wayland sessions where no program may grab the screen itself.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace halyard::platform {

class PortalScreenshot final : public QObject {
    Q_OBJECT
public:
    // Asks the portal; `done` gets the picture's local path, or an empty
    // string when the user cancelled or there is no portal. Deletes itself
    // after answering.
    static void take(std::function<void(const QString& file)> done);

private slots:
    void onResponse(uint response, const QVariantMap& results);

private:
    explicit PortalScreenshot(std::function<void(const QString&)> done);
    void answer(const QString& file);

    std::function<void(const QString&)> m_done;
    QString m_request;
};

} // namespace halyard::platform
