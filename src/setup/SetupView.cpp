/*
 * Builds the setup window's widgets and keeps them in step with a SetupFlow. The constructor lays
 * out a header, an optional warning, a segmented mode picker, one details page per mode, the name
 * field, an error label and a button row, and connects each edit and click back to the flow's
 * setters or submit. The flow's changed signal calls sync, which sets every widget's state from
 * the flow again. The view keeps no setup state of its own beyond the widgets and the last traced
 * step. The flow is held through a QPointer, and each callback checks it first. The mode buttons
 * and pages are stored in the order of setup::modes(), and sync and modeButton depend on that
 * order.
 */
#include "SetupView.h"

#include "SetupFlow.h"
#include "SetupText.h"
#include "bar/CleatSpinner.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/Symbols.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>

namespace halyard {

namespace {

// Formats a color as a style sheet rgba() value with alpha as a 0–1 fraction. For example, opaque
// red gives "rgba(255,0,0,1)".
QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// The color is set through the palette's WindowText role, not a style sheet. The accessible name
// is fixed to the initial text, so a later setText, as for the error and step labels, leaves it
// unchanged unless the caller sets it again.
QLabel* textLabel(const QString& text, qreal size, const QColor& color, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // errors repeat what the connector printed
    label->setText(text);
    label->setFont(uiFont(size));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->setWordWrap(wrap);
    label->setAccessibleName(text);
    return label;
}

// The replacing warning: a tinted box with a triangle and one sentence.
class WarningBox final : public QWidget {
public:
    // The icon is pinned to the top so it stays level with the first line when the sentence wraps.
    // The label gets stretch 1, so the icon keeps only its 13-pixel width.
    explicit WarningBox(QWidget* parent) : QWidget(parent)
    {
        const Palette& p = currentPalette();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(8);
        auto* icon = new QLabel(this);
        icon->setPixmap(symbol(QStringLiteral("exclamationmark.triangle.fill"), p.blocked, 13).pixmap(13, 13));
        icon->setAlignment(Qt::AlignTop);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(textLabel(setup::replacingWarning(), 12, p.text2, this), 1);
    }

protected:
    // The fill and the border both come from the palette's blocked color, at 12% and 35% opacity.
    // The rectangle is inset by half a pixel so the 1-pixel pen falls on whole pixels instead of
    // being clipped at the widget's edge.
    void paintEvent(QPaintEvent*) override
    {
        const Palette& p = currentPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = p.blocked;
        fill.setAlphaF(0.12);
        QColor line = p.blocked;
        line.setAlphaF(0.35);
        painter.setPen(QPen(line, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

// The button is checkable and auto-exclusive, so among siblings on the same track checking one
// unchecks the others. sync also sets the checked state directly from the flow's mode.
SetupModeButton::SetupModeButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setAutoExclusive(true);
    setFont(uiFont(12.5, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

// The width is the text's advance plus 24 pixels of padding, and the height is fixed. For example,
// a title 60 pixels wide asks for 84×28.
QSize SetupModeButton::sizeHint() const
{
    return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 28};
}

// Only the checked segment gets a rounded fill, inset 2 pixels from each edge. The checked text
// uses the primary text color and the others use the secondary one.
void SetupModeButton::paintEvent(QPaintEvent*)
{
    const Palette& p = currentPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(faint(p, 0.14, 0.9));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    painter.setPen(isChecked() ? p.text : p.text2);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

SetupView::SetupView(SetupFlow& flow, QWidget* parent) : QWidget(parent), m_flow(&flow)
{
    const Palette& p = currentPalette();
    setAccessibleName(QStringLiteral("Set up Halyard"));
    setAutoFillBackground(true);
    QPalette own = palette();
    own.setColor(QPalette::Window, p.bg);
    setPalette(own);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new LogoMark(34, this), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    // Title wrapping is turned off, and the font is then replaced with a DemiBold one of the same
    // size.
    auto* title = textLabel(setup::title(flow.replacing()), 20, p.text, this, false);
    title->setFont(uiFont(20, QFont::DemiBold));
    titles->addWidget(title);
    titles->addWidget(textLabel(setup::subtitle(), 12.5, p.text2, this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // Whether the warning appears is decided once, at construction. sync never adds or removes it.
    if (flow.replacing())
        column->addWidget(new WarningBox(this));

    // Mode picker: segments on a faint track.
    auto* track = new QWidget(this);
    track->setObjectName(QStringLiteral("setupModes"));
    track->setAutoFillBackground(false);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // Button i stands for setup::modes()[i]. m_modes keeps that order, and sync and modeButton
    // index it by the mode's position.
    for (const auto mode : setup::modes()) {
        auto* b = new SetupModeButton(setup::modeTitle(mode), track);
        b->setChecked(mode == flow.mode());
        // A click while the flow is busy is ignored here. sync also disables the buttons while
        // busy and resets which one is checked from the flow's mode.
        connect(b, &QAbstractButton::clicked, this, [this, mode] {
            if (m_flow && !m_flow->busy())
                m_flow->setMode(mode);
        });
        m_modes << b;
        segments->addWidget(b, 1);
    }
    // The rule is scoped to the track's object name, so it does not cascade to the segment
    // buttons. WA_StyledBackground is needed before a plain QWidget paints a style sheet
    // background.
    track->setStyleSheet(QStringLiteral("#setupModes { background: %1; border-radius: 8px; }")
                             .arg(rgba(faint(p, 0.06, 0.06))));
    track->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(track);

    // The mode's details: one page per mode, only the chosen one shown.
    auto page = [this, column](QList<QWidget*> parts) {
        auto* w = new QWidget(this);
        auto* v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(14);
        for (QWidget* part : parts) {
            part->setParent(w);
            v->addWidget(part);
        }
        m_pages << w;
        column->addWidget(w);
    };
    page({textLabel(setup::localDetails(), 12, p.text3, this)});
    page({makeField(QStringLiteral("Relay URL"), &m_relay),
          makeField(QStringLiteral("Registration token (if your relay needs one)"), &m_token, true),
          textLabel(setup::relayDetails(), 12, p.text3, this)});
    page({makeField(QStringLiteral("Pairing code"), &m_code), textLabel(setup::joinDetails(), 12, p.text3, this)});
    // Placeholders are set only here, because makeField fills m_relay and m_code through its
    // out-parameter during the page calls above.
    m_relay->setPlaceholderText(setup::relayPlaceholder());
    m_code->setPlaceholderText(setup::codePlaceholder());
    // The name field sits outside every page, so it shows whatever the mode.
    column->addWidget(makeField(QStringLiteral("Name this computer"), &m_name));
    // The fields are filled from the flow with setText. The connections below use textEdited,
    // which fires only for user edits, so these initial values and the flow's own updates are not
    // sent back to the flow.
    m_relay->setText(flow.relay());
    m_token->setText(flow.token());
    m_code->setText(flow.code());
    m_name->setText(flow.name());
    connect(m_relay, &QLineEdit::textEdited, this, [this](const QString& t) { if (m_flow) m_flow->setRelay(t); });
    connect(m_token, &QLineEdit::textEdited, this, [this](const QString& t) { if (m_flow) m_flow->setToken(t); });
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& t) { if (m_flow) m_flow->setCode(t); });
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& t) { if (m_flow) m_flow->setName(t); });

    // The error label is created empty and mouse-selectable so the user can copy the text. Its
    // visibility is set only by sync.
    m_error = textLabel(QString(), 12.5, p.danger, this);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setAccessibleName(QStringLiteral("Setup error"));
    column->addWidget(m_error);
    column->addStretch(1);

    // Button row.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    // The spinner and the step label exist from the start, and sync shows them only while the flow
    // is busy.
    m_spinner = new CleatSpinner(p.text2, 1.6, this);
    m_spinner->setFixedSize(16, 16);
    m_step = textLabel(QString(), 12.5, p.text2, this, false);
    m_step->setAccessibleName(QStringLiteral("Setup step"));
    m_button = new PillPushButton(setup::buttonText(flow.replacing()), true, this);
    m_button->setAccessibleName(setup::buttonText(flow.replacing()));
    // The button, Return in any field (makeField) and Enter on the view (keyPressEvent) all lead
    // to m_flow->submit().
    connect(m_button, &QAbstractButton::clicked, this, [this] { if (m_flow) m_flow->submit(); });
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_step, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    column->addLayout(row);

    // The connection is made before the first sync, so the widgets show the flow's state at once
    // and after every change.
    connect(&flow, &SetupFlow::changed, this, &SetupView::sync);
    sync();
}

// Returns a box holding a caption above a 32-pixel line edit and stores the edit in *edit for the
// caller. A secret field echoes as a password. Fill and border colors depend on whether the
// palette is dark.
QWidget* SetupView::makeField(const QString& label, QLineEdit** edit, bool secret)
{
    const Palette& p = currentPalette();
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(5);
    v->addWidget(textLabel(label, 12, p.text2, box, false));
    auto* field = new QLineEdit(box);
    field->setAccessibleName(label);
    field->setFont(uiFont(13));
    field->setFixedHeight(32);
    if (secret)
        field->setEchoMode(QLineEdit::Password);
    // The alpha fractions become 0–255 values by truncation. For example, 0.32 × 255 = 81.6 gives
    // 81, and 0.05 × 255 = 12.75 gives 12.
    const QColor fill = p.isDark ? QColor(0, 0, 0, int(0.32 * 255)) : QColor(0, 0, 0, int(0.05 * 255));
    const QColor line = p.isDark ? QColor(255, 255, 255, int(0.08 * 255)) : QColor(0, 0, 0, int(0.1 * 255));
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                                        "padding: 0 10px; color: %3; }")
                             .arg(rgba(fill), rgba(line), p.text.name()));
    connect(field, &QLineEdit::returnPressed, this, [this] { if (m_flow) m_flow->submit(); });
    v->addWidget(field);
    *edit = field;
    return box;
}

// Looks up the mode's position in the picker order. A mode not in the list gives -1, and an index
// past m_modes makes value() return nullptr, so both cases return nullptr.
SetupModeButton* SetupView::modeButton(SetupPreset::Mode mode) const
{
    const auto i = setup::modes().indexOf(mode);
    return i >= 0 ? m_modes.value(i) : nullptr;
}

// Recomputes every widget from the flow on each call, so calls in any order and any number give
// the same result. If the flow's mode is not in setup::modes(), the index is -1, which hides every
// page and unchecks every button.
void SetupView::sync()
{
    if (!m_flow)
        return;
    const SetupFlow& f = *m_flow;
    const auto index = setup::modes().indexOf(f.mode());
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == index);
    for (int i = 0; i < m_modes.size(); ++i) {
        m_modes[i]->setChecked(i == index);
        m_modes[i]->setEnabled(!f.busy());
    }
    // While busy the fields become read-only rather than disabled, so their text stays visible and
    // selectable.
    for (QLineEdit* e : {m_relay, m_token, m_code, m_name})
        e->setReadOnly(f.busy());
    // With no error the label is cleared as well as hidden, so an old message cannot reappear.
    m_error->setText(f.error().value_or(QString()));
    m_error->setVisible(f.error().has_value());
    m_spinner->setVisible(f.busy());
    m_step->setText(f.busy() ? f.step() : QString());
    m_step->setVisible(f.busy());
    m_button->setEnabled(f.canSubmit());
    // A step is traced only when it differs from the last traced one, so repeated changed signals
    // during one step print one line. An error, by contrast, is traced on every sync while it
    // stands.
    if (f.busy() && f.step() != m_tracedStep) {
        m_tracedStep = f.step();
        trace(QStringLiteral("setup step: ") + f.step());
    }
    if (f.error())
        trace(QStringLiteral("setup error: ") + *f.error());
}

// Handles both the main Return key and the keypad Enter key. Other keys, or any key when there is
// no flow, go to QWidget's default handling.
void SetupView::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the button, as a dialog's default action.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_flow) {
        m_flow->submit();
        return;
    }
    QWidget::keyPressEvent(event);
}

// The base handler runs first. Then, when tracing is on, the global centre of each mode button and
// of the main button is logged.
void SetupView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Where the controls landed, for end-to-end runs that click them.
    auto where = [](QWidget* w) {
        const QPoint c = w->mapToGlobal(w->rect().center());
        return QStringLiteral("%1,%2").arg(c.x()).arg(c.y());
    };
    for (SetupModeButton* b : m_modes)
        trace(QStringLiteral("setup control \"%1\" at %2").arg(b->text(), where(b)));
    trace(QStringLiteral("setup control \"%1\" at %2").arg(m_button->text(), where(m_button)));
}

// qEnvironmentVariableIntValue gives 0 for an unset or non-numeric variable, so only a positive
// integer such as 1 turns tracing on. A value like "yes" prints nothing.
void SetupView::trace(const QString& line) const
{
    if (qEnvironmentVariableIntValue("HALYARD_TRACE") > 0)
        QTextStream(stderr) << "halyard: " << line << "\n";
}

} // namespace halyard
