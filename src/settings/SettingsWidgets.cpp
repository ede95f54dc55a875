#include "SettingsWidgets.h"

#include "SettingsStyle.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace halyard {

QLabel* settingsLabel(const QString& text, qreal px, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(px, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}

namespace {

QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

QString settingsStyleSheet(const Palette& p)
{
    return QStringLiteral(
               "QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }"
               "QLineEdit, QComboBox { background: %2; border: 1px solid %3; border-radius: 6px; padding: 3px 8px;"
               " color: %4; selection-background-color: %5; }"
               "QComboBox::drop-down { border: none; width: 18px; }"
               "QComboBox QAbstractItemView { background: %6; color: %4; selection-background-color: %7; }"
               "QCheckBox { color: %4; spacing: 8px; }"
               "QCheckBox:disabled, QLabel:disabled { color: %8; }"
               "QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }"
               "QSlider::sub-page:horizontal { height: 4px; background: %5; border-radius: 2px; }"
               "QSlider::handle:horizontal { width: 14px; margin: -6px 0; border-radius: 7px; background: %4; }"
               "QSlider::handle:horizontal:disabled, QSlider::sub-page:horizontal:disabled { background: %8; }"
               "QPushButton { background: %2; border: 1px solid %3; border-radius: 6px; padding: 3px 10px; color: %4; }"
               "QPushButton:pressed { background: %7; }"
               "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
               "QScrollBar::handle:vertical { background: %7; border-radius: 3px; min-height: 30px; }"
               "QScrollBar::add-line, QScrollBar::sub-line, QScrollBar::add-page, QScrollBar::sub-page"
               " { background: none; height: 0; }")
        .arg(p.bg.name(), rgba(p.fill()), rgba(p.fillEdge()), p.text.name(), p.working.name(), p.raised.name(),
             rgba(p.hoverFill()), p.text3.name());
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    const SettingsStyle& st = kSettingsStyle;
    const Palette& pal = currentPalette();
    setAccessibleName(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    m_header = new QHBoxLayout;
    m_header->setContentsMargins(4, 0, 4, 0);
    if (!title.isEmpty()) {
        m_header->addWidget(settingsLabel(title, st.sectionTitle, pal.text, this, QFont::DemiBold), 1);
        outer->addLayout(m_header);
    }
    auto* card = new SettingsCard(this);
    m_rows = new QVBoxLayout(card);
    m_rows->setContentsMargins(st.cardPadding, st.cardPadding, st.cardPadding, st.cardPadding);
    m_rows->setSpacing(st.rowGap);
    outer->addWidget(card);
}

void SettingsSection::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

QLabel* SettingsSection::setFooter(const QString& text)
{
    if (!m_footer) {
        m_footer = settingsLabel(text, kSettingsStyle.caption, currentPalette().*kSettingsStyle.captionColor, this);
        m_footer->setContentsMargins(4, 0, 4, 0);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_footer);
    }
    m_footer->setText(text);
    m_footer->setAccessibleName(text);
    return m_footer;
}

void SettingsCard::paintEvent(QPaintEvent*)
{
    const Palette& pal = currentPalette();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.hairline(), 1));
    p.setBrush(pal.*kSettingsStyle.cardFill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSettingsStyle.cardRadius,
                      kSettingsStyle.cardRadius);
}

} // namespace halyard
