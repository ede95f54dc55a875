// The region picker over a still made here, driven by synthetic mouse and
// key events.

#include "platform/linux/RegionPicker.h"

#include <QSignalSpy>
#include <QtTest>

using namespace halyard;
using namespace halyard::platform;

namespace {

// Each pixel's colour says where it is.
QImage still(QSize points, qreal ratio)
{
    // The image is points times ratio in pixels. Red is x mod 256 and green is y mod 256, and blue
    // adds (x/256)*16 + y/256. For example, pixel (300, 20) gets (44, 20, 16), so any two pixels
    // of these test sizes differ in colour.
    QImage img(points * ratio, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256));
    // With the ratio set, deviceIndependentSize gives the size in points again.
    img.setDevicePixelRatio(ratio);
    return img;
}

} // namespace

class TestRegionPicker : public QObject {
    Q_OBJECT

private slots:
    void selectionRect_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("drag");
        // Corners are normalised whichever way the drag runs. Rows that are tiny, or thin in one
        // dimension like 290 by 1, are expected to count as no drag.
        QTest::newRow("down and right") << QPoint(10, 20) << QPoint(110, 70) << QRect(10, 20, 100, 50) << true;
        QTest::newRow("up and left") << QPoint(110, 70) << QPoint(10, 20) << QRect(10, 20, 100, 50) << true;
        QTest::newRow("a click") << QPoint(10, 20) << QPoint(10, 20) << QRect(10, 20, 0, 0) << false;
        QTest::newRow("a wobble") << QPoint(10, 20) << QPoint(12, 23) << QRect(10, 20, 2, 3) << false;
        QTest::newRow("a thin line") << QPoint(10, 20) << QPoint(300, 21) << QRect(10, 20, 290, 1) << false;
    }
    void selectionRect()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, to);
        QFETCH(QRect, rect);
        QFETCH(bool, drag);
        QCOMPARE(platform::selectionRect(from, to), rect);
        QCOMPARE(isDrag(rect), drag);
    }

    void aDragPicksThatPartOfTheStill_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("one pixel a point") << 1.0;
        QTest::newRow("two pixels a point") << 2.0;
    }
    void aDragPicksThatPartOfTheStill()
    {
        QFETCH(qreal, ratio);
        const QImage s = still(QSize(400, 300), ratio);
        RegionPicker picker(s, QRect(0, 0, 400, 300));
        picker.show();
        QSignalSpy done(&picker, &RegionPicker::finished);
        QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(50, 40));
        QTest::mouseMove(&picker, QPoint(150, 90));
        // While the drag is under way, the selection follows the pointer in points.
        QCOMPARE(picker.selection(), QRect(50, 40, 100, 50));
        QTest::mouseMove(&picker, QPoint(250, 140));
        QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(250, 140));
        QCOMPARE(done.size(), 1);
        const QImage picture = done.first().first().value<QImage>();
        // The drag covers 200 by 100 points, so the picture is 200 by 100 pixels at ratio 1 and
        // 400 by 200 at ratio 2. Its first and last pixels must match the still at the scaled
        // corners, with the last pixel one pixel inside the scaled end.
        QCOMPARE(picture.size(), QSize(200, 100) * ratio);
        QCOMPARE(picture.pixel(0, 0), s.pixel(int(50 * ratio), int(40 * ratio)));
        QCOMPARE(picture.pixel(picture.width() - 1, picture.height() - 1),
                 s.pixel(int(250 * ratio) - 1, int(140 * ratio) - 1));
        // The picker hides itself once it has emitted finished.
        QVERIFY(!picker.isVisible());
    }

    void cancelled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("escape mid-drag") << "escape mid-drag";
        QTest::newRow("a click without a drag") << "click";
        QTest::newRow("the right button") << "right";
    }
    void cancelled()
    {
        QFETCH(QString, how);
        RegionPicker picker(still(QSize(200, 100), 1), QRect(0, 0, 200, 100));
        picker.show();
        QSignalSpy done(&picker, &RegionPicker::finished);
        // Every way of cancelling must emit finished exactly once, with a null image.
        if (how == "escape") {
            QTest::keyClick(&picker, Qt::Key_Escape);
        } else if (how == "escape mid-drag") {
            QTest::mousePress(&picker, Qt::LeftButton, {}, QPoint(10, 10));
            QTest::mouseMove(&picker, QPoint(90, 60));
            QTest::keyClick(&picker, Qt::Key_Escape);
            // The release after Escape must not emit a second finished.
            QTest::mouseRelease(&picker, Qt::LeftButton, {}, QPoint(90, 60));
        } else if (how == "click") {
            // A click is not a drag, so it counts as a cancel.
            QTest::mouseClick(&picker, Qt::LeftButton, {}, QPoint(30, 30));
        } else {
            QTest::mouseClick(&picker, Qt::RightButton, {}, QPoint(30, 30));
        }
        QCOMPARE(done.size(), 1);
        QVERIFY(done.first().first().value<QImage>().isNull());
        QVERIFY(!picker.isVisible());
    }

    void stillOfTheScreens()
    {
        QRect area;
        // The still covers every screen, and area receives their combined rect. Its size in points
        // must equal the image's device-independent size.
        const QImage s = grabAllScreens(&area);
        QVERIFY(!s.isNull());
        QVERIFY(!area.isEmpty());
        QCOMPARE(s.deviceIndependentSize().toSize(), area.size());
    }
};

// QTEST_MAIN builds the application and runs the slots in order.
QTEST_MAIN(TestRegionPicker)
#include "test_region_picker.moc"
