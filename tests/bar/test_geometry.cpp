/*
 * Table-driven checks of the bar's geometry functions: the bar's height and frame, the agents list
 * and side panels beside it, how overlapping panels step aside, dragging and the stored position,
 * flipping edges on release, the automatic position from a watched slim window, and the pointer
 * tests for inside and for control hits. Every case uses the same 1920 × 1080 screen whose visible
 * frame starts 30 down, and each call is given the frames it needs as arguments. Apart from
 * WatchedApp, which reads a temporary settings file, the tests need no fixture, window or event
 * loop.
 */
#include "bar/BarGeometry.h"
#include "bar/WatchedApp.h"
#include "base/Prefs.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;
using namespace halyard::bar;

// These types must be registered as metatypes before QTest::addColumn and QFETCH can carry them in
// a data table.
Q_DECLARE_METATYPE(halyard::bar::Edge)
Q_DECLARE_METATYPE(halyard::bar::Alignment)
Q_DECLARE_METATYPE(std::optional<halyard::bar::Edge>)
Q_DECLARE_METATYPE(std::optional<QRectF>)

namespace {
// A 1920 × 1080 screen with a 30-point panel on top.
const QRectF kScreen(0, 0, 1920, 1080);
const QRectF kVf(0, 30, 1920, 1050);

// The centre's fraction of the visible height: a centre at y 555 gives (555 − 30) / 1050 = 0.5.
double fromTop(const QRectF& frame, const QRectF& vf = kVf)
{
    return (frame.center().y() - vf.top()) / vf.height();
}
} // namespace

class TestGeometry : public QObject {
    Q_OBJECT
private slots:
    void barHeightFollowsGlyphs_data()
    {
        QTest::addColumn<int>("glyphs");
        QTest::addColumn<double>("visibleHeight");
        QTest::addColumn<double>("height");
        // Zero glyphs are sized like one row, 405.5; thirty give 869.5, which is 464 more across
        // the 29 extra glyphs.
        QTest::newRow("none counts as one row") << 0 << 1050.0 << 405.5;
        QTest::newRow("one") << 1 << 1050.0 << 405.5;
        QTest::newRow("thirty, room enough") << 30 << 1050.0 << 869.5;
        // With only 800 of visible height, thirty glyphs stop at 90 % of it, 720.
        QTest::newRow("thirty, capped to 90 %") << 30 << 800.0 << 720.0;
    }

    void barHeightFollowsGlyphs()
    {
        QFETCH(int, glyphs);
        QFETCH(double, visibleHeight);
        QFETCH(double, height);
        QCOMPARE(cappedBarHeight(glyphs, QRectF(0, 0, 1000, visibleHeight)), height);
    }

    void barSitsAtItsPosition_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("centreFromTop"); // fraction of the visible height
        QTest::newRow("default, right edge") << Edge::Right << 0.31 << 0.31;
        QTest::newRow("left edge") << Edge::Left << 0.74 << 0.74;
        // Off places the bar exactly like the right edge, so the right-edge checks below also
        // cover it.
        QTest::newRow("off places like right") << Edge::Off << 0.5 << 0.5;
    }

    void barSitsAtItsPosition()
    {
        QFETCH(Edge, edge);
        QFETCH(double, position);
        QFETCH(double, centreFromTop);
        const QRectF f = barFrame(kVf, edge, position, 405.5);
        QCOMPARE(fromTop(f), centreFromTop);
        QCOMPARE(f.width(), 60.0);
        QCOMPARE(f.height(), 405.5);
        if (edge == Edge::Left)
            QCOMPARE(f.left(), kVf.left());
        else
            QCOMPARE(f.right(), kVf.right());
    }

    void barStaysInsideTheVisibleFrame()
    {
        // Position 0 and 1 would put the centre on the frame's edges; the bar is pushed back so
        // that it stays whole inside the visible frame.
        QCOMPARE(barFrame(kVf, Edge::Right, 0.0, 500).top(), kVf.top());
        QCOMPARE(barFrame(kVf, Edge::Right, 1.0, 500).bottom(), kVf.bottom());
    }

    void agentsPanel_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("height");
        // 40 points of content still give a 90-tall list; 5000 are capped at 80 % of 1050, which
        // is 840, whether the bar sits high or low.
        QTest::newRow("short list is 90 tall") << Edge::Right << 0.31 << 40.0 << 90.0;
        QTest::newRow("fits") << Edge::Left << 0.5 << 300.0 << 300.0;
        QTest::newRow("long list capped at 80 %") << Edge::Right << 0.05 << 5000.0 << 840.0;
        QTest::newRow("long list near the bottom") << Edge::Left << 0.95 << 5000.0 << 840.0;
    }

    void agentsPanel()
    {
        QFETCH(Edge, edge);
        QFETCH(double, position);
        QFETCH(double, content);
        QFETCH(double, height);
        const QRectF bar = barFrame(kVf, edge, position, 405.5);
        const QRectF f = agentsPanelFrame(kVf, bar, edge, content);
        QCOMPARE(f.height(), height);
        QCOMPARE(f.width(), 400.0);
        if (edge == Edge::Left)
            QCOMPARE(f.left(), bar.right() + 6);
        else
            QCOMPARE(f.right(), bar.left() - 6);
        // An 8-point margin is kept from the top and bottom of the visible frame.
        QVERIFY(f.top() >= kVf.top() + 8);
        QVERIFY(f.bottom() <= kVf.bottom() - 8);
        // Centred on the bar whenever the margins allow it.
        if (f.top() > kVf.top() + 8 && f.bottom() < kVf.bottom() - 8)
            QCOMPARE(f.center().y(), bar.center().y());
    }

    void agentsPanelKeepsItsTopWhileHovered_data()
    {
        QTest::addColumn<double>("keepTop");
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("top");
        // The kept top of 300 holds as the content shrinks to 120.
        QTest::newRow("a folded machine shortens it below") << 300.0 << 120.0 << 300.0;
        // A top of 700 with 600 of content would end at 1300, so the list moves up until it ends 8
        // above the bottom: 1072 − 600 = 472.
        QTest::newRow("a grown list still stays inside") << 700.0 << 600.0 << kVf.bottom() - 8 - 600;
        // A kept top above the frame is pulled down to the margin, 38.
        QTest::newRow("never above the visible frame") << -50.0 << 100.0 << kVf.top() + 8;
    }

    void agentsPanelKeepsItsTopWhileHovered()
    {
        QFETCH(double, keepTop);
        QFETCH(double, content);
        QFETCH(double, top);
        const QRectF bar = barFrame(kVf, Edge::Right, 0.5, 405.5);
        const QRectF f = agentsPanelFrame(kVf, bar, Edge::Right, content, keepTop);
        QCOMPARE(f.top(), top);
        QCOMPARE(f.height(), content);
        QCOMPARE(f.right(), bar.left() - 6);
    }

    void sidePanels_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<Alignment>("alignment");
        QTest::addColumn<QRectF>("expected");
        const QRectF bar = barFrame(kVf, Edge::Right, 0.5, 405.5); // y 352.25 ... 757.75
        // On the right a side panel ends 6 points left of the bar, so its left is bar.left() −
        // 306; Top aligns it with the bar's top, Bottom with its bottom.
        QTest::newRow("right, top") << Edge::Right << Alignment::Top << QRectF(bar.left() - 306, bar.top(), 300, 200);
        QTest::newRow("right, bottom")
            << Edge::Right << Alignment::Bottom << QRectF(bar.left() - 306, bar.bottom() - 200, 300, 200);
        // On the left, x 66 is the bar's 60 plus the 6-point gap.
        QTest::newRow("left, centre") << Edge::Left << Alignment::Center
                                      << QRectF(66, bar.center().y() - 100, 300, 200);
        // Off: a 400-tall strip at the right edge, centred; panels open 6 left of it.
        QTest::newRow("off, centre") << Edge::Off << Alignment::Center
                                     << QRectF(1920 - 306, kVf.center().y() - 100, 300, 200);
        // With the edge off, Top aligns with the top of the 400-tall strip centred on the frame,
        // 200 above its centre.
        QTest::newRow("off, top") << Edge::Off << Alignment::Top << QRectF(1920 - 306, kVf.center().y() - 200, 300, 200);
    }

    void sidePanels()
    {
        QFETCH(Edge, edge);
        QFETCH(Alignment, alignment);
        QFETCH(QRectF, expected);
        // The bar is built on the right for Off, since Off places like right; sidePanelReference
        // then turns it into what the panels line up with.
        const QRectF bar = barFrame(kVf, edge == Edge::Left ? Edge::Left : Edge::Right, 0.5, 405.5);
        const QRectF reference = sidePanelReference(bar, edge, kVf);
        QCOMPARE(sidePanelFrame(reference, kVf, edge, alignment, 300, 200), expected);
    }

    void sidePanelsStayInside()
    {
        const QRectF high = barFrame(kVf, Edge::Right, 0.05, 405.5);
        // A 700-tall panel bottom-aligned to a bar near the top would start above the frame, so it
        // is held 8 below the top; aligned to the top of a bar near the bottom, it is held 8 above
        // the bottom.
        QCOMPARE(sidePanelFrame(high, kVf, Edge::Right, Alignment::Bottom, 300, 700).top(), kVf.top() + 8);
        const QRectF low = barFrame(kVf, Edge::Right, 0.95, 405.5);
        QCOMPARE(sidePanelFrame(low, kVf, Edge::Right, Alignment::Top, 300, 700).bottom(), kVf.bottom() - 8);
        // With the edge off and no visible frame there is nothing to line up with, and the
        // reference is an empty rectangle.
        QCOMPARE(sidePanelReference(high, Edge::Off, std::nullopt), QRectF());
    }

    // Panels beside a right-edge bar at x 1000: each 300 wide, so a column
    // spans x 694 ... 994, the next one out 388 ... 688.
    void panelsStepAside_data()
    {
        QTest::addColumn<QRectF>("want");
        QTest::addColumn<QList<QRectF>>("taken");
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QRectF>("expected");
        const QRectF want(694, 500, 300, 100);
        // The wanted place is x 694 to 994 and y 500 to 600.
        QTest::newRow("nothing taken") << want << QList<QRectF>{} << Edge::Right << want;
        QTest::newRow("taken elsewhere") << want << QList<QRectF>{{694, 100, 300, 100}, {100, 500, 300, 100}}
                                         << Edge::Right << want;
        // A panel ending at 494 leaves exactly the 6-point gap above 500, so nothing moves.
        QTest::newRow("exactly a gap apart") << want << QList<QRectF>{{694, 394, 300, 100}} << Edge::Right << want;
        // The nearer side is the smaller shift: ending at 550 needs 56 down, to 556, against 156
        // up, so it goes below; starting at 560 needs only 46 up, to 454 = 560 − 6 − 100.
        QTest::newRow("covered: the nearer side, below") << want << QList<QRectF>{{694, 450, 300, 100}} << Edge::Right
                                                         << QRectF(694, 556, 300, 100);
        QTest::newRow("covered: the nearer side, above") << want << QList<QRectF>{{694, 560, 300, 100}} << Edge::Right
                                                         << QRectF(694, 454, 300, 100);
        // Below 1050 plus the gap there is no room for 100 more inside the frame, so it goes
        // above: 850 − 6 − 100 = 744.
        QTest::newRow("no room below: above") << QRectF(694, 900, 300, 100) << QList<QRectF>{{694, 850, 300, 200}}
                                              << Edge::Right << QRectF(694, 744, 300, 100);
        // Moving below the first panel lands on the second, so it moves again to 616 + 6 = 622.
        QTest::newRow("clears two at once") << want << QList<QRectF>{{694, 450, 300, 100}, {694, 556, 300, 60}}
                                            << Edge::Right << QRectF(694, 622, 300, 100);
        // The taken panel covers 38 to 1072, the whole column inside the margins, so the panel
        // moves one column out: 694 − 6 − 300 = 388, at the same height.
        QTest::newRow("column full: the next one out")
            << want << QList<QRectF>{{694, 38, 300, 1034}} << Edge::Right << QRectF(388, 500, 300, 100);
        // On the left edge, out is to the right, 6 past the 400-wide taken panel: 66 + 400 + 6 =
        // 472.
        QTest::newRow("left edge: out is to the right")
            << QRectF(66, 500, 300, 100) << QList<QRectF>{{66, 38, 400, 1034}} << Edge::Left << QRectF(472, 500, 300, 100);
    }

    void panelsStepAside()
    {
        QFETCH(QRectF, want);
        QFETCH(QList<QRectF>, taken);
        QFETCH(Edge, edge);
        QFETCH(QRectF, expected);
        const QRectF got = stepAside(want, taken, kVf, edge);
        QCOMPARE(got, expected);
        // Whatever the case, the result lies inside the visible frame.
        QVERIFY(kVf.contains(got));
    }

    void dragging_data()
    {
        QTest::addColumn<double>("dy");
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("stored");
        // A 400-tall bar whose top starts at 300.
        QTest::newRow("small move") << 50.0 << 350.0 << (550.0 - 30) / 1050;
        // The top stops at 30 and the bottom at 1080, a top of 680, and the stored value follows
        // the clamped centre, 230 or 880.
        QTest::newRow("above the top stops at it") << -1000.0 << 30.0 << (230.0 - 30) / 1050;
        QTest::newRow("below the bottom stops at it") << 2000.0 << 680.0 << (880.0 - 30) / 1050;
    }

    void dragging()
    {
        QFETCH(double, dy);
        QFETCH(double, top);
        QFETCH(double, stored);
        const double t = dragTop(kVf, 300, dy, 400);
        QCOMPARE(t, top);
        QCOMPARE(storedPosition(kVf, QRectF(1860, t, 60, 400)), stored);
    }

    void storedPositionIsClamped_data()
    {
        QTest::addColumn<double>("centre");
        QTest::addColumn<double>("stored");
        // A centre at the very top would store 0 and one at the very bottom 1, but stored values
        // stay within 0.05 to 0.95; the middle, 525 / 1050, stays 0.5.
        QTest::newRow("at the very top") << 30.0 << 0.05;
        QTest::newRow("at the very bottom") << 1080.0 << 0.95;
        QTest::newRow("middle") << 555.0 << 0.5;
    }

    void storedPositionIsClamped()
    {
        QFETCH(double, centre);
        QFETCH(double, stored);
        QCOMPARE(storedPosition(kVf, QRectF(0, centre - 10, 60, 20)), stored);
    }

    void edgeFlipOnRelease_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<double>("pointerX");
        QTest::addColumn<std::optional<Edge>>("result");
        // The halfway line of the 1920-wide frame is x 960: a bar flips only when dropped on the
        // other half, and a drop on its own half gives no new edge.
        QTest::newRow("right bar dropped on the left half") << Edge::Right << 100.0 << std::optional(Edge::Left);
        QTest::newRow("right bar dropped on its own half") << Edge::Right << 1500.0 << std::optional<Edge>();
        QTest::newRow("left bar dropped on the right half") << Edge::Left << 961.0 << std::optional(Edge::Right);
        QTest::newRow("left bar dropped on its own half") << Edge::Left << 959.0 << std::optional<Edge>();
    }

    void edgeFlipOnRelease()
    {
        QFETCH(Edge, edge);
        QFETCH(double, pointerX);
        QFETCH(std::optional<Edge>, result);
        QCOMPARE(edgeAfterDrop(kVf, QPointF(pointerX, 500), edge), result);
    }

    void edgeNames()
    {
        // Only "left" and "off" pick those edges; any other name, including an empty one, falls
        // back to Right.
        QCOMPARE(edgeFromString("left"), Edge::Left);
        QCOMPARE(edgeFromString("off"), Edge::Off);
        QCOMPARE(edgeFromString("sideways"), Edge::Right);
        QCOMPARE(edgeFromString(""), Edge::Right);
        QCOMPARE(flipped(Edge::Left), Edge::Right);
        QCOMPARE(flipped(Edge::Right), Edge::Left);
    }

    void automaticPosition_data()
    {
        QTest::addColumn<std::optional<QRectF>>("window");
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<double>("position");
        // A slim window on the bar's side in the top half sends the bar down to 0.74, one in the
        // bottom half sends it up to 0.26; no window, or a window on the other half, leaves the
        // default 0.31.
        QTest::newRow("no window") << std::optional<QRectF>() << Edge::Right << 0.31;
        QTest::newRow("right, top half: bar moves down")
            << std::optional(QRectF(1850, 100, 60, 300)) << Edge::Right << 0.74;
        QTest::newRow("right, bottom half: bar moves up")
            << std::optional(QRectF(1850, 600, 60, 300)) << Edge::Right << 0.26;
        QTest::newRow("left half leaves a right bar alone")
            << std::optional(QRectF(10, 100, 60, 300)) << Edge::Right << 0.31;
        QTest::newRow("left half moves a left bar") << std::optional(QRectF(10, 100, 60, 300)) << Edge::Left << 0.74;
        QTest::newRow("right half leaves a left bar alone")
            << std::optional(QRectF(1850, 600, 60, 300)) << Edge::Left << 0.31;
    }

    void automaticPosition()
    {
        QFETCH(std::optional<QRectF>, window);
        QFETCH(Edge, edge);
        QFETCH(double, position);
        QCOMPARE(bar::automaticPosition(window, kScreen, edge), position);
        // Without a screen frame the position is always the default 0.31.
        QCOMPARE(bar::automaticPosition(window, std::nullopt, edge), 0.31);
    }

    void watchedSlimWindow()
    {
        using platform::WindowInfo;
        // The order matters: the first window that matches wins, so the one listed later "behind
        // it" is never chosen.
        const QList<WindowInfo> windows{
            {"editor", "Editor", QRectF(0, 0, 1200, 800)},
            {"dock", "Strip", QRectF(1850, 0, 400, 600)},     // wide: not the slim one
            {"other", "Strip", QRectF(1880, 100, 40, 300)},    // slim but another instance
            {"dock", "strip", QRectF(1870, 200, 50, 300)},     // the slim one (class case ignored)
            {"dock", "Strip", QRectF(1870, 700, 50, 300)},     // behind it
        };
        // With a name, the 400-wide window is skipped as not slim, "other" has the wrong name, and
        // the class matches in spite of its lower case.
        QCOMPARE(slimWindow(windows, {"Strip", "dock"}), std::optional(QRectF(1870, 200, 50, 300)));
        // With an empty name, any instance of the class counts, so the first slim "Strip" window,
        // "other", is the answer.
        QCOMPARE(slimWindow(windows, {"Strip", ""}), std::optional(QRectF(1880, 100, 40, 300)));
        QVERIFY(isRunning(windows, {"Strip", "dock"}));
        QVERIFY(!isRunning(windows, {"Missing", ""}));
        // An empty WatchedApp is never running and has no slim window.
        QVERIFY(!isRunning(windows, {}));
        QCOMPARE(slimWindow(windows, {}), std::nullopt);

        QTemporaryDir dir;
        QSettings settings(dir.filePath("h.conf"), QSettings::IniFormat);
        Prefs prefs(&settings);
        // With nothing stored the watched app is unset; once the class and name are written it
        // reads them back as they were set.
        QVERIFY(!WatchedApp::fromPrefs(prefs).isSet());
        settings.setValue("watchedAppClass", "Strip");
        settings.setValue("watchedAppName", "dock");
        QCOMPARE(WatchedApp::fromPrefs(prefs), (WatchedApp{"Strip", "dock"}));
    }

    void bridge_data()
    {
        QTest::addColumn<Edge>("edge");
        QTest::addColumn<QRectF>("bridge");
        // Bar 60 wide at 300 ... 800; agents 400 wide at 250 ... 850, 6 away.
        QTest::newRow("right edge: between the list's right and the bar's left")
            << Edge::Right << QRectF(1854, 250, 7, 600);
        // The bridge spans the 6-point gap plus one point, 7 wide, and its height matches the
        // list's, 250 to 850.
        QTest::newRow("left edge: between the bar's right and the list's left") << Edge::Left << QRectF(60, 250, 7, 600);
    }

    void bridge()
    {
        QFETCH(Edge, edge);
        QFETCH(QRectF, bridge);
        const QRectF bar(edge == Edge::Left ? 0 : 1860, 300, 60, 500);
        const QRectF agents(edge == Edge::Left ? 66 : 1454, 250, 400, 600);
        QCOMPARE(bridgeRect(bar, agents), bridge);
    }

    void inside_data()
    {
        QTest::addColumn<QPointF>("pointer");
        QTest::addColumn<bool>("agentsOpen");
        QTest::addColumn<bool>("peekOpen");
        QTest::addColumn<bool>("inside");
        QTest::newRow("on the bar") << QPointF(1890, 500) << false << false << true;
        // The bar's left edge is at 1860: x 1855, 5 points off, still counts as inside, while
        // 1852.5, 7.5 off, does not.
        QTest::newRow("6 points off the bar") << QPointF(1855, 500) << false << false << true;
        QTest::newRow("7 points off the bar") << QPointF(1852.5, 500) << false << false << false;
        // y 820 is below the bar, which ends at 800, but with the list open the gap beside the
        // list still counts.
        QTest::newRow("crossing the gap to the list") << QPointF(1857, 820) << true << false << true;
        // The list's left edge is at 1454: 8 points out at 1446 counts, 14 out at 1440 does not.
        QTest::newRow("on the list's margin") << QPointF(1446, 600) << true << false << true;
        QTest::newRow("beyond the list") << QPointF(1440, 600) << true << false << false;
        // While the list is closed its place on the screen does not count.
        QTest::newRow("the list's place while it is closed") << QPointF(1600, 600) << false << false << false;
        QTest::newRow("on the peek") << QPointF(1100, 600) << true << true << true;
        QTest::newRow("far away") << QPointF(500, 500) << true << true << false;
    }

    void inside()
    {
        QFETCH(QPointF, pointer);
        QFETCH(bool, agentsOpen);
        QFETCH(bool, peekOpen);
        QFETCH(bool, inside);
        const QRectF bar(1860, 300, 60, 500);
        const auto agents = agentsOpen ? std::optional(QRectF(1454, 250, 400, 600)) : std::nullopt;
        const auto peek = peekOpen ? std::optional(QRectF(1000, 300, 440, 500)) : std::nullopt;
        QCOMPARE(pointerInside(pointer, bar, agents, peek), inside);
    }

    void controlHit_data()
    {
        QTest::addColumn<QPointF>("pointer");
        // An empty string stands for no hit, matching value_or(QString()) in controlHit.
        QTest::addColumn<QString>("hit"); // empty: none
        // "talk" at (11, 100, 38, 20) in the bar: on screen 1871 ... 1909 × 400 ... 420.
        QTest::newRow("centre") << QPointF(1890, 410) << "talk";
        // The control's left edge is at 1871: 3 points off still hits, 4.1 points off does not.
        QTest::newRow("3 points left") << QPointF(1868, 410) << "talk";
        QTest::newRow("4 points left") << QPointF(1866.9, 410) << "";
        // Its top is at 400 and its bottom at 420: 5.5 above or 5.4 below still hit, 6 above does
        // not.
        QTest::newRow("5.5 points above") << QPointF(1890, 394.5) << "talk";
        QTest::newRow("6 points above") << QPointF(1890, 394) << "";
        QTest::newRow("5.5 points below") << QPointF(1890, 425.4) << "talk";
        // "gone" has no width; on the screen it lies at x 1871 and y 210 to 230, so this point is
        // on its edge, yet it is not hit.
        QTest::newRow("zero-width control is skipped") << QPointF(1871, 220) << "";
        // "say" lies at y 450 to 470 on the screen, and y 460 hits it.
        QTest::newRow("the next control") << QPointF(1890, 460) << "say";
    }

    void controlHit()
    {
        QFETCH(QPointF, pointer);
        QFETCH(QString, hit);
        const QRectF bar(1860, 300, 60, 500);
        const QList<QPair<QString, QRectF>> controls{{"talk", QRectF(11, 100, 38, 20)},
                                                     {"gone", QRectF(11, -90, 0, 20)},
                                                     {"say", QRectF(11, 150, 38, 20)}};
        QCOMPARE(hitControl(pointer, bar, controls).value_or(QString()), hit);
    }
};

// The geometry is checked without any window, so a GUI-less application is enough.
QTEST_GUILESS_MAIN(TestGeometry)
#include "test_geometry.moc"
