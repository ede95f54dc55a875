#pragma once

#include "bar/BarController.h"
#include "base/Clock.h"
#include "conversation/AgentDetail.h"
#include "conversation/InboxLogic.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <memory>
#include <optional>

class QKeyEvent;

namespace halyard {

class AppModel;
class InboxUI;
class InboxView;
class KeyPanel;

// Owns the Inbox window beside the bar: its state, its size from its
// content, and the keys that drive it while it has the keyboard.
class InboxController final : public QObject {
    Q_OBJECT
public:
    static constexpr double kFocusDelay = 0.05;

    // A null reader reads through the model's connector client.
    explicit InboxController(AppModel& model, TerminalReader reader = {}, QObject* parent = nullptr);
    ~InboxController() override;

    InboxUI& ui() const { return *m_ui; }
    KeyPanel* window() const { return m_window.get(); }
    // The view inside the window (rebuilt on theme changes).
    InboxView* view() const;
    void setBar(BarController* bar);

    void open(const std::optional<QString>& itemId = std::nullopt, const std::optional<QString>& agentId = std::nullopt);
    void openItem(const QString& itemId);
    void close();
    // Shows or hides: what the Inbox ring, the menu and the hot key do.
    void toggle();
    bool isVisible() const;
    // Visible and holding the keyboard.
    bool isKey() const;
    // Re-sizes the window to its content while it is shown.
    void refresh();

    // The frame the window takes now.
    QRect frame() const;
    // The key monitor's work; true when the key was consumed.
    bool handleKey(const QKeyEvent& event);
    bool isMonitoring() const { return m_monitoring; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // contentOnly: the list's content changed, nothing the user did.
    void layout(bool contentOnly = false);
    // Keeps the selection on its item as the list changes.
    void followItems();
    void setMonitoring(bool on);
    bool editing() const;

    AppModel& m_model;
    InboxUI* m_ui;
    std::unique_ptr<KeyPanel> m_window;
    QPointer<BarController> m_bar;
    bool m_monitoring = false;
    Timer m_focusTimer;
    std::optional<Item> m_shownItem;
    Timer m_settleTrace;
    bool m_heldSize = false;
};

} // namespace halyard
