#pragma once

#include "style/LinkButton.h"

// Small building blocks of the settings form: sections, cards, rows.

#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QWidget>

class QVBoxLayout;
class QHBoxLayout;
class QScrollArea;

namespace halyard { struct Palette; }

namespace halyard {

// Text in the form's type, in a palette colour, wrapped.
QLabel* settingsLabel(const QString& text, qreal px, const QColor& color, QWidget* parent = nullptr,
                      QFont::Weight weight = QFont::Normal);

// The look of the standard controls (fields, pickers, check boxes, slider)
// in the palette's colours.
QString settingsStyleSheet(const Palette& palette);

// Sliders and pickers under root take the mouse wheel only once focused;
// otherwise the wheel scrolls the page around them.
void wheelOnlyWhenFocused(QWidget* root);

// The scrolled page never grows wider than its window: a long unbreakable
// line is cut, never the buttons beside it.
void keepToViewportWidth(QScrollArea* scroll);

// A long run without spaces (a URL, a rule of "=") may break anywhere.
QString breakableText(const QString& text, int run = 40);

// A titled group: the title above a rounded card whose rows are `rows()`.
class SettingsSection final : public QWidget {
    Q_OBJECT
public:
    // An empty title shows no title line.
    explicit SettingsSection(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return m_rows; }
    QHBoxLayout* header() const { return m_header; }
    void addRow(QWidget* row);
    // A line under the card in the caption style.
    QLabel* setFooter(const QString& text);

private:
    QVBoxLayout* m_rows = nullptr;
    QHBoxLayout* m_header = nullptr;
    QLabel* m_footer = nullptr;
};

class SettingsCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace halyard
