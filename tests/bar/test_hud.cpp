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
        m_scope.reset();
        m_clock.reset();
    }

    void lines()
    {
        QCOMPARE(hudLine(std::nullopt, std::nullopt), std::nullopt);
        QCOMPARE(hudLine(std::nullopt, QString("Sent to otter.")), (HudLine{"checkmark", false, "Sent to otter."}));
        QCOMPARE(hudLine(QString("No answer."), QString("Sent to otter.")), (HudLine{"xmark", true, "No answer."}));
    }

    void fallbackFrame()
    {
        QCOMPARE(hudFallbackFrame(QRectF(0, 30, 1920, 1050)), QRectF(1920 - 360 - 70, 1080 - 80 - 46, 360, 46));
        QCOMPARE(hudFallbackFrame(std::nullopt).left(), -30.0);
    }

    void noticeOutlastsAConfirmationThenHides()
    {
        AppModel model;
        HudController hud(model);
        hud.visibleFrame = [] { return std::optional<QRectF>(QRectF(0, 0, 1920, 1080)); };
        QVERIFY(hud.panel()->windowFlags() & Qt::WindowTransparentForInput);
        QVERIFY(hud.panel()->isNonActivating());

        model.showNotice("No answer from the connector.");
        model.showConfirmation("Sent to otter.", 2.5);
        QTRY_VERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.panel()->frame(), QRect(1490, 954, 360, 46));
        m_clock->advance(2.6); // the confirmation expired under the notice
        QVERIFY(hud.panel()->isVisible());
        m_clock->advance(2.5);
        QTRY_VERIFY(!hud.panel()->isVisible());
        QVERIFY(!QApplication::focusWidget());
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
        QCOMPARE(f.size(), QSizeF(360, 46));
        QCOMPARE(f.center().y(), 540.0);
        QVERIFY(f.right() <= 1920 && f.right() > 1500);
    }
};

QTEST_MAIN(TestHud)
#include "test_hud.moc"
