/*
 * Keeps the newest action still inside its undo window in sight, in a small non-activating panel
 * with an Undo button. PendingNoticeView draws the label and button and re-reads its text on every
 * pendingChanged. PendingNotice creates the KeyPanel on first need and, on each pendingChanged,
 * either hides it (nothing is pending, or another view shows the undo) or places it. It goes
 * beside the bar when the bar is on, otherwise centred near the bottom of the primary screen.
 * renderPendingNotice schedules one action, so a rendered view has text.
 */
#include "PendingNotice.h"

#include "KeyPanel.h"
#include "RenderRegistry.h"
#include "bar/BarController.h"
#include "model/AppModel.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"
#include "style/Themed.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

namespace halyard {

std::optional<QString> pendingNoticeText(const QList<Pending>& pending)
{
    if (pending.isEmpty())
        return std::nullopt;
    // The last entry is the newest; with two pending actions, the notice shows the second one's
    // label.
    return pending.last().label;
}

QRect pendingNoticeFrame(const QRect& available, const QSize& size)
{
    constexpr int kBottomGap = 24;
    // Example: an available area at 0,0 of 1920×1080 and a size of 360×46 give x = 780 and y =
    // 1080 − 24 − 46 = 1010.
    return QRect(available.x() + (available.width() - size.width()) / 2,
                 available.y() + available.height() - kBottomGap - size.height(), size.width(), size.height());
}

PendingNoticeView::PendingNoticeView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    const Palette& p = currentPalette();
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(8);
    m_label = new QLabel(this);
    m_label->setFont(uiFont(13, QFont::Medium));
    m_label->setTextFormat(Qt::PlainText); // names come from outside
    QPalette lp = m_label->palette();
    lp.setColor(QPalette::WindowText, p.text);
    m_label->setPalette(lp);
    auto* undo = new QPushButton(QStringLiteral("Undo"), this);
    undo->setAccessibleName(QStringLiteral("Undo"));
    undo->setToolTip(QStringLiteral("Take it back"));
    undo->setFlat(true);
    undo->setFocusPolicy(Qt::NoFocus);
    undo->setCursor(Qt::PointingHandCursor);
    undo->setFont(uiFont(13, QFont::DemiBold));
    QPalette bp = undo->palette();
    bp.setColor(QPalette::ButtonText, p.working);
    undo->setPalette(bp);
    row->addWidget(m_label, 1);
    row->addWidget(undo);
    // Undo goes through the model; the view keeps no pending state of its own.
    connect(undo, &QPushButton::clicked, this, [this] { m_model.takeBack(); });
    connect(&m_model, &AppModel::pendingChanged, this, &PendingNoticeView::sync);
    setFixedSize(kSize);
    sync();
}

QString PendingNoticeView::text() const { return m_label->text(); }

void PendingNoticeView::sync()
{
    const QString text = pendingNoticeText(m_model.pending()).value_or(QString());
    // 110 of the 360 pixels are held back for the margins and the Undo button, leaving 250 pixels
    // for the text before it is elided.
    const QString shown = m_label->fontMetrics().elidedText(text, Qt::ElideRight, kSize.width() - 110);
    m_label->setText(shown);
    // The tooltip carries the full text only when eliding has cut it.
    m_label->setToolTip(shown == text ? QString() : text);
    m_label->setAccessibleName(text);
}

void PendingNoticeView::paintEvent(QPaintEvent*)
{
    const Palette& p = currentPalette();
    QPainter painter(this);
    // With WA_OpaquePaintEvent set, Qt does not clear the background, so the whole rect must be
    // filled before the border is drawn.
    painter.fillRect(rect(), p.bg);
    painter.setPen(p.hairline());
    // The half-pixel inset puts the one-pixel hairline on whole pixels inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

PendingNotice::PendingNotice(AppModel& model, QObject* parent) : QObject(parent), m_model(model)
{
    connect(&m_model, &AppModel::pendingChanged, this, &PendingNotice::sync);
}

// The panel is made without a Qt parent, so it is deleted here by hand.
PendingNotice::~PendingNotice() { delete m_panel; }

KeyPanel* PendingNotice::panel() const { return m_panel; }

void PendingNotice::setBar(BarController* bar)
{
    m_bar = bar;
}

void PendingNotice::sync()
{
    if (m_model.pending().isEmpty() || (shownElsewhere && shownElsewhere())) {
        if (m_panel)
            m_panel->orderOut();
        return;
    }
    if (!m_panel) {
        // Created without a parent and kept until the destructor, so later syncs reuse the same
        // panel.
        m_panel = new KeyPanel;
        m_panel->setNonActivating(true);
        m_panel->setAccessibleName(QStringLiteral("Undo notice"));
        // Rebuilt on a theme change, so no stale colour survives.
        m_panel->setContent(new Themed([this] { return new PendingNoticeView(m_model); }));
        // The bar, if it is set by now, learns of the panel once, when the panel is created.
        if (m_bar)
            m_bar->addPanel(BarController::SidePanel::Notice, m_panel, bar::Alignment::Bottom);
    }
    const QSize size = PendingNoticeView::kSize;
    // With no bar, or a bar whose edge is "off", the panel is placed on the primary screen
    // instead.
    if (m_bar && m_bar->edge() != QLatin1String("off")) {
        m_panel->setFrame(
            m_bar->placePanel(BarController::SidePanel::Notice, bar::Alignment::Bottom, size.width(), size.height()).toRect());
    } else {
        QScreen* screen = QGuiApplication::primaryScreen();
        // With no screen, the frame is left as it was and the panel is not shown.
        if (!screen)
            return;
        m_panel->setFrame(pendingNoticeFrame(screen->availableGeometry(), size));
    }
    // The frame is re-applied on every sync, but the panel is only ordered front when it is
    // hidden.
    if (!m_panel->isVisible())
        m_panel->orderFrontWithoutActivating();
}

QWidget* renderPendingNotice(RenderContext& ctx)
{
    if (!ctx.model)
        return nullptr;
    const auto agents = ctx.model->agents();
    const QString name = agents.isEmpty() ? QStringLiteral("otter") : agents.first().name;
    // Schedules a pending action with a no-op completion, so the view has a label to show; with no
    // agents, a placeholder name is used.
    ctx.model->schedule(QStringLiteral("Closing ") + name, std::nullopt, [] {});
    return new PendingNoticeView(*ctx.model);
}

} // namespace halyard
