#pragma once

#include <QPointer>
#include <QWidget>

namespace halyard {

// Hosts a panel's view tree so the first click on an inactive panel acts at
// once: buttons fire without an activating click first, and a click on a text
// field of a non-activating panel makes that panel key so the field takes
// typing.
class FirstMouseHostingView : public QWidget {
    Q_OBJECT
public:
    explicit FirstMouseHostingView(QWidget* root = nullptr, QWidget* parent = nullptr);
    ~FirstMouseHostingView() override;

    void setRootView(QWidget* root); // owned; replaces and deletes the previous
    QWidget* rootView() const { return m_root; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_root;
};

} // namespace halyard
