/*
 * Checks the pure tooltip functions. controlTip maps a control id and TipInputs to a title, an
 * optional detail and key caps; tipOrigin places the card; tipPanelFrame wraps the card in its
 * panel. Each row compares a whole TipContent, so a change to any wording, detail or key list
 * fails here. Each id that has a tip must also be listed by controlIds.
 */
#include "bar/TooltipContent.h"

#include <QtTest>

using namespace halyard;

// Registers TipContent so that QTest data columns can hold it.
Q_DECLARE_METATYPE(halyard::TipContent)

class TestTooltipContent : public QObject {
    Q_OBJECT
private slots:
    void controlTips_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<TipInputs>("inputs");
        QTest::addColumn<TipContent>("tip");
        // In busy there are three inbox items, an update on offer and both hot keys switched off.
        // In taken, the talk and inbox key combinations are held by another program.
        const TipInputs defaults;
        TipInputs busy;
        busy.inboxCount = 3;
        busy.updateVersion = "2.4.0";
        busy.optionSpace = false;
        busy.doubleOption = false;
        TipInputs taken;
        taken.takenKeys = {"Alt+Space", "Ctrl+Alt+I"};

        QTest::newRow("inbox, empty") << "inbox" << defaults
                                      << TipContent{"Inbox", std::nullopt, {"Ctrl", "Alt", "I"}};
        QTest::newRow("inbox, three waiting") << "inbox" << busy
                                              << TipContent{"Inbox", QString("3 waiting for you"), {"Ctrl", "Alt", "I"}};
        QTest::newRow("update") << "update" << busy
                                << TipContent{"Update to Halyard 2.4.0", QString("Installs and relaunches"), {}};
        QTest::newRow("talk with its hot key") << "talk" << defaults
                                               << TipContent{"Talk to Halyard", std::nullopt, {"Alt", "Space"}};
        QTest::newRow("talk, hot key off") << "talk" << busy << TipContent{"Talk to Halyard", std::nullopt, {}};
        // A taken combination replaces the key caps with a detail naming it.
        QTest::newRow("talk, Alt+Space taken")
            << "talk" << taken << TipContent{"Talk to Halyard", QString("Alt+Space is taken by another program"), {}};
        QTest::newRow("inbox, Ctrl+Alt+I taken")
            << "inbox" << taken << TipContent{"Inbox", QString("Ctrl+Alt+I is taken by another program"), {}};
        QTest::newRow("say with the double tap")
            << "say" << defaults << TipContent{"Say what you need", QString("Double-tap Alt"), {"Alt Alt"}};
        QTest::newRow("say, double tap off") << "say" << busy << TipContent{"Say what you need", std::nullopt, {}};
        QTest::newRow("shot") << "shot" << defaults
                              << TipContent{"Point at it", QString("Drag over part of your screen"), {}};
        QTest::newRow("more") << "more" << defaults << TipContent{"More", QString("Quit, move the bar…"), {}};
        QTest::newRow("settings") << "settings" << defaults << TipContent{"Settings", std::nullopt, {}};
        QTest::newRow("notes") << "notes" << defaults
                               << TipContent{"Notes", QString("What Halyard remembers about your work"), {}};
        QTest::newRow("remote") << "remote" << defaults
                                << TipContent{"Take Halyard with you", QString("Your phone and other machines"), {}};
        QTest::newRow("usage") << "usage" << defaults << TipContent{"Usage", QString("Codex limits"), {}};
    }

    void controlTips()
    {
        QFETCH(QString, id);
        QFETCH(TipInputs, inputs);
        QFETCH(TipContent, tip);
        QCOMPARE(controlTip(id, inputs), std::optional(tip));
        QVERIFY(controlIds().contains(id));
    }

    void unknownControlHasNoTip()
    {
        // An unknown id gives no tip, rather than an empty one.
        QCOMPARE(controlTip("nope", {}), std::nullopt);
    }

    void placement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<bool>("fromLeft");
        QTest::addColumn<QPointF>("origin");
        // Visible frame 0,30 1000×770; card 120×30.
        QTest::newRow("right-edge bar: card 8 left of the control")
            << QRectF(951, 300, 38, 20) << false << QPointF(951 - 8 - 120, 295);
        // Worked numbers: y is the anchor's centre minus half the card, 310 - 15 = 295. On a right
        // bar x is 951 - 8 - 120 = 823; on a left bar it is 11 + 38 + 8 = 57.
        QTest::newRow("left-edge bar: card 8 right of the control")
            << QRectF(11, 300, 38, 20) << true << QPointF(49 + 8, 295);
        // Near the top, the centred y is 35 - 15 = 20, which is above the frame top of 30, so it
        // is held at 30 + 6 = 36.
        QTest::newRow("near the top: 6 inside") << QRectF(951, 30, 38, 10) << false << QPointF(823, 36);
        // Near the bottom, the centred y of 795 - 15 = 780 would run past 800 - 6, so y becomes
        // 800 - 6 - 30 = 764.
        QTest::newRow("near the bottom: 6 inside") << QRectF(951, 790, 38, 10) << false << QPointF(823, 800 - 36);
        // On the left side, 998 + 8 + 120 would pass 1000, so the card goes 6 inside the right
        // edge, at 1000 - 6 - 120 = 874.
        QTest::newRow("no room on the bar's side: 6 inside")
            << QRectF(960, 300, 38, 20) << true << QPointF(1000 - 126, 295);
    }

    void placement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(bool, fromLeft);
        QFETCH(QPointF, origin);
        QCOMPARE(tipOrigin(anchor, QSizeF(120, 30), fromLeft, QRectF(0, 30, 1000, 770)), origin);
    }

    void panelLeavesRoomAroundTheCard()
    {
        // The panel starts 28 up and 28 left of the card's origin and adds 56 to each dimension.
        // The width 120.2 is rounded up to 121 first.
        QCOMPARE(tipPanelFrame(QPointF(100, 200), QSizeF(120.2, 30)), QRectF(72, 172, 121 + 56, 30 + 56));
    }
};

QTEST_GUILESS_MAIN(TestTooltipContent)
#include "test_tooltip_content.moc"
