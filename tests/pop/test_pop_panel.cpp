// The pop panel closes on Escape, on a click in another of our windows and
// on a click elsewhere on the screen, and never on a click inside it.

#include "app/KeyPanel.h"
#include "pop/PopPanel.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace halyard;

class TestPopPanel : public QObject {
    Q_OBJECT
private slots:
    void closesOnEscapeAndOutsideClicks()
    {
        PopPanel pop;
        QSignalSpy open(&pop, &PopPanel::openChanged);
        const auto show = [&] {
            pop.show([] { return new QLineEdit; }, true, QRect(100, 100, 300, 200));
            QVERIFY(pop.isOpen());
            QVERIFY(pop.panel()->isVisible());
        };
        show();
        QCOMPARE(open.count(), 1);
        auto* field = pop.panel()->findChild<QLineEdit*>();
        QVERIFY(field);
        QTest::keyClick(field, Qt::Key_A);
        QVERIFY(pop.isOpen());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!pop.isOpen());
        QVERIFY(!pop.panel()->isVisible());
        QVERIFY(!pop.panel()->findChild<QLineEdit*>()); // reopening builds it anew

        show();
        QWidget bar;
        bar.resize(40, 200);
        bar.show();
        QTest::mouseClick(&bar, Qt::LeftButton);
        QVERIFY(!pop.isOpen());

        show();
        pop.clickedAt(QPoint(150, 150));
        QVERIFY(pop.isOpen());
        pop.clickedAt(QPoint(20, 20));
        QVERIFY(!pop.isOpen());
        QCOMPARE(open.last().at(0).toBool(), false);
    }
};

QTEST_MAIN(TestPopPanel)
#include "test_pop_panel.moc"
