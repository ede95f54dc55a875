#pragma once

#include "conversation/AgentDetail.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <tuple>

class QScrollArea;
class QVBoxLayout;
class QLabel;

namespace halyard {

class AppModel;
class InboxUI;
class ItemCard;

// The Inbox's content: header, the cards (or one agent's detail) and the
// undo toasts. Cards are kept by item id across snapshots and built in
// batches as the list scrolls, so large inboxes open and update quickly.
class InboxView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBatch = 12;

    InboxView(AppModel& model, InboxUI& ui, std::function<void()> onClose, TerminalReader reader,
              QWidget* parent = nullptr);
    ~InboxView() override;

    // Cards built so far, in list order.
    QList<ItemCard*> cards() const;
    ItemCard* card(const QString& itemId) const { return m_cards.value(itemId); }
    AgentDetail* detail() const { return m_detail; }
    // The height the list's content needs at the current width.
    double measuredHeight() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    void syncHeader();
    void syncBody();
    void syncList();
    void syncToasts();
    void syncSelection(bool scroll);
    void focusSelectedCard();
    void measure();
    void placeToasts();
    void selectItem(const QString& id);
    void openAgent(const QString& agentId);
    void growTo(int count);
    // The card under the pointer and its place in the viewport.
    struct Anchor {
        QString id;
        int y = 0;
    };
    Anchor anchorUnderPointer() const;
    // Whether the selection names another item than when last shown.
    bool newChoice();
    void keepAnchor(const Anchor& anchor);

    AppModel& m_model;
    InboxUI& m_ui;
    std::function<void()> m_onClose;
    TerminalReader m_reader;
    bool m_dirty = true;
    bool m_toastsDirty = true;
    std::tuple<int, bool, QString, bool> m_headerKey;

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_empty = nullptr;
    QPointer<AgentDetail> m_detail;
    QWidget* m_toasts = nullptr;
    QHash<QString, ItemCard*> m_cards;
    QList<ItemCard*> m_order;
    int m_limit = kBatch;
    QString m_scrolledTo;
    bool m_syncingList = false;
    Anchor m_anchor; // held until the next change of the list
    bool m_anchoring = false;
};

} // namespace halyard
