#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include <QPointer>

#include <functional>
#include <optional>

class QLabel;

namespace halyard {

class AppModel;
class BarController;
class KeyPanel;
struct Pending;
struct RenderContext;

// What the notice says: the newest action still inside its undo window.
std::optional<QString> pendingNoticeText(const QList<Pending>& pending);
// Centred near the bottom of the available area (with no bar to stand beside).
QRect pendingNoticeFrame(const QRect& available, const QSize& size);

// The notice itself: the label and an "Undo" button that takes it back.
class PendingNoticeView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{360, 46};

    explicit PendingNoticeView(AppModel& model, QWidget* parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    AppModel& m_model;
    QLabel* m_label = nullptr;
};

// Keeps the two-second undo window of closing, clearing and answering in
// sight, in a small panel of its own. A stand-in until the heads-up panel
// shows these.
class PendingNotice final : public QObject {
    Q_OBJECT
public:
    explicit PendingNotice(AppModel& model, QObject* parent = nullptr);
    ~PendingNotice() override;

    KeyPanel* panel() const;
    // Beside the bar, under the rule that keeps panels off each other.
    void setBar(BarController* bar);
    // True while another view shows the same undo (the Inbox's own): one
    // notice at a time.
    std::function<bool()> shownElsewhere;
    void sync();

private:
    AppModel& m_model;
    KeyPanel* m_panel = nullptr; // owned, made on first use
    QPointer<BarController> m_bar;
};

// `halyard --render pending-notice`.
QWidget* renderPendingNotice(RenderContext& ctx);

} // namespace halyard
