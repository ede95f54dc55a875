/*
 * Drives a TooltipController on a FakeClock to fix its timing and placement. The first tip waits
 * about 0.4 s, a tip shown soon after a hide appears at once, a leave hides after a short pause
 * and then fades, and the card sits beside its control. showTalk and showSay feed two fixed
 * contents anchored on two stacked right-edge controls. shown reads the controller's state rather
 * than the panel, because the panel lingers while it fades.
 */
#include "bar/Tooltip.h"
#include "bar/TooltipView.h"

#include <QWidget>
#include <QtTest>

using namespace halyard;

namespace {
// The two anchors' centres are at y 410 and 441, so a move between them is a 31-point glide.
const TipContent kTalk{"Talk to Halyard", std::nullopt, {"Alt", "Space"}};
const TipContent kSay{"Say what you need", QString("Double-tap Alt"), {"Alt Alt"}};
const QRectF kTalkFrame(1871, 400, 38, 20);
const QRectF kSayFrame(1871, 431, 38, 20);
} // namespace

class TestTooltip : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped;
    std::unique_ptr<TooltipController> tips;

    bool shown() const { return tips->state()->shown(); }
    void showTalk() { tips->show("talk", kTalk, false, [] { return kTalkFrame; }); }
    void showSay() { tips->show("say", kSay, false, [] { return kSayFrame; }); }

private slots:
    void init()
    {
        clock = std::make_unique<FakeClock>();
        scoped = std::make_unique<ScopedClock>(clock.get());
        tips = std::make_unique<TooltipController>();
        // Every point maps to the same visible frame, 0,30 1920×1050.
        tips->setScreenSource([](QPointF) { return std::optional(QRectF(0, 30, 1920, 1050)); });
    }

    void cleanup()
    {
        // Teardown runs in reverse order of creation, so nothing outlives the clock it uses.
        tips.reset();
        scoped.reset();
        clock.reset();
    }

    void firstTipWaits()
    {
        showTalk();
        // 0.39 s is too early and 0.41 s is not, so the first delay lies between them.
        clock->advance(0.39);
        QVERIFY(!shown());
        QVERIFY(!tips->isPanelVisible());
        clock->advance(0.02);
        QVERIFY(shown());
        QVERIFY(tips->isPanelVisible());
        QCOMPARE(tips->tip(), kTalk);
    }

    void leavingBeforeTheDelayShowsNothing()
    {
        showTalk();
        clock->advance(0.2);
        tips->leave("talk");
        clock->advance(1);
        QVERIFY(!shown());
        QVERIFY(!tips->isPanelVisible());
    }

    void warmAfterHide_data()
    {
        QTest::addColumn<double>("afterHide");
        QTest::addColumn<bool>("immediate");
        // A new tip shown within 0.45 s of a hide appears at once. At 0.6 s it waits the normal
        // delay again, and in every row it is shown 0.4 s later.
        QTest::newRow("0.3 s") << 0.3 << true;
        QTest::newRow("0.45 s") << 0.45 << true;
        QTest::newRow("0.6 s") << 0.6 << false;
    }

    void warmAfterHide()
    {
        QFETCH(double, afterHide);
        QFETCH(bool, immediate);
        showTalk();
        clock->advance(0.4);
        tips->hide();
        QVERIFY(!shown());
        clock->advance(afterHide);
        QVERIFY(!tips->isPanelVisible()); // ordered out 0.16 s after the hide
        showSay();
        QCOMPARE(shown(), immediate);
        clock->advance(0.4);
        QVERIFY(shown());
    }

    void leaveHidesAfterAShortPause()
    {
        showTalk();
        clock->advance(0.4);
        // A leave for an id that is not the current tip is ignored.
        tips->leave("say"); // not the current one
        tips->leave("talk");
        // The hide comes between 0.07 and 0.09 s after the leave. The panel stays up while it
        // fades and is gone by 0.26 s.
        clock->advance(0.07);
        QVERIFY(shown());
        clock->advance(0.02);
        QVERIFY(!shown());
        QVERIFY(tips->isPanelVisible()); // still fading
        clock->advance(0.17);
        QVERIFY(!tips->isPanelVisible());
    }

    void movingToTheNextControlGlides()
    {
        showTalk();
        clock->advance(0.4);
        // The poll reports the leave and the new control in one tick.
        tips->leave("talk");
        showSay();
        QVERIFY(shown());
        QCOMPARE(tips->tip(), kSay);
        // When the leave and the show come in the same tick, the card's vertical centre moves
        // straight to the new control's centre, 441.
        const double cardCentre = tips->panelFrame().top() + tooltip::kMargin + TooltipCard::size(kSay).height() / 2;
        QCOMPARE(cardCentre, kSayFrame.center().y());
        clock->advance(1);
        QVERIFY(shown());
        QCOMPARE(tips->current(), std::optional<QString>("say"));
    }

    void aCardComingBackIsNotOrderedOut()
    {
        showTalk();
        clock->advance(0.4);
        // The tip is shown again 0.1 s after the hide, inside the 0.16 s order-out, and the panel
        // must still be up afterwards.
        tips->hide();
        clock->advance(0.1);
        showSay();
        clock->advance(0.3);
        QVERIFY(shown());
        QVERIFY(tips->isPanelVisible());
    }

    void cardSitsBesideTheControl()
    {
        showTalk();
        clock->advance(0.4);
        const QSizeF card = TooltipCard::size(kTalk);
        const QRectF cardRect(tips->panelFrame().topLeft() + QPointF(tooltip::kMargin, tooltip::kMargin), card);
        // The card's right edge is 8 points left of the control, and their centres are level.
        QCOMPARE(cardRect.right(), kTalkFrame.left() - 8);
        QCOMPARE(cardRect.center().y(), kTalkFrame.center().y());

        tips->hide();
        tips->show("top", kTalk, true, [] { return QRectF(11, 31, 38, 5); });
        const QRectF nearTop(tips->panelFrame().topLeft() + QPointF(tooltip::kMargin, tooltip::kMargin), card);
        // A 5-point anchor at y 31 leaves no room above it, so the card is held 6 inside the frame
        // top, at 36. Its x is the anchor's right edge, 49, plus 8, which gives 57.
        QCOMPARE(nearTop.top(), 30.0 + 6);
        QCOMPARE(nearTop.left(), 49.0 + 8);
    }

    void cardGrowsWithItsContent()
    {
        const QSizeF plain = TooltipCard::size({"Settings", std::nullopt, {}});
        const QSizeF detail = TooltipCard::size({"Settings", QString("Your phone"), {}});
        const QSizeF keys = TooltipCard::size({"Settings", std::nullopt, {"Alt", "Space"}});
        QVERIFY(detail.height() > plain.height());
        // Key caps widen the card by more than 18 points. The view's size hint is the card width
        // rounded up.
        QVERIFY(keys.width() > plain.width() + 18);
        TooltipView view(kSay);
        QCOMPARE(view.sizeHint().width(), int(std::ceil(TooltipCard::size(kSay).width())));
    }
};

QTEST_MAIN(TestTooltip)
#include "test_tooltip.moc"
