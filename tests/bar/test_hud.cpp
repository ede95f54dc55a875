/*
 * Tests the HUD pill that reports notices and confirmations: the helpers hudLine and
 * hudFallbackFrame, the timing of HudController's panel, and how HudView enters, changes and
 * leaves beside a BarController. Each test gets a fresh FakeClock through a ScopedClock, so
 * expiries and animations move only when the test calls advance. The temporary directory holds one
 * settings file per bar edge.
 */
#include "app/KeyPanel.h"
#include "bar/BarController.h"
#include "bar/HudController.h"
#include "bar/HudView.h"
#include "model/AppModel.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

class TestHud : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<ScopedClock> m_scope;

private slots:
    void init()
    {
        m_clock = std::make_unique<FakeClock>();
        m_scope = std::make_unique<ScopedClock>(m_clock.get());
    }
    void cleanup()
    {
        // The ScopedClock was built from the clock's raw pointer, so it is released before the
        // clock it points to.
        m_scope.reset();
        m_clock.reset();
    }

    void lines()
    {
        // With no notice and no confirmation there is no line. A confirmation alone shows a
        // checkmark with the error flag off. A notice next to a confirmation wins: its own text,
        // an xmark and the flag on.
        QCOMPARE(hudLine(std::nullopt, std::nullopt), std::nullopt);
        QCOMPARE(hudLine(std::nullopt, QString("Sent to otter.")), (HudLine{"checkmark", false, "Sent to otter."}));
        QCOMPARE(hudLine(QString("No answer."), QString("Sent to otter.")), (HudLine{"xmark", true, "No answer."}));
    }

    void fallbackFrame()
    {
        // Worked numbers: the visible frame 0,30 1920×1050 ends at y 1080. The 360×46 pill sits 70
        // in from its right edge (x 1490) and 80 above its bottom (y 954), which is the frame the
        // controller test expects below.
        QCOMPARE(hudFallbackFrame(QRectF(0, 30, 1920, 1050)), QRectF(1920 - 360 - 70, 1080 - 80 - 46, 360, 46));
        // With no visible frame, the expected left is -30, past the screen's left edge.
        QCOMPARE(hudFallbackFrame(std::nullopt).left(), -30.0);
    }

    void noticeOutlastsAConfirmationThenHides()
    {
        AppModel model;
        HudController hud(model);
        hud.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        // The panel passes input through and never activates, which is why no widget has focus at
        // the end.
        QVERIFY(hud.panel()->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(hud.panel()->isNonActivating());

        model.showNotice("No answer from the connector.");
        model.showConfirmation("Sent to otter.", 2.5);
        QTRY_VERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.panel()->frame(), QRect(1490, 954, 360, 46));
        m_clock->advance(2.6); // the confirmation expired under the notice
        QVERIFY(hud.panel()->isVisible());
        // At 5.1 s the notice has run out too, so the panel begins its leave rather than hiding at
        // once.
        m_clock->advance(2.5);
        QTRY_VERIFY(hud.isLeaving()); // the pill slides and fades out, then the panel goes
        QVERIFY(hud.panel()->isVisible());
        m_clock->advance(kHudLeave);
        QVERIFY(!hud.panel()->isVisible());
        QVERIFY(!QApplication::focusWidget());
    }

    void pillSlidesInFromTheBarAndSitsBesideIt_data()
    {
        QTest::addColumn<QString>("edge");
        QTest::newRow("left edge") << "left";
        QTest::newRow("right edge") << "right";
    }
    void pillSlidesInFromTheBarAndSitsBesideIt()
    {
        QFETCH(QString, edge);
        AppModel model;
        BarEnvironment env;
        env.settings = std::make_shared<QSettings>(m_dir.filePath("bar-" + edge + ".ini"), QSettings::IniFormat);
        env.settings->setValue("toolbarEdge", edge);
        env.pointer = [] { return QPoint(-1000, -1000); };
        env.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        env.screenFrame = env.visibleFrame;
        BarController bar(&model, env);
        bar.show();
        bool nearLeft = edge == "left";
        // The view calls this lambda to learn which side the bar is on, so the slide direction
        // follows the data row.
        HudView view(model, [&] { return nearLeft; });
        view.resize(int(kHudWidth), int(kHudHeight));
        QCOMPARE(view.presence(), 0.0);

        model.showConfirmation("Sent to otter.", 10);
        m_clock->advance(kHudEnter / 2);
        const QRectF moving = view.pillRect();
        QVERIFY(view.presence() > 0 && view.presence() < 1);
        m_clock->advance(kHudEnter);
        QCOMPARE(view.presence(), 1.0);
        const QRectF rest = view.pillRect();
        // It came from the bar's side and rests against it.
        QVERIFY(nearLeft ? moving.left() < rest.left() : moving.left() > rest.left());
        QVERIFY(nearLeft ? rest.left() < 1 : rest.right() > kHudWidth - 1);
        // In the panel beside the bar, that side is the bar's: the pill is
        // within a few points of it.
        HudController hud(model);
        hud.setBar(&bar);
        const QRectF panel = hud.frame();
        const QRectF barFrame = bar.barFrame();
        // The gap is measured in screen space. For a left bar it is the pill's screen left minus
        // the bar's right; for a right bar it is the bar's left minus the pill's screen right. It
        // must lie from 0 up to 40.
        const qreal gap = nearLeft ? panel.left() + rest.left() - barFrame.right()
                                   : barFrame.left() - (panel.left() + rest.right());
        QVERIFY2(gap >= 0 && gap < 40, qPrintable(QString::number(gap)));

        // A new text takes over without a jump in width.
        const qreal before = rest.width();
        model.showConfirmation("Cleared the item and three more from the list.", 10);
        // A third of the way through the change, the width lies between the old width and 400
        // more, so the pill grows rather than jumping.
        m_clock->advance(kHudChange / 3);
        QVERIFY(view.pillRect().width() > before && view.pillRect().width() < before + 400);
        m_clock->advance(kHudChange);

        model.clearConfirmation();
        m_clock->advance(kHudLeave / 2);
        QVERIFY(view.presence() > 0 && view.presence() < 1);
        m_clock->advance(kHudLeave);
        QCOMPARE(view.presence(), 0.0);
    }

    void offEdgeSitsAtTheRightEdgesMiddle()
    {
        AppModel model;
        BarEnvironment env;
        env.settings = std::make_shared<QSettings>(m_dir.filePath("bar.ini"), QSettings::IniFormat);
        env.settings->setValue("toolbarEdge", "off");
        env.pointer = [] { return QPoint(-1000, -1000); };
        env.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        env.screenFrame = env.visibleFrame;
        BarController bar(&model, env);
        HudController hud(model);
        hud.setBar(&bar);
        const QRectF f = hud.frame();
        // The size stays 360×46. A centre y of 540 is the middle of the 1080-point frame, and the
        // right edge falls between 1500 and 1920.
        QCOMPARE(f.size(), QSizeF(360, 46));
        QCOMPARE(f.center().y(), 540.0);
        QVERIFY(f.right() <= 1920 && f.right() > 1500);
    }
};

QTEST_MAIN(TestHud)
#include "test_hud.moc"
