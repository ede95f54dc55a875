/*
 * Shared building blocks for the pairing views: labels in the interface or monospaced font, a
 * rounded filled box, a Copy block and a segment row, plus the deferred rebuild that views derived
 * from RebuiltView rely on. A view calls rebuildSoon when its state changes; the queued call then
 * runs rebuild, which asks freshBody for a new empty container and fills it with these helpers.
 * Each helper reads the current palette when it builds, so colours follow the palette of the
 * latest rebuild.
 */
#include "PairingWidgets.h"

#include "setup/SetupView.h"
#include "style/Fonts.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>

namespace halyard {

QColor blockFill(const Palette& p)
{
    // Black at an alpha rather than a fixed grey, so the tint darkens whatever lies behind it:
    // 0.32 on a dark palette, where a faint shade would not show, 0.05 on a light one.
    QColor c(Qt::black);
    c.setAlphaF(p.isDark ? 0.32 : 0.05);
    return c;
}

QLabel* pairingLabel(const QString& text, qreal size, const QColor& color, QWidget* parent, QFont::Weight weight,
                     bool wrap)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    label->setPalette(pal);
    label->setWordWrap(wrap);
    // Plain text, so a host name, command or error holding angle brackets is shown as written and
    // never read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    return label;
}

QLabel* monoLabel(const QString& text, qreal size, const QColor& color, QWidget* parent)
{
    auto* label = pairingLabel(text, size, color, parent);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-width font is sized in pixels from the same `size`, so 11.5 becomes 12; it
    // replaces the interface font that pairingLabel set.
    mono.setPixelSize(qRound(size));
    label->setFont(mono);
    return label;
}

void makeSelectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void RebuiltView::rebuildSoon()
{
    // Several changes in one event give one rebuild: the flag stays set until the queued call
    // runs, so a second request before then adds nothing.
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before rebuild, so a change raised during the rebuild can queue another one.
            m_pending = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

QWidget* RebuiltView::freshBody(QBoxLayout* layout, int index)
{
    if (m_body) {
        // Hidden now and deleted after the current event: the old body may hold the control whose
        // click is still being delivered, and hiding keeps it from showing beside the new body
        // until then.
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = new QWidget(this);
    layout->insertWidget(index, m_body);
    return m_body;
}

FilledBox::FilledBox(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

void FilledBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

FilledBox* makeCopyBlock(const QString& text, bool mono, bool copied, const QString& copyWord,
                         const QString& copiedWord, std::function<void()> onCopy, QWidget* parent)
{
    const Palette& p = currentPalette();
    const PairingStyle& st = kPairingStyle;
    auto* box = new FilledBox(blockFill(p), st.blockRadius, parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(st.blockPadding, st.blockPadding, st.blockPadding, st.blockPadding);
    row->setSpacing(8);
    QLabel* label = mono ? monoLabel(text, 11, p.text, box) : pairingLabel(text, 12, p.text, box);
    makeSelectable(label);
    row->addWidget(label, 1, Qt::AlignTop);
    // The button only shows the word; whether the text counts as copied is the caller's state, so
    // the word changes only with a rebuild.
    auto* button = new PillPushButton(copied ? copiedWord : copyWord, false, box);
    button->setAccessibleName(button->text());
    QObject::connect(button, &QAbstractButton::clicked, box, std::move(onCopy));
    row->addWidget(button, 0, Qt::AlignTop);
    return box;
}

QWidget* makeSegments(const QStringList& labels, int current, std::function<void(int)> chosen, QWidget* parent)
{
    const Palette& p = currentPalette();
    auto* track = new FilledBox(p.segmentTrack(), 8, parent);
    auto* row = new QHBoxLayout(track);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto* b = new SetupModeButton(labels.at(i), track);
        b->setChecked(i == current);
        // Each button captures its own index, so the callback receives the position in `labels`,
        // not the label text.
        QObject::connect(b, &QAbstractButton::clicked, track, [chosen, i] { chosen(i); });
        row->addWidget(b, 1);
    }
    return track;
}

} // namespace halyard
