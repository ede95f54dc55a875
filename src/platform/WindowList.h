#pragma once

// Other applications' windows, for keeping the bar clear of them.

#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>

#include <memory>

namespace halyard::platform {

struct WindowInfo {
    QString instance; // WM_CLASS instance name
    QString cls;      // WM_CLASS class name
    QRectF frame;     // logical pixels, origin top-left of the virtual screen

    bool operator==(const WindowInfo&) const = default;
};

class WindowList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Mapped client windows, front to back, without desktop backgrounds.
    virtual QList<WindowInfo> windows() const = 0;

signals:
    // Windows were opened or closed.
    void changed();
};

// The X11 window list on xcb; elsewhere one that is always empty.
std::unique_ptr<WindowList> makeWindowList();

// A list that tests set by hand.
class FakeWindowList final : public WindowList {
public:
    using WindowList::WindowList;
    QList<WindowInfo> windows() const override { return m_windows; }
    void set(const QList<WindowInfo>& windows)
    {
        m_windows = windows;
        emit changed();
    }

private:
    QList<WindowInfo> m_windows;
};

} // namespace halyard::platform
