#pragma once

#include "base/Clock.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

namespace halyard {

// A floating panel: frameless, always on top, on every desktop, never in the
// task bar. It can take typing (makeKey) without being the application's
// main window. Every floating panel of the application is one of these.
class KeyPanel : public QWidget {
    Q_OBJECT
public:
    explicit KeyPanel(QWidget* parent = nullptr);
    ~KeyPanel() override;

    // A non-activating panel shows and takes clicks without taking the focus
    // from the application the user is in.
    void setNonActivating(bool on);
    bool isNonActivating() const { return m_nonActivating; }

    // Translucent pixels need a compositor; without one the panel is opaque,
    // clipped to the shape its content paints.
    void setTranslucent(bool on);
    bool isTranslucent() const { return m_translucent; }
    // True while translucency falls back to a shape mask.
    bool isShapeMasked() const { return m_translucent && !m_composited; }

    // Panels that never take input may skip the window manager entirely, so
    // they land exactly where they are put.
    void setBypassWindowManager(bool on);

    // Frame in Qt's top-left screen coordinates. Re-applied after every show.
    void setFrame(const QRect& frame);
    QRect frame() const { return m_frame; }

    // The panel's one content view (owned; replaces and deletes the previous).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    void orderFrontWithoutActivating();
    void orderOut();
    // Takes the keyboard focus so text fields take typing.
    void makeKey();

    // Overrides the compositor check (tests, and platforms that cannot ask).
    static void setCompositingOverride(int value); // -1: ask, 0: none, 1: present

signals:
    void shown();
    void hidden();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyFrame();
    void applyTranslucency();
    void updateShape();

    QPointer<QWidget> m_content;
    QRect m_frame;
    bool m_hasFrame = false;
    bool m_nonActivating = false;
    bool m_translucent = false;
    bool m_composited = true;
    bool m_shaping = false;
    Timer m_reapply;
};

} // namespace halyard
