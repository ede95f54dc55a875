// Xvfb, our notification server on a private bus, the real cleat and the
// real halyard: Ctrl+, opens the settings window, a theme tile re-themes the
// open bar at once, the toolbar picker moves the bar to the other edge, and
// with notifications switched off the next question raises none.
// Real time, bounded waits.

#include "E2eFixture.h"
#include "PrivateBus.h"
#include "RealTimeTry.h"

#include <httplib.h>

#include <QImage>
#include <QtTest>

using namespace halyard::test;

class TestE2eSettings : public QObject {
    Q_OBJECT

    E2eFixture m_e2e;

    QString traces() { return m_e2e.traces(); }
    QRect windowRect(const QString& title) { return m_e2e.windowRect(title); }
    QPoint control(const QString& name) { return m_e2e.tracedControl(QStringLiteral("settings"), name); }
    void xdo(const QStringList& args) { m_e2e.xdo(args); }

    // Scrolls the settings form until the control lies inside the window.
    QPoint reveal(const QString& name)
    {
        const QRect window = windowRect("Halyard Settings");
        m_e2e.pointer(window.center().x(), window.center().y());
        for (int i = 0; i < 40; ++i) {
            const QPoint at = control(name);
            if (window.adjusted(0, 40, 0, -30).contains(at))
                return at;
            const qsizetype mark = traces().size();
            xdo({"click", "5"});
            // Each scroll step traces the controls again once it has moved them.
            m_e2e.waitForTrace("halyard: settings control", mark, 2000);
        }
        return {-1, -1};
    }

    // The mean lightness of what is drawn inside the bar's window (its
    // transparent margins show the root window's grey).
    int barLightness()
    {
        const QString shot = m_e2e.path("shot.png");
        m_e2e.screenshot(shot);
        const QImage image(shot);
        const QRect bar = windowRect("Halyard bar") & image.rect();
        const QColor root = image.pixelColor(0, image.height() - 1);
        qint64 sum = 0, n = 0;
        for (int y = bar.top(); y <= bar.bottom(); ++y)
            for (int x = bar.left(); x <= bar.right(); ++x)
                if (const QColor c = image.pixelColor(x, y); c != root) {
                    sum += c.lightness();
                    ++n;
                }
        return n ? int(sum / n) : -1;
    }

    QByteArray prefsText()
    {
        QFile conf(m_e2e.path("config/halyard/halyard.conf"));
        return conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray();
    }

    // The connector has the item in its current snapshot.
    bool hasItem(const QString& id)
    {
        httplib::Client client("127.0.0.1", m_e2e.connectorPort());
        client.set_read_timeout(5, 0);
        std::string data;
        client.Get("/api/events", {{"X-Cleat", m_e2e.token()}}, [&](const char* bytes, size_t n) {
            data.append(bytes, n);
            return data.find("\n\n", data.find("event: view")) == std::string::npos;
        });
        return QString::fromStdString(data).contains(QString("\"id\":\"%1\"").arg(id));
    }

    QList<QJsonObject> notified(const QString& summary) { return m_e2e.notifications().calls(summary); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_e2e.startDisplay(), m_e2e.error());
        QVERIFY2(m_e2e.useSessionBus(), m_e2e.error());
        QVERIFY2(m_e2e.startNotificationServer(), m_e2e.error());
        QVERIFY2(m_e2e.startConnector({"--scenario", QStringLiteral(SETTINGS_SCENARIO)}), m_e2e.error());
        QVERIFY2(m_e2e.startHalyard(), m_e2e.error());
    }

    void cleanupTestCase() { m_e2e.stop(); }

    void ctrlCommaOpensSettings()
    {
        // The first question is notified: notifications are on.
        QTRY_COMPARE_WITH_TIMEOUT(notified("otter asks").size(), 1, 20000);

        // A Halyard window with the keyboard.
        QVERIFY2(m_e2e.openInboxFromTheRing(), m_e2e.error());

        xdo({"key", "ctrl+comma"});
        QVERIFY2(m_e2e.waitForWindow("Halyard Settings", 8000), m_e2e.error());
        QCOMPARE(windowRect("Halyard Settings").size(), QSize(500, 720));
        m_e2e.screenshot(QDir::temp().filePath("halyard_e2e_settings.png"));
        // Off the bar, so the bar can be seen and collapses.
        const qsizetype mark = traces().size();
        m_e2e.pointer(800, 500);
        QVERIFY2(m_e2e.waitForTrace("halyard: bar collapsed column", mark, 5000), "the bar stayed expanded with the pointer away");
        QTRY_VERIFY2_WITH_TIMEOUT(control("Cleat Light") != QPoint(-1, -1), "no theme tile was traced", 5000);
    }

    void themeTileRethemesTheBar()
    {
        const int before = barLightness();
        QVERIFY(before >= 0);
        m_e2e.click(reveal("Cleat Light"));
        // How fast it follows is for the benchmarks; here, that it does while open.
        QTRY_VERIFY2_WITH_TIMEOUT(barLightness() > before + 60,
                                  qPrintable(QString("bar %1 -> %2").arg(before).arg(barLightness())), 15000);
        QVERIFY(prefsText().contains("theme=cleat-light"));
    }

    void toolbarPickerMovesTheBar()
    {
        QVERIFY(windowRect("Halyard bar").left() > 800);
        const QPoint picker = reveal("Bar");
        QVERIFY2(picker.x() > 0, qPrintable(traces().right(2000)));
        // The press opens the list before the keys that follow it arrive:
        // the display hands halyard its input in order.
        m_e2e.click(picker);
        xdo({"key", "Down"});
        xdo({"key", "Return"});
        QTRY_VERIFY2_WITH_TIMEOUT(windowRect("Halyard bar").left() < 100, qPrintable(traces().right(1500)), 5000);
    }

    void notificationsOffStopsTheNext()
    {
        const QPoint box = reveal("Notify when an agent asks or finishes");
        QVERIFY(box.x() > 0);
        m_e2e.click(box);
        QTRY_VERIFY_WITH_TIMEOUT(prefsText().contains("notify=false"), 3000);
        // The second question comes 50 s into the scenario.
        QTRY_VERIFY_WITH_TIMEOUT(hasItem("q2"), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(traces().contains("halyard: notifications are off: q2 not notified"),
                                  "halyard never had the second question", 10000);
        QVERIFY2(notified("heron asks").isEmpty(), prefsText().constData());
        QCOMPARE(notified("otter asks").size(), 1);
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestE2eSettings)
#include "test_e2e_settings.moc"
