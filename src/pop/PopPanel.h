#pragma once

// One floating panel beside the bar that shows any small view in the pop
// chrome, and closes on Escape or on a click anywhere outside it.

#include <QObject>
#include <QRect>

#include <functional>
#include <memory>

class QWidget;

namespace halyard {

class KeyPanel;

class PopPanel final : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*()>;

    explicit PopPanel(QObject* parent = nullptr);
    ~PopPanel() override;

    KeyPanel* panel() const { return m_panel.get(); }
    // The view built by `factory` (again on every theme change) in the chrome.
    void show(Factory factory, bool activate, const QRect& frame);
    void close();
    bool isOpen() const;
    // The content's own height for `width` (the usage view sizes the panel by it).
    int fittingHeight(int width) const;

    // A click somewhere on the screen (from the desktop's raw input).
    void clickedAt(const QPoint& globalPos);

signals:
    void closed();
    void openChanged(bool open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void monitor(bool on);

    std::unique_ptr<KeyPanel> m_panel;
    bool m_monitoring = false;
};

// The chrome: the view on the background, in a rounded outline.
QWidget* popChrome(QWidget* view);

} // namespace halyard
