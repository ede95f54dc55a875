#pragma once

#include "style/LinkButton.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace halyard {

struct Palette;
class PillPushButton;

// Sizes of the pairing window's controls, in one place.
struct PairingStyle {
    int pairWidth = 440;
    int pairPadding = 24;
    int pairSpacing = 14;
    int phoneQrSide = 220;
    int phoneQrPadding = 12;
    qreal phoneQrRadius = 16;
    int browserQrSide = 180;
    int browserQrPadding = 10;
    qreal browserQrRadius = 14;
    int windowWidth = 560;
    int windowPadding = 22;
    int blockPadding = 10;
    qreal blockRadius = 10;
    int outputHeight = 140;
    int outputPadding = 8;
    qreal outputRadius = 8;
    int hostPickerWidth = 280;
};
inline constexpr PairingStyle kPairingStyle{};

// Fill of copy blocks and the ssh output box.
QColor blockFill(const Palette& p);

// A label in the interface font; accessible by its text.
QLabel* pairingLabel(const QString& text, qreal size, const QColor& color, QWidget* parent,
                     QFont::Weight weight = QFont::Normal, bool wrap = true);
// A label in the monospaced font.
QLabel* monoLabel(const QString& text, qreal size, const QColor& color, QWidget* parent);
// Lets the user select a label's text.
void makeSelectable(QLabel* label);

// A view whose content is built afresh from its state. A change is drawn
// after the current event, never inside it: the click that changed the state
// may come from a control of the old content.
class RebuiltView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    virtual void rebuild() = 0;
    void rebuildSoon();
    // Retires the old content and puts a new, empty one at `index` of `layout`.
    QWidget* freshBody(QBoxLayout* layout, int index);

private:
    QPointer<QWidget> m_body;
    bool m_pending = false;
};

// A text button drawn like a link.
// A rounded box filled with one colour, holding a layout.
class FilledBox final : public QWidget {
public:
    FilledBox(QColor fill, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
    qreal m_radius;
};

// A text with its Copy button on a tinted box. `copied` picks the button's
// word; pressing it calls `onCopy`.
FilledBox* makeCopyBlock(const QString& text, bool mono, bool copied, const QString& copyWord,
                         const QString& copiedWord, std::function<void()> onCopy, QWidget* parent);

// A row of segments over `labels`, the one at `current` chosen.
QWidget* makeSegments(const QStringList& labels, int current, std::function<void(int)> chosen, QWidget* parent);

} // namespace halyard
