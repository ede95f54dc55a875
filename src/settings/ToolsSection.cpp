/*
 * Draws the Tools section from a ToolsModel and sends clicks back to it. The constructor builds
 * the fixed frame once: the header's check link, a container for the rows, and the footer. It
 * connects the model's changed signal to rebuild, which deletes every row widget and creates them
 * afresh from the model's list, busy id, copied id and messages. Row buttons only call the model;
 * the view changes only when the model emits changed.
 */
#include "ToolsSection.h"

#include "SettingsStyle.h"
#include "SettingsWidgets.h"
#include "conversation/InboxControls.h"
#include "conversation/MarkdownText.h"
#include "ToolsModel.h"
#include "bar/CleatSpinner.h"
#include "style/Fonts.h"
#include "style/PillPushButton.h"
#include "style/ThemeStore.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace halyard {

namespace {

// A fixed square of kToolsStyle.dot pixels, painted as an antialiased filled circle with no
// outline.
class ToolDot final : public QWidget {
public:
    ToolDot(QColor color, QWidget* parent) : QWidget(parent), m_color(color)
    {
        setFixedSize(kToolsStyle.dot, kToolsStyle.dot);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// Missing falls out of the switch to the palette's text3 colour.
QColor dotColor(const ToolRow& row, const Palette& pal)
{
    switch (tools_text::dot(row)) {
    case tools_text::Dot::Blocked: return pal.blocked;
    case tools_text::Dot::Done: return pal.done;
    case tools_text::Dot::Missing: break;
    }
    return pal.text3;
}

// Caps a label's lines by its height; the text stays whole for selecting.
void capLines(QLabel* label, int lines)
{
    // Example: a line spacing of 16 and 3 lines gives a maximum height of 50. Longer text is
    // clipped on screen, but the label keeps it whole, so it can still be selected.
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + 2);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace

ToolsSection::ToolsSection(ToolsModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setAccessibleName(QStringLiteral("Tools"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_section = new SettingsSection(QStringLiteral("Tools"), this);
    m_check = new LinkButton(tools_text::checkButton(false), 12, m_section);
    // The check link always asks for a refreshed list, unlike the first load on show.
    connect(m_check, &QAbstractButton::clicked, this, [this] { m_model.load(true); });
    m_section->header()->addWidget(m_check);
    m_rows = new QWidget(m_section);
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kSettingsStyle.rowGap);
    m_section->addRow(m_rows);
    m_section->setFooter(tools_text::footer());
    outer->addWidget(m_section);
    connect(&m_model, &ToolsModel::changed, this, &ToolsSection::rebuild);
    // The first rebuild runs before any load, so the section opens on the empty-list text.
    rebuild();
}

void ToolsSection::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Once per showing of the window: a theme rebuild finds the list already there.
    if (!m_loadedOnce && m_model.tools().isEmpty() && !m_model.loading()) {
        m_loadedOnce = true;
        m_model.load(false);
    }
}

void ToolsSection::rebuild()
{
    // The palette is read on every rebuild, so dots and labels follow a theme change at the next
    // changed signal.
    const Palette& pal = currentPalette();
    const ToolsStyle& st = kToolsStyle;
    m_check->setText(tools_text::checkButton(m_model.loading()));
    m_check->setAccessibleName(m_check->text());
    // Disabled while loading, so a second refresh can't be started on top of the first.
    m_check->setEnabled(!m_model.loading());
    m_check->updateGeometry();

    auto* layout = static_cast<QVBoxLayout*>(m_rows->layout());
    // Deleting each row widget also deletes its buttons and their connections to the model.
    // Non-widget items give a null widget, and deleting null does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // With no tools, the text reads "Checking versions…" while loading and "Couldn't check tools."
    // otherwise.
    if (m_model.tools().isEmpty())
        layout->addWidget(settingsLabel(tools_text::emptyText(m_model.loading()), 12, pal.text3, m_rows));

    for (const ToolRow& row : m_model.tools()) {
        auto* entry = new QWidget(m_rows);
        entry->setAccessibleName(row.name);
        auto* column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(st.rowSpacing);
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(new ToolDot(dotColor(row, pal), entry), 0, Qt::AlignVCenter);
        auto* name = settingsLabel(row.name, kSettingsStyle.body, pal.text, entry);
        name->setWordWrap(false);
        line->addWidget(name);
        line->addStretch(1);

        // Passes the model's busy id, so the row being updated or installed shows a spinner
        // instead of its button.
        switch (tools_text::action(row, m_model.busy())) {
        case tools_text::Action::Progress: {
            auto* spinner = new CleatSpinner(pal.text3, 1.6, entry);
            spinner->setFixedSize(12, 12);
            line->addWidget(spinner);
            line->addWidget(settingsLabel(tools_text::progressText(row), st.progress, pal.text3, entry));
            break;
        }
        case tools_text::Action::Update: {
            auto* b = new PillPushButton(tools_text::updateButton(row), false, entry);
            b->setAccessibleName(row.name + QStringLiteral(": ") + b->text());
            connect(b, &QAbstractButton::clicked, this, [this, id = row.id] { m_model.run(id, false); });
            line->addWidget(b);
            break;
        }
        case tools_text::Action::Install: {
            auto* b = new PillPushButton(QStringLiteral("Install"), true, entry);
            b->setAccessibleName(row.name + QStringLiteral(": Install"));
            connect(b, &QAbstractButton::clicked, this, [this, id = row.id] { m_model.run(id, true); });
            line->addWidget(b);
            break;
        }
        case tools_text::Action::CopyCommand: {
            // Only the last copied id reads "Copied". `copied` persists across rebuilds until
            // another row is copied.
            auto* b = new PillPushButton(tools_text::copyButton(m_model.copied() == row.id), false, entry);
            // action returns CopyCommand only when `install` is set, so dereferencing it here
            // holds.
            b->setToolTip(plainToolTip(*row.install));
            b->setAccessibleName(*row.install);
            connect(b, &QAbstractButton::clicked, this, [this, id = row.id] { m_model.copyInstallCommand(id); });
            line->addWidget(b);
            break;
        }
        case tools_text::Action::None:
            break;
        }

        auto* version = settingsLabel(tools_text::versionText(row), st.version, pal.text2, entry);
        version->setWordWrap(false);
        version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        version->setMinimumWidth(st.versionWidth);
        line->addWidget(version);
        column->addLayout(line);

        // The note is hidden once the tool has any message, even an empty one. A successful update
        // with no output leaves a result entry that is empty, so that row shows neither the note
        // nor a result line.
        if (row.note && !row.note->isEmpty() && !m_model.hasResult(row.id)) {
            auto* note = settingsLabel(*row.note, st.note, pal.danger, entry);
            capLines(note, st.noteLines);
            column->addWidget(note);
        }
        // Shown in a monospaced font and capped at st.resultLines, since it carries the tail of
        // the command's output.
        if (const QString result = m_model.result(row.id); !result.isEmpty()) {
            auto* text = settingsLabel(result, st.result, pal.text3, entry);
            text->setFont(monoFont(st.result));
            capLines(text, st.resultLines);
            column->addWidget(text);
        }
        layout->addWidget(entry);
    }
}

} // namespace halyard
