/*
 * Paints every mark and shared control onto one tall image in the given palette, section by
 * section from top to bottom. A small Sheet cursor holds the painter, the palette and the running
 * y position. Each section draws its row and then moves y down by its own fixed height, so the
 * next heading lands below it. The image is allocated at a fixed 900-point height and cropped at
 * the end to the height actually used plus a bottom margin. Status dots are drawn at a fixed time,
 * so the working ring looks the same on every render.
 */
#include "style/MarksSheet.h"

#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/Symbols.h"

#include <QPainter>

#include <cmath>

namespace halyard {

namespace {

// Sheet width in points. Rows lay out between the two margins, which leaves 592 points of content
// width.
constexpr qreal kWidth = 640;
constexpr qreal kMargin = 24;

struct Sheet {
    QPainter& p;
    const Palette& pal;
    // Top of the next thing to draw, in points. It starts one margin down, and only sections move
    // it.
    qreal y = kMargin;

    void heading(const QString& text)
    {
        p.setFont(uiFont(11, QFont::DemiBold));
        p.setPen(pal.text3);
        p.drawText(QRectF(kMargin, y, kWidth - 2 * kMargin, 16), Qt::AlignLeft | Qt::AlignVCenter, text.toUpper());
        // A 16-point text band plus an 8-point gap before the row.
        y += 24;
    }
    void caption(const QRectF& cell, const QString& text)
    {
        p.setFont(uiFont(10));
        p.setPen(pal.text2);
        // The caption box is centred under the cell and is 20 points wider than the cell, but
        // never narrower than 64. A 16-point icon therefore gets a 64-point box rather than a
        // 36-point one.
        const qreal w = qMax<qreal>(cell.width() + 20, 64);
        p.drawText(QRectF(cell.center().x() - w / 2, cell.bottom() + 4, w, 14), Qt::AlignHCenter | Qt::AlignTop, text);
    }
};

// Besides the plain kinds, the list carries "Claude" and an empty kind, so the sheet shows what
// paintKindTile does with those inputs.
const QStringList& kinds()
{
    static const QStringList k = {"claude", "codex", "pi", "omp", "opencode", "gemini", "grok", "aider", "Claude", ""};
    return k;
}

QString kindCaption(const QString& kind)
{
    return kind.isEmpty() ? QStringLiteral("(empty)") : kind;
}

} // namespace

QImage renderMarksSheet(const Palette& palette, qreal dpr)
{
    constexpr qreal height = 900;
    // Pixel size rounds up, so a dpr of 1.5 turns the 640-point width into 960 pixels. With the
    // device pixel ratio set, all drawing below is in points.
    QImage image(QSize(int(std::ceil(kWidth * dpr)), int(std::ceil(height * dpr))), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(palette.bg);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    Sheet s{p, palette};

    p.setFont(uiFont(15, QFont::DemiBold));
    p.setPen(palette.text);
    p.drawText(QRectF(kMargin, s.y, kWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marks · ") + palette.name);
    s.y += 36;

    for (qreal size : {19.0, 40.0}) {
        s.heading(QStringLiteral("Kind tiles %1").arg(size));
        // Each kind gets an equal slot, 592 / 10 = 59.2 points, and its tile is centred in that
        // slot.
        const qreal step = (kWidth - 2 * kMargin) / kinds().size();
        // The first pass draws plain tiles, and the second draws the same tiles with the tarn
        // badge and their captions.
        for (int tarn = 0; tarn < 2; ++tarn) {
            for (int i = 0; i < kinds().size(); ++i) {
                const QRectF cell(kMargin + i * step + (step - size) / 2, s.y, size, size);
                paintKindTile(p, cell, kinds()[i], tarn == 1, palette);
                if (tarn == 1)
                    s.caption(QRectF(cell.left(), cell.top(), size, size * 1.12), kindCaption(kinds()[i]));
            }
            // The row height covers the hanging badge, and the captioned row adds 26 points
            // instead of 10. At size 19 the rows are 31.28 and then 47.28 points tall.
            s.y += size * 1.12 + (tarn == 0 ? 10 : 26);
        }
    }

    s.heading(QStringLiteral("Status dots 9 and 14"));
    {
        const QStringList statuses = {"working", "blocked", "done", "idle", ""};
        qreal x = kMargin + 20;
        for (const QString& st : statuses) {
            // Time is pinned at 0.35 s, so the working ring is caught at the same frame on every
            // render. The 9-point dot at y + 8 and the 14-point dot at y + 5.5 share one vertical
            // centre at y + 12.5.
            paintStatusDot(p, QRectF(x, s.y + 8, 9, 9), st, palette, 0.35);
            paintStatusDot(p, QRectF(x + 30, s.y + 5.5, 14, 14), st, palette, 0.35);
            // The caption box spans both dots, from x to x + 44.
            s.caption(QRectF(x, s.y + 5.5, 44, 14), st.isEmpty() ? QStringLiteral("(empty)") : st);
            x += 110;
        }
        s.y += 52;
    }

    s.heading(QStringLiteral("Machines, cleat marks, logo"));
    {
        qreal x = kMargin + 10;
        const qreal top = s.y;
        auto cell = [&](qreal w, qreal h, const QString& caption, auto draw) {
            // Each cell is centred vertically in a 64-point band. The next cell starts after the
            // cell's width (at least 24) plus a 40-point gap.
            const QRectF r(x, top + (64 - h) / 2, w, h);
            draw(r);
            s.caption(QRectF(r.left(), top, r.width(), 64), caption);
            x += qMax<qreal>(w, 24) + 40;
        };
        cell(16, 16, QStringLiteral("darwin"), [&](const QRectF& r) { paintMachineIcon(p, r, QStringLiteral("darwin"), palette); });
        cell(16, 16, QStringLiteral("linux"), [&](const QRectF& r) { paintMachineIcon(p, r, QStringLiteral("linux"), palette); });
        cell(19, 19, QStringLiteral("mono 19"), [&](const QRectF& r) { paintCleatMark(p, r, true, palette); });
        cell(19, 19, QStringLiteral("colour 19"), [&](const QRectF& r) { paintCleatMark(p, r, false, palette); });
        cell(40, 40, QStringLiteral("mono 40"), [&](const QRectF& r) { paintCleatMark(p, r, true, palette); });
        cell(40, 40, QStringLiteral("colour 40"), [&](const QRectF& r) { paintCleatMark(p, r, false, palette); });
        cell(40, 40, QStringLiteral("logo 40"), [&](const QRectF& r) { paintLogoMark(p, r, palette); });
        cell(64, 64, QStringLiteral("logo 64"), [&](const QRectF& r) { paintLogoMark(p, r, palette); });
        s.y += 64 + 28;
    }

    s.heading(QStringLiteral("Status pictures (panel text, 1× and 2×)"));
    {
        qreal x = kMargin + 10;
        const QColor panelText = palette.text;
        for (const QString st : {"working", "idle", "blocked", "done"}) {
            // The picture is 18 logical points at `dpr`, so it is drawn 18 points tall.
            p.drawImage(QPointF(x, s.y), statusPicture(st, palette, dpr, panelText));
            QImage big = statusPicture(st, palette, dpr, panelText);
            // Halving the ratio doubles the drawn size to 36 points. Placed 9 points higher, it
            // spans y − 9 to y + 27 and shares its centre with the small copy.
            big.setDevicePixelRatio(dpr / 2);
            p.drawImage(QPointF(x + 26, s.y - 9), big);
            s.caption(QRectF(x, s.y + 18, 62, 10), st);
            x += 120;
        }
        s.y += 18 + 38;
    }

    s.heading(QStringLiteral("Key caps and pill buttons"));
    {
        qreal x = kMargin + 10;
        // Key caps run left to right at their natural size, with 10-point gaps.
        for (const QString key : {"Alt", "Space", "Alt Alt", "Ctrl", "I", "esc"}) {
            const QSizeF ks = kbdSize(key);
            paintKbd(p, QRectF(QPointF(x, s.y + 6), ks), key, palette);
            x += ks.width() + 10;
        }
        s.y += 40;
        x = kMargin + 10;
        struct Pill {
            QString text;
            bool primary;
            bool pressed;
            bool enabled;
            QString symbol;
            QString key;
            QString caption;
        };
        const std::vector<Pill> pills = {
            {"Continue", true, false, true, {}, {}, "primary"},
            {"Cancel", false, false, true, {}, {}, "not primary"},
            {"Continue", true, true, true, {}, {}, "pressed"},
            {"Continue", true, false, false, {}, {}, "disabled"},
            {"Cancel", false, false, false, {}, {}, "disabled"},
            {"Undo", false, false, true, "arrow.uturn.backward", "esc", "symbol + key"},
        };
        for (const Pill& pill : pills) {
            // The style is aggregate-initialised with only `primary`.
            PillButtonStyle style{pill.primary};
            const QSizeF sz = style.sizeFor(pill.text, pill.symbol, pill.key);
            const QRectF r(QPointF(x, s.y), sz);
            style.paint(p, r, pill.text, palette, pill.pressed, pill.enabled, pill.symbol, pill.key);
            s.caption(r, pill.caption);
            x += sz.width() + 12;
        }
        s.y += 30 + 30;
    }

    s.heading(QStringLiteral("Glass and symbols"));
    {
        const QRectF glass(kMargin + 10, s.y, 200, 64);
        // A bar in the working colour runs 8 points above and below each backing. It shows how
        // much the translucent backing on the left lets through, against the opaque one on the
        // right.
        p.fillRect(QRectF(glass.left() + 20, glass.top() - 8, 60, 80), palette.working);
        paintGlass(p, glass, 14, palette, true);
        p.setFont(uiFont(13, QFont::Medium));
        p.setPen(palette.text);
        p.drawText(glass, Qt::AlignCenter, QStringLiteral("Glass, radius 14"));
        const QRectF opaque(glass.right() + 20, s.y, 200, 64);
        p.fillRect(QRectF(opaque.left() + 20, opaque.top() - 8, 60, 80), palette.working);
        paintGlass(p, opaque, 14, palette, false);
        p.drawText(opaque, Qt::AlignCenter, QStringLiteral("Without compositor"));
        s.y += 64 + 22;

        qreal x = kMargin + 10;
        for (const QString& name : symbolNames()) {
            // Symbols wrap to a new 28-point line once x passes 20 points short of the right
            // margin.
            if (x > kWidth - kMargin - 20) {
                x = kMargin + 10;
                s.y += 28;
            }
            paintSymbol(p, QRectF(x, s.y, 16, 16), name, palette.text2);
            x += 28;
        }
        s.y += 28;
    }
    p.end();
    // The image is cropped to the used height plus a bottom margin, converted to device pixels and
    // rounded up.
    return image.copy(0, 0, image.width(), int(std::ceil((s.y + kMargin) * dpr)));
}

} // namespace halyard
