/*
 * Tiles, status dots, marks, buttons and symbols are painted into off-screen images, and pixels
 * are read back at positions given in points. The helpers render at a chosen device pixel ratio on
 * a background, sample or count pixels near a colour per channel, and compute expected alpha
 * blends. The pulse-clock test drives a real widget tree with the fake clock to check when the
 * shared timer runs. The sheet test renders the full sheet for each palette and saves it as PNG
 * when HALYARD_SHEET_DIR is set.
 */
#include "base/Clock.h"
#include "style/Fonts.h"
#include "style/Marks.h"
#include "style/MarksSheet.h"
#include "style/Palette.h"
#include "style/PillPushButton.h"
#include "style/Symbols.h"

#include <QPainter>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTest>

#include <cmath>
#include <functional>

using namespace halyard;

namespace {

// The dark palette that every check uses unless it names another one.
const Palette& night()
{
    return *Palette::byId("cleat-black");
}

// Paints on the palette's background at `dpr` device pixels per point.
QImage render(QSizeF size, qreal dpr, const std::function<void(QPainter&)>& draw, const QColor& bg = night().bg)
{
    // The image is sized in device pixels: a 40-point square at dpr 2 is 80 × 80. It is filled
    // first so that anti-aliased edges blend against a known colour.
    QImage img((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(bg);
    QPainter p(&img);
    draw(p);
    p.end();
    return img;
}

// The colour at a point in points.
QColor at(const QImage& img, QPointF pt)
{
    const qreal dpr = img.devicePixelRatio();
    // floor picks the device pixel that contains the point: (20, 20) at dpr 2 is pixel (40, 40).
    return img.pixelColor(int(std::floor(pt.x() * dpr)), int(std::floor(pt.y() * dpr)));
}

bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    // Compares red, green and blue only, each within the tolerance; alpha is ignored.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor blend(const QColor& under, const QColor& over, qreal alpha)
{
    // The colour expected where over is drawn at opacity alpha on an opaque under; for example,
    // channels 0 and 200 at 0.4 give 80.
    auto mix = [&](int u, int o) { return int(std::lround(u + (o - u) * alpha)); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

// Pixels in `area` (points) within tolerance of `colour`.
int count(const QImage& img, const QRectF& area, const QColor& colour, int tolerance = 40)
{
    const qreal dpr = img.devicePixelRatio();
    // toAlignedRect grows the area to cover partly covered pixels, and the intersection keeps the
    // loop inside the image.
    const QRect px = QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect() & img.rect();
    int n = 0;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            n += near(img.pixelColor(x, y), colour, tolerance);
    return n;
}

QColor grey(qreal g)
{
    return QColor::fromRgbF(float(g), float(g), float(g));
}

} // namespace

class TestMarks : public QObject {
    Q_OBJECT

private slots:
    // A fixed font, so that glyph pixels come out the same on every machine.
    void initTestCase() { setUiFontFamily("DejaVu Sans"); }

    // The lower-case kind gets its own drawn mark, laid out on a 24-unit grid (u = 40/24), with no
    // backing and a hole for the eye. The same word capitalised gets none of the mark's colour,
    // only the letter tile, so kinds are matched case-sensitively.
    void kindMatchIsExact()
    {
        const QColor claude = QColor::fromRgbF(0.851f, 0.467f, 0.341f);
        const QImage real = render({40, 40}, 1, [](QPainter& p) { paintKindTile(p, {0, 0, 40, 40}, "claude", false, night()); });
        const qreal u = 40.0 / 24;
        QVERIFY(near(at(real, {4 * u, 12 * u}), claude));                 // body
        QVERIFY(near(at(real, {6.75 * u, 9.5 * u}), night().bg));          // eye: a hole
        QVERIFY(near(at(real, {1.5 * u, 12.5 * u}), claude));               // arm
        QVERIFY(near(at(real, {1.5 * u, 5 * u}), night().bg));              // no backing

        const QImage capital = render({40, 40}, 1, [](QPainter& p) { paintKindTile(p, {0, 0, 40, 40}, "Claude", false, night()); });
        QVERIFY(near(at(capital, {6, 6}), grey(0.25)));
        QCOMPARE(count(capital, {0, 0, 40, 40}, claude, 10), 0);
        QVERIFY(count(capital, {12, 10, 16, 20}, Qt::white, 30) > 20);     // the "C"
    }

    // An empty kind still gets the grey backing but no white letter; the wide tolerance of 120
    // rules out even faint white.
    void emptyKindHasNoLetter()
    {
        const QImage img = render({40, 40}, 1, [](QPainter& p) { paintKindTile(p, {0, 0, 40, 40}, "", false, night()); });
        QVERIFY(near(at(img, {20, 20}), grey(0.25)));
        QCOMPARE(count(img, {0, 0, 40, 40}, Qt::white, 120), 0);
    }

    // Text glyphs must really reach the image, not as empty boxes.
    void textTilesRender_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QColor>("backing");
        QTest::newRow("omega") << "omp" << grey(0.05);
        QTest::newRow("square") << "opencode" << grey(0.24);
        QTest::newRow("spark") << "gemini" << QColor::fromRgbF(0.31f, 0.55f, 0.97f);
        QTest::newRow("letter") << "aider" << grey(0.25);
    }

    // Rendered at dpr 2. The centre area must hold enough white pixels and enough backing pixels,
    // so a glyph counts only if it is neither missing nor drawn as a solid box.
    void textTilesRender()
    {
        QFETCH(QString, kind);
        QFETCH(QColor, backing);
        const QImage img = render({40, 40}, 2, [&](QPainter& p) { paintKindTile(p, {0, 0, 40, 40}, kind, false, night()); });
        QVERIFY(near(at(img, {4, 20}), backing));
        const int white = count(img, {10, 10, 20, 20}, Qt::white, 30);
        QVERIFY2(white > 60, qPrintable(QString::number(white)));
        QVERIFY(count(img, {10, 10, 20, 20}, backing, 30) > 60); // a glyph, not a filled box
    }

    // The rows fit 0.09 × size rounded to the nearest half point, with a minimum of 1: 22 gives
    // 1.98 → 2, and 40 gives 3.6 → 3.5.
    void grokStroke_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<qreal>("width");
        QTest::newRow("17") << 17.0 << 1.5;
        QTest::newRow("8: raised to 1") << 8.0 << 1.0;
        QTest::newRow("22: 1.98 → 2") << 22.0 << 2.0;
        QTest::newRow("40") << 40.0 << 3.5;
    }

    void grokStroke()
    {
        QFETCH(qreal, size);
        QFETCH(qreal, width);
        QCOMPARE(grokStrokeWidth(size), width);

        // Measure the drawn stroke where the arc crosses the horizontal
        // through the centre on the left: total coverage is its width.
        const qreal dpr = 8;
        // The tile is drawn on a dark grey of its own, so the stroke's coverage can be read
        // against a known background.
        const QColor bg = grey(0.06);
        const QImage img = render({size, size}, dpr, [&](QPainter& p) { paintKindTile(p, {0, 0, size, size}, "grok", false, night()); }, bg);
        const int y = int(size / 2 * dpr);
        qreal coverage = 0;
        // The scan runs along the centre row from 10% to 36.5% of the width; each pixel adds its
        // share of the way from the background's red to full red, so a partly covered pixel counts
        // in proportion.
        for (int x = int(0.1 * size * dpr); x < int((0.5 - 0.135) * size * dpr); ++x)
            coverage += (img.pixelColor(x, y).redF() - bg.redF()) / (1 - bg.redF());
        // Summed coverage divided by dpr is the stroke width in points, and it must come within
        // 0.1 of the table value.
        QVERIFY2(std::abs(coverage / dpr - width) < 0.1, qPrintable(QString::number(coverage / dpr)));
    }

    void piUnitAt17()
    {
        QCOMPARE(piUnit(17), 2.5);
        QCOMPARE(piUnit(5), 1.0);
        // The ink box is the union of every pixel whose red is above 128.
        const QImage img = render({17, 17}, 2, [](QPainter& p) { paintKindTile(p, {0, 0, 17, 17}, "pi", false, night()); });
        QRect ink;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y).red() > 128)
                    ink |= QRect(x, y, 1, 1);
        QCOMPARE(ink.size(), QSize(20, 20)); // 10 points at 2×
    }

    // Dots are drawn 10 points wide, centred at (20, 20), at pulse time 0.35.
    void dots()
    {
        const Palette& pal = night();
        auto dot = [&](const QString& status) {
            return render({40, 40}, 2, [&](QPainter& p) { paintStatusDot(p, {15, 15, 10, 10}, status, pal, 0.35); });
        };
        const QImage idle = dot("idle"), blocked = dot("blocked"), done = dot("done"), working = dot("working");
        // An idle dot is text3 at 70% over the background, and exactly the background at 6, 7.4
        // and 9 points out.
        QVERIFY(near(at(idle, {20, 20}), blend(pal.bg, pal.text3, 0.7)));
        // No glow, no ring around an idle dot.
        for (qreal d : {6.0, 7.4, 9.0})
            QVERIFY(near(at(idle, {20 + d, 20}), pal.bg, 0));
        // Blocked glows wider than done (radius 5 against 3).
        QVERIFY(near(at(blocked, {20, 20}), pal.blocked, 2));
        // Both glows are sampled 8 points from the centre: the blocked glow still tints there, the
        // done glow has already faded to the background.
        const QColor glowBlocked = at(blocked, {20 + 8, 20}), glowDone = at(done, {20 + 8, 20});
        QVERIFY(!near(glowBlocked, pal.bg, 2));
        QVERIFY(glowBlocked.red() > pal.bg.red() + 4); // tinted toward amber
        QVERIFY(near(glowDone, pal.bg, 2));
        // At t = 0.35 the ring has grown to 1.48 × the dot: radius 7.4.
        const PulseRing ring = pulseRingAt(0.35);
        // 1 + 1.1 × 0.4375 = 1.48125, so the ring's edge lies 5 × 1.48 ≈ 7.4 points out, where a
        // working dot must differ from both the background and a done dot.
        QCOMPARE(ring.scale, 1 + 1.1 * 0.4375);
        QVERIFY(!near(at(working, {20 + 5 * ring.scale, 20}), pal.bg, 6));
        QVERIFY(!near(at(working, {20 + 5 * ring.scale, 20}), at(done, {20 + 5 * ring.scale, 20}), 6));
    }

    void statusPictures_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("top");
        QTest::addColumn<QColor>("lowerLeft");
        QTest::addColumn<QColor>("lowerRight");
        const QColor base(200, 200, 210);
        const Palette& pal = night();
        QTest::newRow("working") << "working" << base << base << base;
        QTest::newRow("idle") << "idle" << base << base << base;
        QTest::newRow("blocked") << "blocked" << base << pal.blocked << base;
        QTest::newRow("done") << "done" << base << base << pal.done;
    }

    // The picture is 18 points at dpr 2, so 36 × 36 device pixels. Three dots sit on a circle of
    // radius 5.5 around (9, 9): −90° is the top and, because y grows downward, 150° is lower left
    // and 30° lower right. Only the dot for the given status takes its palette colour.
    void statusPictures()
    {
        QFETCH(QString, status);
        QFETCH(QColor, top);
        QFETCH(QColor, lowerLeft);
        QFETCH(QColor, lowerRight);
        const QImage img = statusPicture(status, night(), 2, QColor(200, 200, 210));
        QCOMPARE(img.size(), QSize(36, 36));
        QCOMPARE(img.devicePixelRatio(), 2.0);
        auto dotAt = [&](qreal deg) {
            const qreal a = qDegreesToRadians(deg);
            const QColor c = at(img, {9 + 5.5 * std::cos(a), 9 + 5.5 * std::sin(a)});
            // Alpha is dropped because the dots are opaque; this compares colour only.
            return QColor(c.rgb()); // opaque there
        };
        QVERIFY(near(dotAt(-90), top));
        QVERIFY(near(dotAt(150), lowerLeft));
        QVERIFY(near(dotAt(30), lowerRight));
        // The centre is fully transparent, while the ring at 5.4 points left of the centre is
        // nearly opaque.
        QCOMPARE(at(img, {9, 9}).alpha(), 0);
        QVERIFY(at(img, {3.6, 9}).alpha() > 200); // the ring
        QCOMPARE(statusPicture(status, night(), 1).size(), QSize(18, 18));
    }

    void cleatMark_data()
    {
        QTest::addColumn<bool>("mono");
        QTest::newRow("mono") << true;
        QTest::newRow("colour") << false;
    }

    // The dots are checked at 14.4 points (0.36 × 40) from the centre and the glow at 19.2 points
    // (0.48 × 40); the mono mark draws every dot in the text colour and has no glow.
    void cleatMark()
    {
        QFETCH(bool, mono);
        const Palette& pal = night();
        const QImage img = render({40, 40}, 2, [&](QPainter& p) { paintCleatMark(p, {0, 0, 40, 40}, mono, pal); });
        const std::array<std::pair<qreal, QColor>, 3> dots = {{{-90, pal.working}, {150, pal.blocked}, {30, pal.done}}};
        for (const auto& [deg, colour] : dots) {
            const qreal a = qDegreesToRadians(deg);
            const QPointF dir(std::cos(a), std::sin(a));
            QVERIFY(near(at(img, QPointF(20, 20) + dir * 14.4), mono ? pal.text : colour));
            // Just beyond the dot, off the ring: glow only in colour.
            const QColor outside = at(img, QPointF(20, 20) + dir * 19.2);
            // Just outside the dot, the pixel is the plain background exactly when the mark is
            // mono.
            QCOMPARE(near(outside, pal.bg, 1), mono);
        }
        QVERIFY(near(at(img, {20 - 14.4, 20}), pal.text, 20)); // the ring, left
    }

    // The logo's backing is always dark: its ring must stay visible on light themes.
    void logoOnLightPalette()
    {
        const Palette& light = *Palette::byId("cleat-light");
        const QImage img = render({40, 40}, 2, [&](QPainter& p) { paintLogoMark(p, {0, 0, 40, 40}, light); }, light.bg);
        // The ring is sampled at 0.36 × 0.78 × 40 ≈ 11.2 points left of the centre, and on the
        // light palette it must still be bright.
        const QColor ring = at(img, {20 - 0.36 * 0.78 * 40, 20});
        QVERIFY2(ring.lightness() > 160, qPrintable(ring.name()));
        QVERIFY(at(img, {20, 34}).lightness() < 30); // the dark backing
    }

    // The primary capsule is filled with the text colour: full when idle, at 0.8 when pressed, and
    // at 0.4 whenever disabled, pressed or not.
    void disabledPrimaryPill()
    {
        const Palette& pal = night();
        PillButtonStyle primary{true};
        const QSizeF size = primary.sizeFor("Continue");
        QCOMPARE(size.height(), 30.0);
        auto draw = [&](bool pressed, bool enabled) {
            return render(size, 2, [&](QPainter& p) { primary.paint(p, QRectF(QPointF(), size), "Continue", pal, pressed, enabled); });
        };
        // y = 15 is the middle of the 30-point height.
        const QPointF probe(8, 15); // inside the capsule, left of the label
        QVERIFY(near(at(draw(false, true), probe), pal.text));
        QVERIFY(near(at(draw(true, true), probe), blend(pal.bg, pal.text, 0.8)));
        QVERIFY(near(at(draw(false, false), probe), blend(pal.bg, pal.text, 0.4)));
        QVERIFY(near(at(draw(true, false), probe), blend(pal.bg, pal.text, 0.4)));
    }

    // Pressing a disabled button must not set it down, emit any signal or change its drawn opacity
    // from 0.4; once enabled, the same press shows 0.8 and the release clicks once.
    void pressingADisabledButtonChangesNothing()
    {
        PillPushButton button("Continue", true);
        button.setEnabled(false);
        button.show();
        QSignalSpy clicked(&button, &QAbstractButton::clicked);
        QSignalSpy pressed(&button, &QAbstractButton::pressed);
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(button.isDown(), false);
        QCOMPARE(button.drawnOpacity(), 0.4);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(pressed.count(), 0);
        QCOMPARE(clicked.count(), 0);

        button.setEnabled(true);
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(button.drawnOpacity(), 0.8);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(clicked.count(), 1);
    }

    void kbdText()
    {
        const Palette& pal = night();
        const QSizeF size = kbdSize("Alt");
        // Keys are 17 points high with a minimum width of 18, which a single "I" gets exactly.
        QCOMPARE(size.height(), 17.0);
        QVERIFY(size.width() >= 18);
        QCOMPARE(kbdSize("I").width(), 18.0);
        const QImage img = render(size, 2, [&](QPainter& p) { paintKbd(p, QRectF(QPointF(), size), "Alt", pal); });
        // The text colour must appear inside the key, inset 5 points on each side and 3 at the top
        // and bottom.
        QVERIFY(count(img, QRectF(QPointF(5, 3), size - QSizeF(10, 6)), pal.text2, 30) > 15);
    }

    void symbols_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* n : {"tray", "mic", "camera", "ellipsis", "gearshape", "doc.text", "antenna.radiowaves.left.and.right",
                              "chart.bar", "arrow.down", "arrow.down.circle.fill", "chevron.right", "plus", "xmark", "stop.fill",
                              "arrow.up.right.square", "arrow.triangle.branch", "laptopcomputer", "server.rack", "waveform",
                              "arrow.up", "checkmark.circle.fill", "exclamationmark.triangle.fill", "lock.fill", "network"})
            QTest::newRow(n) << QString(n);
    }

    // Each name must be listed, load as valid SVG and render at 16 points and dpr 2 into a 32 × 32
    // pixmap where every nearly opaque pixel is the tint; at least 11 such pixels rule out a blank
    // image.
    void symbols()
    {
        QFETCH(QString, name);
        QVERIFY(symbolNames().contains(name));
        QVERIFY(QSvgRenderer(symbolResource(name)).isValid());
        const QColor tint(220, 40, 60);
        const QPixmap pm = symbol(name, tint, 16).pixmap(QSize(16, 16), 2.0);
        QCOMPARE(pm.size(), QSize(32, 32));
        const QImage img = pm.toImage();
        int inked = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.alpha() > 250) {
                    ++inked;
                    QVERIFY(near(c, tint, 2));
                }
            }
        QVERIFY(inked > 10);
    }

    void unknownSymbolIsNull()
    {
        QVERIFY(symbol("no.such.symbol", Qt::red, 12).isNull());
    }

    void fontSizesArePixels()
    {
        // The size is set in pixels, not points, and the family is the one chosen in initTestCase.
        QCOMPARE(uiFont(13).pixelSize(), 13);
        QCOMPARE(uiFont(13).family(), QString("DejaVu Sans"));
        // QFontInfo reads back the resolved font, so the Medium weight must not change the pixel
        // size.
        QCOMPARE(QFontInfo(uiFont(13, QFont::Medium)).pixelSize(), 13);
    }

    // One shared clock drives every working dot, and only while one is visible.
    void pulseClock()
    {
        // The clock runs while at least one working dot is visible, and it uses a single timer for
        // all of them.
        FakeClock clock;
        ScopedClock scoped(&clock);
        PulseClock& pulse = PulseClock::shared();
        QWidget window;
        // A blocked dot never pulses, so showing it starts nothing.
        auto* blocked = new StatusDot("blocked", 9, &window);
        window.show();
        QVERIFY(!pulse.isRunning());
        QCOMPARE(clock.pendingTimers(), 0);

        auto* a = new StatusDot("working", 9, &window);
        auto* b = new StatusDot("working", 9, &window);
        a->show();
        b->show();
        QVERIFY(pulse.isRunning());
        QCOMPARE(clock.pendingTimers(), 1);
        QSignalSpy ticks(&pulse, &PulseClock::tick);
        // 0.2 s gives 4 ticks, however many dots are listening.
        clock.advance(0.2);
        QCOMPARE(ticks.count(), 4);

        // Hiding one working dot leaves the other running; changing the other's status away from
        // working stops the clock.
        a->hide();
        QVERIFY(pulse.isRunning());
        b->setStatus("done");
        QVERIFY(!pulse.isRunning());
        QCOMPARE(clock.pendingTimers(), 0);

        b->setStatus("working");
        QVERIFY(pulse.isRunning());
        // Hiding the window stops the clock and showing it again restarts it, without any dot
        // changing.
        window.hide();
        QVERIFY(!pulse.isRunning());
        window.show();
        QVERIFY(pulse.isRunning());
        // Deleting the last working dot stops the clock and leaves no subscribers.
        delete b;
        QVERIFY(!pulse.isRunning());
        QCOMPARE(pulse.subscribers(), 0);
        Q_UNUSED(blocked);
    }

    // The sheet for each palette is 1280 pixels wide and taller than 800 pixels.
    void sheet()
    {
        for (const Palette& pal : {night(), *Palette::byId("cleat-light")}) {
            const QImage img = renderMarksSheet(pal);
            QCOMPARE(img.width(), 1280);
            QVERIFY(img.height() > 800);
            // When the variable is set, the sheet is saved as marks-<palette id>.png in that
            // folder, and the save must succeed.
            const QString dir = qEnvironmentVariable("HALYARD_SHEET_DIR");
            if (!dir.isEmpty())
                QVERIFY(img.save(dir + "/marks-" + pal.id + ".png"));
        }
    }
};

QTEST_MAIN(TestMarks)
#include "test_marks.moc"
