#pragma once

// The notes editor: a header with the close button, the text, and one line
// under it when the connector could not be read or written.

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;

namespace halyard {

class NotesStore;

struct NotesStyle {
    int padH = 18;
    int padTop = 16;
    int padBottom = 10;
    qreal title = 15;
    qreal subtitle = 11.5;
    qreal close = 24;
    qreal closeGlyph = 10;
    qreal editorFont = 12.5;
    int editorPad = 12;
};
inline constexpr NotesStyle kNotesStyle;

namespace notes {
inline const QString kTitle = QStringLiteral("Notes");
inline const QString kSubtitle = QStringLiteral("Changes saved automatically · Halyard reads these when routing");
} // namespace notes

class NotesView final : public QWidget {
    Q_OBJECT
public:
    NotesView(NotesStore& store, std::function<void()> onClose, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return m_editor; }
    QLabel* statusLine() const { return m_status; }

private:
    void sync();

    NotesStore& m_store;
    QPlainTextEdit* m_editor;
    QLabel* m_status;
};

} // namespace halyard
