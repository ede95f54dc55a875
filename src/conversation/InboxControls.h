#pragma once

// Small painted pieces of the Inbox: rounded surfaces, round symbol buttons,
// option and quick-reply buttons, the count badge and the link dot.

#include "connector/Records.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

class QLineEdit;

namespace halyard {

struct Palette;

// Colours read at paint time, so they always come from the current palette.
using PaletteColor = std::function<QColor(const Palette&)>;

// The dark well behind terminal text and fields.
QColor darkWell(const Palette& palette);
QFont monoFont(qreal size);

// A frameless field for a dark well, in the palette's text colours; what is
// typed and not sent is kept under `unsentKey` across view rebuilds.
QLineEdit* wellField(const Palette& palette, const QString& placeholder, const QString& unsentKey, QWidget* parent);

// A rounded rectangle (radius < 0: a capsule) with a fill and a 1-point border.
class Surface : public QWidget {
    Q_OBJECT
public:
    Surface(qreal radius, PaletteColor fill, PaletteColor border, QWidget* parent = nullptr);
    void setBorder(PaletteColor border);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qreal m_radius;
    PaletteColor m_fill;
    PaletteColor m_border;
};

// A symbol in a circle (or a bare frame when `fill` is empty).
class RoundButton final : public QAbstractButton {
    Q_OBJECT
public:
    RoundButton(const QString& symbol, qreal diameter, qreal glyph, PaletteColor fill, PaletteColor tint,
                const QString& tip, QWidget* parent = nullptr);
    void setColors(PaletteColor fill, PaletteColor tint);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_symbol;
    qreal m_diameter;
    qreal m_glyph;
    PaletteColor m_fill;
    PaletteColor m_tint;
};

// One answer of a question: its number in a square, its label, and the
// "Recommended" badge.
class OptionButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit OptionButton(const Option& option, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF labelRect(qreal width) const;
    Option m_option;
};

// A quick reply: its number and its text.
class QuickReplyButton final : public QAbstractButton {
    Q_OBJECT
public:
    QuickReplyButton(int number, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_number;
};

// The number of items on a capsule in `blocked`.
class CountBadge final : public QWidget {
    Q_OBJECT
public:
    explicit CountBadge(int count, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
};

class LinkDotView final : public QWidget {
    Q_OBJECT
public:
    LinkDotView(bool good, const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_good;
};

} // namespace halyard
