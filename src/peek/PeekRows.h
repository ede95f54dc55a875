#pragma once

// The peek's rows and small pieces: message bubbles, tool lines, one-line
// texts with a symbol, and the growing message field. Sizes and colours of
// the family live in PeekStyle.

#include "conversation/InboxControls.h"
#include "peek/PeekData.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

namespace halyard {

struct Palette;

struct PeekStyle {
    qreal bubbleRadius = 14;
    qreal meFont = 13;
    QMargins mePad{12, 8, 12, 8};
    int meLead = 60; // least room left of one's own message
    qreal agentFont = 13.5;
    QMargins agentPad{13, 10, 13, 10};
    qreal timeFont = 11;
    qreal toolFont = 11.5;
    qreal noteFont = 12.5;  // "Reading…", subagents, working, errors
    qreal smallFont = 12;   // "Running now", "Load earlier", the subtitle
    qreal screenFont = 11.5;
    qreal infoFont = 11.5;
    qreal titleFont = 15;
    qreal fieldFont = 13;
    int fieldMaxLines = 4;
    int fieldMinHeight = 36;
    int sendDiameter = 30;
    qreal symbolGap = 6;
};
inline const PeekStyle kPeekStyle{};

// A plain-text label in the peek's font at `size`, in `color`.
QLabel* peekLabel(const QString& text, qreal size, const QColor& color, QWidget* parent, bool wrap = false);

// One line of text with an optional leading symbol, cut with "…" when narrow.
class SymbolLine final : public QWidget {
    Q_OBJECT
public:
    SymbolLine(const QString& symbol, const QString& text, const QFont& font, PaletteColor color,
               QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    // A symbol in another colour than the text.
    void setSymbolColor(PaletteColor color) { m_symbolColor = std::move(color); }
    // At least as wide as `widest` (times that tick).
    void setSteadyWidth(const QString& widest);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal symbolSide() const;

    QString m_symbol;
    QString m_text;
    QFont m_font;
    PaletteColor m_color;
    PaletteColor m_symbolColor;
};

// A row of the transcript for one message, by role; `outgoing` adds the
// "Sending…" line under one's own text.
QWidget* makeMessageRow(const PeekMsg& msg, QWidget* parent = nullptr);
QWidget* makeOutgoingRow(const QString& text, QWidget* parent = nullptr);
// The agent's screen: monospaced, selectable, as tall as its lines, laid out
// only where it is seen.
QWidget* makeScreenView(const QString& screen, QWidget* parent = nullptr);

// The composer's field: plain text, growing from one line to four, Enter
// sends (Shift+Enter breaks the line). What is typed is kept under
// `unsentKey` until sent.
class MessageField final : public QPlainTextEdit {
    Q_OBJECT
public:
    MessageField(const QString& placeholder, const QString& unsentKey, QWidget* parent = nullptr);
    QString text() const { return toPlainText(); }
    void setText(const QString& text);
    QSize sizeHint() const override;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fit();

    QString m_key;
};

} // namespace halyard
