#pragma once

// The pieces of the Talk view: one conversation line, the growing input
// field, the screenshot thumbnail and a tinted symbol.

#include "conversation/InboxControls.h"
#include "model/AppModel.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QWidget>

#include <optional>

class QLabel;

namespace halyard {

// Inline Markdown as HTML for a label; pictures are left out, so an answer
// can never make the view read a file.
QString answerHtml(const QString& markdown);

// A symbol in a fixed square, tinted at paint time.
class SymbolMark final : public QWidget {
    Q_OBJECT
public:
    SymbolMark(const QString& symbol, qreal size, PaletteColor tint, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    qreal m_size;
    PaletteColor m_tint;
};

// One line of the conversation, built from its entry and rebuilt only when
// the entry changes.
class ChatLineView final : public QWidget {
    Q_OBJECT
public:
    ChatLineView(const ChatEntry& entry, const std::optional<QString>& brain, QWidget* parent = nullptr);
    const ChatEntry& entry() const { return m_entry; }
    void setEntry(const ChatEntry& entry, const std::optional<QString>& brain);
    // What the line shows in words: its text, "To" line and caption (tests).
    QStringList texts() const;
    // The mark before a line of Halyard's ("checkmark", "xmark"), or empty.
    QString mark() const;

private:
    void build();

    ChatEntry m_entry;
    std::optional<QString> m_brain;
    QWidget* m_body = nullptr;
};

// The Talk field: plain text, one to four lines tall, Enter sends and
// Shift+Enter starts a new line.
class ChatField final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ChatField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int visibleLines() const;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fit();
};

// The attached picture, filling a small rounded frame.
class Thumbnail final : public QWidget {
    Q_OBJECT
public:
    explicit Thumbnail(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
};

} // namespace halyard
