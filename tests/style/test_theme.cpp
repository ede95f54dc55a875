/*
 * Tests how themes are resolved and applied. They check the built-in palette table, status colours
 * and segment contrast. They check how ThemeStore turns a stored choice and a desktop preference
 * into a palette and an identity. They check that registered windows and Themed trees follow
 * changes live, and how ColorSchemeLinux reads the desktop's preference from portal values,
 * GTK_THEME or a fake portal on a private dbus-daemon. initTestCase sends settings and config into
 * a temporary directory before anything reads them, and init clears the stored theme before each
 * test. QtTest runs these slots in declaration order, which keeps portalOnPrivateBus last.
 */
#include "platform/ColorScheme.h"
#include "platform/linux/ColorSchemeLinux.h"
#include "style/Palette.h"
#include "style/ThemeStore.h"
#include "style/Themed.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

using namespace halyard;
using Pref = ColorScheme::Preference;

// Stands in for the desktop's settings portal on a private bus. Like the
// real one, it answers Read with the value wrapped in two variants.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // The color-scheme number that Read reports. The default of 1 maps to Pref::Dark in
    // portalValues, which is why portalOnPrivateBus first expects cleat-black.
    uint value = 1;
public slots:
    // Q_SCRIPTABLE is what lets registerObject with ExportScriptableSlots publish this slot on the
    // bus.
    Q_SCRIPTABLE QDBusVariant Read(const QString& ns, const QString& key)
    {
        // Any other namespace or key gets 0. The outer QDBusVariant is the reply's variant, and
        // the inner one carries the value.
        if (ns != "org.freedesktop.appearance" || key != "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(0u)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

class TestTheme : public QObject {
    Q_OBJECT

private:
    // Holds the settings files and config home for the whole run. It lives as long as the test
    // object, so the paths set in initTestCase stay valid.
    QTemporaryDir m_config;

    // An invalid QVariant stands for "nothing stored" and removes the key, so a ThemeStore built
    // afterwards falls back to its default. Any valid value is stored as a string.
    void store(const QVariant& theme)
    {
        if (theme.isValid())
            Prefs::shared().setTheme(theme.toString());
        else
            Prefs::shared().remove(Prefs::Theme);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        QCoreApplication::setOrganizationName("halyard-tests");
        QCoreApplication::setApplicationName("theme");
        // Both formats' user paths point at the temporary directory, so Prefs writes there
        // whichever format it uses.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_config.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // No desktop bus in tests: the desktop's own scheme must not reach the host.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Keeps runtime files under the temporary directory as well.
        qputenv("XDG_RUNTIME_DIR", m_config.path().toUtf8());
    }

    // Runs before every test function, so each one starts with no stored theme.
    void init() { store(QVariant()); }

    void palettesAreExactAndOrdered()
    {
        // Palette::all() must yield exactly these ids in this order, so adding or reordering a
        // palette means updating this list.
        const QStringList ids = {"cleat-black", "cleat-light", "tokyo-night", "catppuccin", "catppuccin-latte", "gruvbox",
                                 "nord", "rose-pine", "everforest", "kanagawa", "matte-black"};
        QStringList got;
        for (const Palette& p : Palette::all())
            got << p.id;
        QCOMPARE(got, ids);

        const Palette* rose = Palette::byId("rose-pine");
        QVERIFY(rose);
        QCOMPARE(rose->name, QString("Rosé Pine"));
        QCOMPARE(rose->done, QColor(0x3E, 0x8F, 0xB0));
        const Palette* latte = Palette::byId("catppuccin-latte");
        QVERIFY(latte && !latte->isDark);
        QCOMPARE(latte->raised.name(), QString("#e6e9ef"));
        const Palette& night = *Palette::byId("cleat-black");
        QCOMPARE(night.name, QString("Cleat Night"));
        QCOMPARE(night.bg.name(), QString("#0a0e1c"));
        QCOMPARE(night.working.name(), QString("#4f8dfd"));
        QCOMPARE(Palette::byId("matte-black")->danger.name(), QString("#d35f5f"));
        QCOMPARE(Palette::byId("cleat-light")->text3.name(), QString("#7d8296"));
        // Lookup by id is case sensitive: "Nord" finds nothing.
        QVERIFY(!Palette::byId("Nord"));
        // Every background must be opaque, because the contrast test's blend ignores the alpha of
        // the colour underneath.
        for (const Palette& p : Palette::all())
            QCOMPARE(p.bg.alpha(), 255);
    }

    void statusColors_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("expected");
        const Palette& p = *Palette::byId("nord");
        // Any status other than exactly working, blocked or done falls back to text3 at 70% alpha.
        // The idle, empty and "Working" rows show this fallback and that case matters.
        QColor faded = p.text3;
        faded.setAlphaF(0.7f);
        QTest::newRow("working") << "working" << p.working;
        QTest::newRow("blocked") << "blocked" << p.blocked;
        QTest::newRow("done") << "done" << p.done;
        QTest::newRow("idle") << "idle" << faded;
        QTest::newRow("empty") << "" << faded;
        QTest::newRow("case matters") << "Working" << faded;
    }

    void statusColors()
    {
        QFETCH(QString, status);
        QFETCH(QColor, expected);
        const QColor c = statusColor(*Palette::byId("nord"), status);
        // rgb() reports the colour as opaque, so alpha is compared on its own line.
        QCOMPARE(c.rgb(), expected.rgb());
        QCOMPARE(c.alpha(), expected.alpha());
    }

    void chosenSegmentKeepsItsLabelReadable()
    {
        // The chosen segment sits on the groove over the window; its label is
        // the palette's text colour. At least 3:1 in every theme (the dimmest
        // dark theme's own text reaches about 4:1 there).
        const auto over = [](QColor top, QColor under) {
            // Source-over blend onto an opaque colour. For example, white at alpha 0.25 over black
            // gives 0.25 grey.
            const qreal a = top.alphaF();
            return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                                    top.blueF() * a + under.blueF() * (1 - a));
        };
        const auto luminance = [](QColor c) {
            // Converts sRGB channels to linear light; the weights on the next line give relative
            // luminance.
            const auto lin = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
        };
        for (const Palette& p : Palette::all()) {
            // Composites in on-screen order: the track over the window background, then the chosen
            // segment over that.
            const QColor chosen = over(p.segmentChosen(), over(p.segmentTrack(), p.bg));
            const qreal a = luminance(chosen), b = luminance(p.text);
            // Contrast ratio (lighter + 0.05) / (darker + 0.05). White on black gives 1.05 / 0.05
            // = 21.
            const qreal ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
            // On failure the message names the palette id and its ratio.
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1: %2").arg(p.id).arg(ratio)));
        }
    }

    // Expected choice is what was stored, or cleat-black when nothing is. The palette falls back
    // to cleat-black for unknown ids. The identity is the choice plus -d or -l by the palette's
    // darkness: "solar-flare-2099" keeps its name but gets cleat-black and "solar-flare-2099-d".
    // "system" with no preference resolves as light.
    void resolution_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("desktop");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("identity");
        // The preference travels as a plain int column and is turned back into a Pref when the
        // FakeColorScheme is built.
        const int dark = int(Pref::Dark), light = int(Pref::Light), none = int(Pref::None);
        QTest::newRow("absent, light desktop") << QVariant() << light << "cleat-black" << "cleat-black" << "cleat-black-d";
        QTest::newRow("known id") << QVariant("gruvbox") << light << "gruvbox" << "gruvbox" << "gruvbox-d";
        QTest::newRow("light theme") << QVariant("catppuccin-latte") << dark << "catppuccin-latte" << "catppuccin-latte" << "catppuccin-latte-l";
        QTest::newRow("unknown id") << QVariant("solar-flare-2099") << light << "solar-flare-2099" << "cleat-black" << "solar-flare-2099-d";
        QTest::newRow("system, dark") << QVariant("system") << dark << "system" << "cleat-black" << "system-d";
        QTest::newRow("system, light") << QVariant("system") << light << "system" << "cleat-light" << "system-l";
        QTest::newRow("system, no preference") << QVariant("system") << none << "system" << "cleat-light" << "system-l";
    }

    void resolution()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, desktop);
        QFETCH(QString, choice);
        QFETCH(QString, palette);
        QFETCH(QString, identity);
        store(stored);
        FakeColorScheme scheme{Pref(desktop)};
        ThemeStore themes(&scheme);
        QCOMPARE(themes.choice(), choice);
        QCOMPARE(themes.palette().id, palette);
        QCOMPARE(themes.themeIdentity(), identity);
    }

    void settingTheChoiceStoresIt()
    {
        FakeColorScheme scheme(Pref::Dark);
        ThemeStore themes(&scheme);
        QSignalSpy changed(&themes, &ThemeStore::changed);
        themes.setChoice("nord");
        // Reads the file at Prefs::filePath directly, proving the choice reached disk under the
        // key "theme".
        QCOMPARE(QSettings(Prefs::filePath(), QSettings::IniFormat).value("theme").toString(), QString("nord"));
        QCOMPARE(themes.palette().id, QString("nord"));
        QCOMPARE(changed.count(), 1);
        // Setting the same choice again must not emit changed.
        themes.setChoice("nord");
        QCOMPARE(changed.count(), 1);
    }

    // The desktop turns light while the choice is "system": every registered
    // window and every Themed tree follows at once.
    void systemSwitchesLive()
    {
        store("system");
        FakeColorScheme scheme(Pref::Dark);
        ThemeStore themes(&scheme);

        auto window = std::make_unique<QWidget>();
        themes.registerWindow(window.get());
        int builds = 0;
        // The builder counts its calls, so the test can tell when Themed rebuilds its content. The
        // host is a child of the registered window.
        auto* host = new Themed([&] { ++builds; return new QLabel("content"); }, themes, window.get());
        QPointer<QWidget> first = host->content();
        QCOMPARE(window->palette().color(QPalette::Window), Palette::byId("cleat-black")->bg);
        QCOMPARE(host->palette().color(QPalette::WindowText), Palette::byId("cleat-black")->text);
        QCOMPARE(builds, 1);

        QSignalSpy changed(&themes, &ThemeStore::changed);
        // With the choice "system", a new desktop preference must emit changed exactly once,
        // repaint the window and rebuild the Themed content.
        scheme.setPreference(Pref::Light);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(themes.palette().id, QString("cleat-light"));
        QCOMPARE(window->palette().color(QPalette::Window), Palette::byId("cleat-light")->bg);
        QCOMPARE(window->palette().color(QPalette::Text), Palette::byId("cleat-light")->text);
        QCOMPARE(host->identity(), QString("system-l"));
        QCOMPARE(builds, 2);
        QVERIFY(host->content() != first);
        // The old content is deleted through deferred deletion, so posted deletes are flushed
        // before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
    }

    // A fixed theme does not care what the desktop prefers: nothing rebuilds.
    void fixedThemeIgnoresDesktop()
    {
        // With a fixed theme, a new desktop preference emits nothing and the builder runs only for
        // the first build.
        store("kanagawa");
        FakeColorScheme scheme(Pref::Dark);
        ThemeStore themes(&scheme);
        int builds = 0;
        Themed host([&] { ++builds; return new QWidget; }, themes);
        QSignalSpy changed(&themes, &ThemeStore::changed);
        scheme.setPreference(Pref::Light);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(builds, 1);
    }

    // The theme picker lives inside the tree it replaces.
    void rebuildFromInsideTheTree()
    {
        FakeColorScheme scheme(Pref::Dark);
        ThemeStore themes(&scheme);
        Themed host([&] {
            auto* button = new QPushButton("Light");
            QObject::connect(button, &QPushButton::clicked, &themes, [&] { themes.setChoice("cleat-light"); });
            return button;
        }, themes);
        host.show();
        auto* button = qobject_cast<QPushButton*>(host.content());
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(host.identity(), QString("cleat-light-l"));
        QVERIFY(host.content() != button);
        QVERIFY(host.content()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(host.findChildren<QPushButton*>().size(), 1);
    }

    void windowsLeaveWhenDestroyed()
    {
        FakeColorScheme scheme;
        ThemeStore themes(&scheme);
        auto* w = new QWidget;
        themes.registerWindow(w);
        // Registering the same window twice counts once, and deleting the window removes it from
        // the count.
        themes.registerWindow(w);
        QCOMPARE(themes.registeredWindows(), 1);
        delete w;
        QCOMPARE(themes.registeredWindows(), 0);
        themes.setChoice("nord"); // must not touch the dead window
    }

    void portalValues_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("no preference") << 0u << int(Pref::None);
        QTest::newRow("dark") << 1u << int(Pref::Dark);
        QTest::newRow("light") << 2u << int(Pref::Light);
        // Values the mapping does not know are treated as no preference.
        QTest::newRow("future value") << 7u << int(Pref::None);
    }

    void portalValues()
    {
        QFETCH(uint, value);
        QFETCH(int, expected);
        QCOMPARE(int(ColorSchemeLinux::fromPortalValue(value)), expected);
    }

    // Without a session bus the GTK theme decides, and nothing blocks.
    void withoutBus_data()
    {
        QTest::addColumn<QString>("gtkTheme");
        QTest::addColumn<bool>("dark");
        // A ":dark" variant and "Dark" in the theme name both count as dark, and an unset
        // GTK_THEME counts as light.
        QTest::newRow("dark variant") << "Adwaita:dark" << true;
        QTest::newRow("dark theme name") << "Arc-Dark" << true;
        QTest::newRow("light theme") << "Adwaita" << false;
        QTest::newRow("nothing set") << "" << false;
    }

    void withoutBus()
    {
        QFETCH(QString, gtkTheme);
        QFETCH(bool, dark);
        // Config home points at an empty directory, so only GTK_THEME varies between rows.
        QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        if (gtkTheme.isEmpty())
            qunsetenv("GTK_THEME");
        else
            qputenv("GTK_THEME", gtkTheme.toUtf8());
        ColorSchemeLinux scheme;
        QCOMPARE(scheme.prefersDark(), dark);
        store("system");
        ThemeStore themes(&scheme);
        QCOMPARE(themes.palette().id, QString(dark ? "cleat-black" : "cleat-light"));
        // Restores the environment that later tests expect.
        qunsetenv("GTK_THEME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }

    // Runs last: the process keeps the session bus it first connects to.
    void portalOnPrivateBus()
    {
        const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed");
        QProcess bus;
        bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
        QVERIFY(bus.waitForStarted());
        // Tears the bus down on every exit, including a failed QVERIFY that returns early.
        auto stop = qScopeGuard([&] {
            QDBusConnection::disconnectFromBus("portal");
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            bus.terminate();
            bus.waitForFinished(10000);
        });
        QVERIFY(bus.waitForReadyRead(10000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

        FakePortal portal;
        {
            // A separately named connection plays the portal service. ColorSchemeLinux reaches the
            // bus through DBUS_SESSION_BUS_ADDRESS, set just above.
            QDBusConnection side = QDBusConnection::connectToBus(address, "portal");
            QVERIFY(side.isConnected());
            QVERIFY(side.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportScriptableSlots));
            QVERIFY(side.registerService("org.freedesktop.portal.Desktop"));

            ColorSchemeLinux scheme;
            store("system");
            ThemeStore themes(&scheme);
            // Polls, since the preference may arrive after construction. The FakePortal default of
            // 1 means dark, which gives cleat-black.
            QTRY_COMPARE(themes.palette().id, QString("cleat-black"));

            QSignalSpy changed(&themes, &ThemeStore::changed);
            // A SettingChanged signal carrying 2, which means light, wrapped in a variant as the
            // portal sends it.
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                             "org.freedesktop.portal.Settings", "SettingChanged");
            signal << QString("org.freedesktop.appearance") << QString("color-scheme")
                   << QVariant::fromValue(QDBusVariant(2u));
            QVERIFY(side.send(signal));
            QTRY_COMPARE(themes.palette().id, QString("cleat-light"));
            // The live change must emit changed exactly once.
            QCOMPARE(changed.count(), 1);
        }
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
