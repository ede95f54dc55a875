#pragma once

#include "connector/Records.h"
#include "conversation/InboxControls.h"

#include <functional>

class QLineEdit;

namespace halyard {

class AgentHead;
class AppModel;
class RoundButton;

// One inbox item: the agent line, title, body, the question's options or
// the quick replies of finished work, the reply box and the clear button.
class ItemCard final : public Surface {
    Q_OBJECT
public:
    ItemCard(AppModel& model, const Item& item, QWidget* parent = nullptr);

    const Item& item() const { return m_item; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The reply box takes the keyboard.
    void focusReply();
    // Re-reads the agent line from the model.
    void refreshAgent();
    QLineEdit* replyField() const { return m_reply; }

    std::function<void()> onSelect;
    std::function<void()> onOpenAgent;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sendFromBox();
    void syncSendButton();

    AppModel& m_model;
    Item m_item;
    bool m_selected = false;
    AgentHead* m_head = nullptr;
    Surface* m_box = nullptr;
    QLineEdit* m_reply = nullptr;
    RoundButton* m_send = nullptr;
};

} // namespace halyard
