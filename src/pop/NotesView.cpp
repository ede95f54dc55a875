#include "pop/NotesView.h"

#include "conversation/InboxControls.h"
#include "pop/NotesStore.h"
#include "style/Fonts.h"
#include "style/ThemeStore.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>

namespace halyard {

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

} // namespace

NotesView::NotesView(NotesStore& store, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_store(store)
{
    const NotesStyle& st = kNotesStyle;
    const Palette& pal = currentPalette();
    setAccessibleName(notes::kTitle);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(st.padH, st.padTop, st.padH, st.padBottom);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(notes::kTitle, uiFont(st.title, QFont::DemiBold), pal.text));
    titles->addWidget(label(notes::kSubtitle, uiFont(st.subtitle), pal.text3));
    header->addLayout(titles, 1);
    auto* close = new RoundButton(QStringLiteral("xmark"), st.close, st.closeGlyph,
                                  [](const Palette& p) { return p.fill(); }, [](const Palette& p) { return p.text2; },
                                  QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, [onClose] { if (onClose) onClose(); });
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    m_editor = new QPlainTextEdit;
    m_editor->setAccessibleName(QStringLiteral("Notes text"));
    m_editor->setFont(monoFont(st.editorFont));
    m_editor->setFrameShape(QFrame::NoFrame);
    QPalette ep = m_editor->palette();
    ep.setColor(QPalette::Base, Qt::transparent);
    ep.setColor(QPalette::Text, pal.text);
    ep.setColor(QPalette::PlaceholderText, pal.text3);
    m_editor->setPalette(ep);
    m_editor->viewport()->setAutoFillBackground(false);
    auto* body = new QVBoxLayout;
    body->setContentsMargins(st.editorPad, 0, st.editorPad, st.editorPad);
    body->addWidget(m_editor, 1);
    m_status = label(QString(), uiFont(st.subtitle), pal.danger);
    m_status->setWordWrap(true);
    body->addWidget(m_status);
    column->addLayout(body, 1);

    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_store.edit(m_editor->toPlainText()); });
    connect(&m_store, &NotesStore::textChanged, this, &NotesView::sync);
    connect(&m_store, &NotesStore::loadedChanged, this, &NotesView::sync);
    connect(&m_store, &NotesStore::statusChanged, this, &NotesView::sync);
    sync();
    m_editor->setFocus();
}

void NotesView::sync()
{
    // Nothing typed before the notes are read could be kept, so nothing can be typed.
    m_editor->setReadOnly(!m_store.loaded());
    m_editor->setPlaceholderText(m_store.loaded() ? QString() : QStringLiteral("Reading notes…"));
    if (m_editor->toPlainText() != m_store.text()) {
        const QSignalBlocker block(m_editor);
        m_editor->setPlainText(m_store.text());
    }
    m_status->setText(m_store.status());
    m_status->setVisible(!m_store.status().isEmpty());
}

} // namespace halyard
