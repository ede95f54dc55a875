// Xvfb, our notification server on a private bus, the real cleat and the
// real halyard: Ctrl+, opens the settings window, a theme tile re-themes the
// open bar at once, the toolbar picker moves the bar to the other edge, and
// with notifications switched off the next question raises none.
// Real time, bounded waits.

#include "E2eSupport.h"
#include "PrivateBus.h"
#include "TestNotificationServer.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard::test;

class TestE2eSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_xvfb, m_compositor, m_cleat, m_halyard;
    QProcessEnvironment m_env;
    TestNotificationServer m_server;
    QString m_err;

    QString traces()
    {
        m_err += QString::fromUtf8(m_halyard.readAllStandardError());
        return m_err;
    }
    QRect windowRect(const QString& title) { return halyard::test::windowRect(title, m_env); }

    // The last traced centre of a settings control; (-1,-1) before any.
    QPoint control(const QString& name)
    {
        static const QRegularExpression re("settings control \"([^\"]+)\" at (-?\\d+),(-?\\d+)");
        QPoint at(-1, -1);
        for (auto it = re.globalMatch(traces()); it.hasNext();) {
            const auto m = it.next();
            if (m.captured(1) == name)
                at = QPoint(m.captured(2).toInt(), m.captured(3).toInt());
        }
        return at;
    }

    void click(const QPoint& at)
    {
        run("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y())}, m_env);
        QTest::qWait(150);
        run("xdotool", {"click", "1"}, m_env);
    }

    // Scrolls the settings form until the control lies inside the window.
    QPoint reveal(const QString& name)
    {
        const QRect window = windowRect("Halyard Settings");
        for (int i = 0; i < 40; ++i) {
            const QPoint at = control(name);
            if (window.adjusted(0, 40, 0, -30).contains(at))
                return at;
            run("xdotool", {"mousemove", QString::number(window.center().x()), QString::number(window.center().y())}, m_env);
            run("xdotool", {"click", "5"}, m_env);
            QTest::qWait(120);
        }
        return {-1, -1};
    }

    // The mean lightness of what is drawn inside the bar's window (its
    // transparent margins show the root window's grey).
    int barLightness()
    {
        const QString shot = m_dir.filePath("shot.png");
        run("import", {"-window", "root", shot}, m_env);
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
        QFile conf(m_dir.filePath("config/halyard/halyard.conf"));
        return conf.open(QIODevice::ReadOnly) ? conf.readAll() : QByteArray();
    }

    // The connector has the item in its current snapshot.
    bool hasItem(const QString& id)
    {
        QFile tokenFile(m_env.value("CLEAT_HOME") + "/local.token");
        QFile settings(m_env.value("CLEAT_HOME") + "/settings.json");
        if (!tokenFile.open(QIODevice::ReadOnly) || !settings.open(QIODevice::ReadOnly))
            return false;
        const int port =
            QJsonDocument::fromJson(settings.readAll()).object().value("local_addr").toString().section(':', 1).toInt();
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        std::string data;
        client.Get("/api/events", {{"X-Cleat", tokenFile.readAll().trimmed().toStdString()}},
                   [&](const char* bytes, size_t n) {
                       data.append(bytes, n);
                       return data.find("\n\n", data.find("event: view")) == std::string::npos;
                   });
        return QString::fromStdString(data).contains(QString("\"id\":\"%1\"").arg(id));
    }

    QList<QJsonObject> notified(const QString& summary) const { return m_server.calls(summary); }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QVERIFY(m_server.start());
        int display = 0;
        m_env = xEnvironment(display);
        m_env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        QVERIFY(startXvfb(m_xvfb, xvfb, display));
        m_env.insert("DISPLAY", QString(":%1").arg(display));
        QVERIFY(startCompositor(m_compositor, m_env));
        QVERIFY(startConnector(m_cleat, m_env, m_dir.path(), {"--scenario", QStringLiteral(SETTINGS_SCENARIO)}));
        m_env.insert("HALYARD_TRACE", "1");
        m_halyard.setProcessEnvironment(m_env);
        m_halyard.start(QStringLiteral(HALYARD_BIN), {});
        QVERIFY(m_halyard.waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Halyard bar").isEmpty(), qPrintable(traces()), 20000);
    }

    void cleanupTestCase()
    {
        stop(m_halyard);
        stop(m_cleat);
        m_server.stop();
        stop(m_compositor);
        stop(m_xvfb);
    }

    void ctrlCommaOpensSettings()
    {
        // The first question is notified: notifications are on.
        QTRY_COMPARE_WITH_TIMEOUT(notified("otter asks").size(), 1, 20000);

        // A Halyard window with the keyboard: the Inbox, from the bar's ring.
        const QRect bar = windowRect("Halyard bar");
        const qsizetype mark = traces().size();
        run("xdotool", {"mousemove", QString::number(bar.right()), QString::number(bar.center().y())}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(traces().indexOf("halyard: bar expanded column", mark) >= 0, 5000);
        QTest::qWait(500);
        const auto m = QRegularExpression("bar expanded column (\\d+),(\\d+),(\\d+),(\\d+)")
                           .match(traces().mid(traces().lastIndexOf("bar expanded column")));
        QVERIFY2(m.hasMatch(), qPrintable(traces()));
        click({bar.left() + m.captured(1).toInt() + m.captured(3).toInt() / 2, bar.top() + m.captured(2).toInt() - 13 - 19});
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Inbox").isEmpty(), qPrintable(traces().right(1500)), 5000);
        QTest::qWait(300);

        run("xdotool", {"key", "ctrl+comma"}, m_env);
        QTRY_VERIFY2_WITH_TIMEOUT(!windowRect("Halyard Settings").isEmpty(), qPrintable(traces().right(1500)), 8000);
        QCOMPARE(windowRect("Halyard Settings").size(), QSize(500, 720));
        run("import", {"-window", "root", "/tmp/halyard_e2e_settings.png"}, m_env);
        // Off the bar, so the bar can be seen and collapses.
        run("xdotool", {"mousemove", "800", "500"}, m_env);
        QTRY_VERIFY_WITH_TIMEOUT(control("Cleat Light") != QPoint(-1, -1), 5000);
    }

    void themeTileRethemesTheBar()
    {
        QTest::qWait(1500); // the bar has collapsed
        const int before = barLightness();
        QVERIFY(before >= 0);
        click(reveal("Cleat Light"));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY2_WITH_TIMEOUT(barLightness() > before + 60,
                                  qPrintable(QString("bar %1 -> %2").arg(before).arg(barLightness())), 3000);
        QVERIFY2(clock.elapsed() < 3000, "the bar took too long to follow");
        QVERIFY(prefsText().contains("theme=cleat-light"));
    }

    void toolbarPickerMovesTheBar()
    {
        QVERIFY(windowRect("Halyard bar").left() > 800);
        const QPoint picker = reveal("Bar");
        QVERIFY2(picker.x() > 0, qPrintable(traces().right(2000)));
        click(picker);
        QTest::qWait(400);
        run("xdotool", {"key", "Down"}, m_env);
        run("xdotool", {"key", "Return"}, m_env);
        QTRY_VERIFY2_WITH_TIMEOUT(windowRect("Halyard bar").left() < 100, qPrintable(traces().right(1500)), 5000);
    }

    void notificationsOffStopsTheNext()
    {
        const QPoint box = reveal("Notify when an agent asks or finishes");
        QVERIFY(box.x() > 0);
        click(box);
        QTRY_VERIFY_WITH_TIMEOUT(prefsText().contains("notify=false"), 3000);
        // The second question comes 50 s into the scenario.
        QTRY_VERIFY_WITH_TIMEOUT(hasItem("q2"), 60000);
        QTest::qWait(2000); // halyard has had that snapshot too
        QVERIFY2(notified("heron asks").isEmpty(), prefsText().constData());
        QCOMPARE(notified("otter asks").size(), 1);
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestE2eSettings)
#include "test_e2e_settings.moc"
