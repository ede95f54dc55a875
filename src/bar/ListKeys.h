#pragma once

// The agents list from the keyboard: Up and Down (or k and j) move over the
// machine headers, project headers and agent rows in the order shown, Home
// and End jump; Enter or Space does what a click does (a project's: start a
// new agent there); a row's keys T (talk to it), O (open it in its app), S
// (stop) and X (close) run the same named actions a screen reader offers;
// Escape leaves. The stop under the keys takes the widget focus, so
// assistive technology follows it, and a ring shows it.

#include "base/Clock.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace halyard {

struct FocusRingStyle {
    qreal inset = 1.5;  // inside the stop's edge, so neighbours never overlap
    qreal radius = 7;
    qreal width = 2;
};
inline constexpr FocusRingStyle kFocusRing{};

// The action a key asks of the stop under it, by its accessible name: "" for
// none. Enter and Space press; letters name a row's actions.
QString listKeyAction(int key, Qt::KeyboardModifiers modifiers);

class ListKeys final : public QObject {
    Q_OBJECT
public:
    // Over `list` (its window must be key); `leave` runs on Escape (restore:
    // true) and when another window takes the keyboard (restore: false).
    ListKeys(QWidget* list, std::function<void(bool restore)> leave);
    ~ListKeys() override;

    // The first stop, once the list has built its rows.
    void focusFirst();
    void move(int delta);
    void moveTo(int index);
    QWidget* current() const { return m_current; }
    int currentIndex() const;
    // Runs the current stop's accessible action `name` (a prefix will do, as
    // in "Talk to"); false when it has none.
    bool act(const QString& name);
    // Every stop in the order shown.
    QList<QWidget*> stops() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Ring;
    void show(QWidget* stop);

    QPointer<QWidget> m_list;
    QPointer<QWidget> m_current;
    Ring* m_ring = nullptr;
    std::function<void(bool)> m_leave;
    int m_lastIndex = 0;
    Timer m_wait;
    Timer m_deferred;
};

} // namespace halyard
