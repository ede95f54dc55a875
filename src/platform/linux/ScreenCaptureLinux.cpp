/*
 * Saves a user-chosen part of the screen as a PNG readable only by the owner. On Wayland it asks
 * the desktop portal for a screenshot and rewrites the file it returns. Elsewhere it grabs every
 * screen and lets the user drag out a region in a RegionPicker. done gets false on any failure or
 * cancel.
 */
#include "platform/ScreenCapture.h"

#include "platform/linux/PortalScreenshot.h"
#include "platform/linux/RegionPicker.h"

#include <QFile>
#include <QImage>
#include <QPointer>

namespace halyard::platform {

namespace {

// Written readable by the user only from the first byte.
bool writePrivatePng(const QImage& picture, const QString& path)
{
    QFile f(path);
    if (picture.isNull() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Permissions are set right after opening, before any image data is written; a failed save
    // removes the partial file.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!picture.save(&f, "PNG")) {
        f.close();
        f.remove();
        return false;
    }
    return true;
}

bool waylandSession()
{
    // Either sign of Wayland sends capture to the portal, since direct grabbing is not used there.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

class LinuxScreenCapture final : public ScreenCapture {
public:
    void capture(const QString& path, std::function<void(bool)> done) override
    {
        if (waylandSession())
            return PortalScreenshot::take([path, done](const QString& file) {
                // The portal's file is loaded and saved again at path, so the result always
                // carries the same owner-only permissions.
                done(!file.isEmpty() && writePrivatePng(QImage(file), path));
            });
        QRect area;
        const QImage still = grabAllScreens(&area);
        if (still.isNull()) {
            done(false);
            return;
        }
        // No parent; the picker deletes itself later once it has reported, and the lambda, tied to
        // the picker, goes with it.
        auto* picker = new RegionPicker(still, area);
        QObject::connect(picker, &RegionPicker::finished, picker, [picker, path, done](const QImage& picture) {
            picker->deleteLater();
            done(!picture.isNull() && writePrivatePng(picture, path));
        });
        picker->start();
    }
};

} // namespace

std::unique_ptr<ScreenCapture> makeScreenCapture()
{
    return std::make_unique<LinuxScreenCapture>();
}

} // namespace halyard::platform
