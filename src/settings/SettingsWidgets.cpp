/*
 * Builds the parts of the settings form: labels in the form's font, a style sheet for standard
 * controls in palette colours, and the titled section whose rows sit on a painted rounded card. It
 * also provides two event filters. WheelGuard lets the page scroll past unfocused sliders and
 * pickers. ViewportWidth caps the scrolled widget at the viewport's width whenever the viewport is
 * resized. A section takes its title colour from the palette current when it is built, while the
 * card reads the palette again on each paint.
 */
#include "SettingsWidgets.h"

#include "SettingsStyle.h"
#include "style/Fonts.h"
#include "style/ScrollBars.h"
#include "style/ThemeStore.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace halyard {

QLabel* settingsLabel(const QString& text, qreal px, const QColor& color, QWidget* parent, QFont::Weight weight)
{
    // Word wrap is on for every label, and the accessible name is set to the initial text only. A
    // later setText() leaves that name unchanged unless the caller also updates it, as setFooter
    // does.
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
    // Alpha is written as alphaF(), a fraction from 0 to 1, while the colour channels are written
    // as 0–255 integers. For example, opaque red at half alpha becomes "rgba(255,0,0,0.5)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

class WheelGuard final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        // Wheel events on a focused control, and every other event, pass through unchanged.
        if (event->type() == QEvent::Wheel && w && !w->hasFocus()) {
            // Ignored and filtered, the wheel goes on to the parents: the page scrolls.
            event->ignore();
            return true;
        }
        return false;
    }
};

class ViewportWidth final : public QObject {
public:
    // The filter is parented to the scroll area, so it is deleted along with it.
    explicit ViewportWidth(QScrollArea* scroll) : QObject(scroll), m_scroll(scroll) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize && m_scroll->widget())
            m_scroll->widget()->setMaximumWidth(m_scroll->viewport()->width());
        return false;
    }

private:
    QScrollArea* m_scroll;
};

} // namespace

void wheelOnlyWhenFocused(QWidget* root)
{
    const QString name = QStringLiteral("wheelGuard");
    // The guard is looked up by name among root's direct children, so repeated calls on the same
    // root reuse one guard instead of adding new ones.
    QObject* guard = root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
    if (!guard) {
        guard = new WheelGuard(root);
        guard->setObjectName(name);
    }
    QList<QWidget*> controls;
    // QScrollBar derives from QAbstractSlider, so it is excluded here; scroll bars must keep
    // taking the wheel.
    for (QAbstractSlider* s : root->findChildren<QAbstractSlider*>())
        if (!qobject_cast<QScrollBar*>(s))
            controls << s;
    for (QComboBox* c : root->findChildren<QComboBox*>())
        controls << c;
    for (QWidget* w : controls) {
        // With StrongFocus, a click or Tab gives the control focus, and after that the guard lets
        // the wheel through.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(guard);
    }
}

void keepToViewportWidth(QScrollArea* scroll)
{
    // The filter watches the viewport, not the scroll area, because the viewport's width is the
    // space actually available to the page.
    scroll->viewport()->installEventFilter(new ViewportWidth(scroll));
}

QString breakableText(const QString& text, int run)
{
    QString out;
    out.reserve(text.size());
    // since counts the non-space characters after the last space. When it would pass run, a
    // zero-width space is inserted before the current character, and the count restarts at 1 for
    // that character. For example, with run = 3, "abcdefg" becomes "abc", break, "def", break,
    // "g".
    int since = 0;
    for (const QChar c : text) {
        since = c.isSpace() ? 0 : since + 1;
        if (since > run) {
            out += QChar(0x200B);
            since = 1;
        }
        out += c;
    }
    return out;
}

QString settingsStyleSheet(const Palette& p)
{
    // %4, the text colour, is reused for field text, check boxes and the slider handle. %5, the
    // working colour, marks both selections and the filled part of the slider. %8, text3, marks
    // disabled controls.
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
               "QPushButton:pressed { background: %7; }")
               .arg(p.bg.name(), rgba(p.fill()), rgba(p.fillEdge()), p.text.name(), p.working.name(), p.raised.name(),
                    rgba(p.hoverFill()), p.text3.name())
        + scrollBarSheet(p);
}

SettingsSection::SettingsSection(const QString& title, QWidget* parent) : QWidget(parent)
{
    const SettingsStyle& st = kSettingsStyle;
    const Palette& pal = currentPalette();
    setAccessibleName(title);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    // The header is created even without a title, so header() is never null, but it is added to
    // the section only when there is a title.
    m_header = new QHBoxLayout;
    m_header->setContentsMargins(4, 0, 4, 0);
    if (!title.isEmpty()) {
        m_header->addWidget(settingsLabel(title, st.sectionTitle, pal.text, this, QFont::DemiBold), 1);
        outer->addLayout(m_header);
    }
    // The card always comes after the title, and any footer is appended after it, so the order is
    // title, card, footer.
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
    // The footer is created on the first call and later calls only change its text. The cast
    // assumes layout() is still the outer QVBoxLayout made in the constructor.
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
    // Insetting by half a pixel puts the 1 px hairline on pixel centres, so it is not clipped at
    // the widget's edges.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSettingsStyle.cardRadius,
                      kSettingsStyle.cardRadius);
}

} // namespace halyard
