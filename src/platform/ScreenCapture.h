#pragma once

// "Point at it": the user drags over part of the screen and that part is
// saved as a picture.

#include <QString>

#include <functional>
#include <memory>

namespace halyard::platform {

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // Lets the user pick a region and writes it as a PNG at `path` (readable
    // by the user only). `done` runs once, on the main thread: true when the
    // file was written, false when the user cancelled or no picture could be
    // taken.
    virtual void capture(const QString& path, std::function<void(bool saved)> done) = 0;
};

// X11: our own region picker over a still of every screen. Wayland: the
// desktop portal's interactive screenshot.
std::unique_ptr<ScreenCapture> makeScreenCapture();

} // namespace halyard::platform
