#pragma once

// The Talk panel's sizes, paddings, fonts and faint fills in one place.
// Fills are alpha pairs (dark theme, light theme) over the palette's ink.

#include <QMargins>

namespace halyard::talk {

struct Ink {
    qreal dark;
    qreal light;
};

struct TalkStyle {
    qreal corner = 18;
    Ink border{0.09, 0.10};

    QMargins headerPad{16, 14, 16, 6};
    qreal titleFont = 14;
    qreal closeDiameter = 24, closeGlyph = 10;
    Ink buttonFill{0.09, 0.07};

    QMargins listPad{16, 8, 16, 8};
    int lineGap = 10;
    int emptyTop = 30, emptyGap = 8;
    qreal emptyTitleFont = 17, emptyBodyFont = 13, hintFont = 11.5;
    int hintGap = 4, hintTop = 4;

    int shotGap = 8;
    QMargins shotPad{16, 0, 16, 6};
    int thumbW = 48, thumbH = 30;
    qreal thumbCorner = 5, shotFont = 12, shotRemove = 16;

    QMargins statusPad{64, 0, 64, 4};
    qreal statusFont = 11;
    QMargins errorPad{16, 0, 16, 4};
    qreal errorFont = 11.5;

    QMargins chipOuter{12, 0, 12, 6};
    QMargins chipPad{10, 4, 5, 4};
    int chipGap = 6;
    qreal chipTo = 11, chipTitle = 12, chipName = 11, chipTile = 14;
    int chipTitleMax = 220; // one line, elided
    qreal chipClose = 16, chipCloseGlyph = 8;
    Ink chipFill{0.055, 0.045};
    Ink chipBorder{0.08, 0.10};

    QMargins inputPad{12, 0, 12, 12};
    int inputGap = 8;
    qreal cameraDiameter = 32, cameraGlyph = 13;
    QMargins fieldPad{12, 8, 12, 8};
    int fieldGap = 6;
    qreal fieldCorner = 12;
    Ink fieldFill{0.07, 0.07};
    qreal fieldFont = 13.5;
    int fieldMaxLines = 4;
    qreal micSize = 22, micGlyph = 13;
    qreal sendDiameter = 30, sendGlyph = 12;

    // Lines of the conversation.
    int meFreeLeft = 50, meGap = 3;
    QMargins bubblePad{14, 9, 14, 9};
    int bubbleGap = 6;
    int bubbleTextMax = 300;       // the panel's width less paddings, the free left and a scroll bar
    int bubbleMeasureChars = 400;  // enough of a text to know it wraps
    qreal bubbleCorner = 16;
    Ink bubbleFill{0.10, 0.10};
    qreal lineFont = 13.5, captionFont = 11, toFont = 11, photoGlyph = 11;
    int captionGap = 5;
    int cleatGap = 7, markTop = 2;
    qreal markGlyph = 11, cleatFont = 13, answerFont = 13.5, brainFont = 10.5;
    int answerGap = 4;
};

inline const TalkStyle kTalk{};

} // namespace halyard::talk
