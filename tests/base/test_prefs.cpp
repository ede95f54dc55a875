// Every user default with its key, type and default, read and written
// through one object.

#include "base/Prefs.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

// Checks Prefs against a real INI file in a temporary directory rather than in memory.
class TestPrefs : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each call opens a new QSettings on the same INI file, so a test can also read through a
    // separate reader.
    std::unique_ptr<QSettings> file() { return std::make_unique<QSettings>(m_dir.filePath("halyard.conf"), QSettings::IniFormat); }

private slots:
    // Clearing the file before every test function keeps values written by one test from hiding
    // the defaults in the next.
    void init() { file()->clear(); }

    // One row per key, giving its stored name and its fallback. An empty QVariant marks the keys
    // with no default, which the typed getters report as nullopt.
    void defaultsWhenAbsent_data()
    {
        QTest::addColumn<Prefs::Key>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        const auto row = [](Prefs::Key k, const char* name, QVariant v) { QTest::newRow(name) << k << QString(name) << v; };
        row(Prefs::DoubleOption, "doubleOption", true);
        row(Prefs::OptionSpace, "optionSpace", true);
        row(Prefs::AskedTrust, "askedTrust", false);
        row(Prefs::Notify, "notify", true);
        row(Prefs::Theme, "theme", QString("cleat-black"));
        row(Prefs::PlaySounds, "playSounds", true);
        row(Prefs::Sound, "sound", QString("classic"));
        row(Prefs::SoundVolume, "soundVolume", 0.8);
        row(Prefs::UpdateNoticed, "updateNoticed", QVariant());
        row(Prefs::CollapsedMachines, "collapsedMachines", QStringList());
        row(Prefs::ToolbarEdge, "toolbarEdge", QString("right"));
        row(Prefs::BarPosition, "barPosition", QVariant());
        row(Prefs::Mascot, "mascot", true);
        row(Prefs::ListenOnOpen, "listenOnOpen", true);
        row(Prefs::AutoUpdateCheck, "autoUpdateCheck", true);
        row(Prefs::ReduceMotion, "reduceMotion", false);
        row(Prefs::WatchedAppClass, "watchedAppClass", QString());
        row(Prefs::WatchedAppName, "watchedAppName", QString());
    }

    // The key must be named, listed in allKeys and absent from a freshly cleared file, so that its
    // fallback is what a reader gets.
    void defaultsWhenAbsent()
    {
        QFETCH(Prefs::Key, key);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QCOMPARE(Prefs::keyName(key), name);
        QCOMPARE(Prefs::fallback(key), value);
        QVERIFY(Prefs::allKeys().contains(key));
        auto settings = file();
        Prefs prefs(settings.get());
        QVERIFY(!prefs.contains(key));
    }

    void typedReadsAndWrites()
    {
        auto settings = file();
        Prefs prefs(settings.get());
        QCOMPARE(prefs.theme(), QString("cleat-black"));
        QCOMPARE(prefs.soundVolume(), 0.8);
        QCOMPARE(prefs.barPosition(), std::nullopt);
        QCOMPARE(prefs.updateNoticed(), std::nullopt);

        prefs.setBarPosition(0.4);
        // Written as b, a and read back as a, b, so the stored list comes back sorted.
        prefs.setCollapsedMachines({"b", "a"});
        prefs.setOptionSpace(false);
        prefs.setUpdateNoticed("2.0");
        // Another reader of the same file sees typed values, stored as the file keeps them.
        QSettings again(m_dir.filePath("halyard.conf"), QSettings::IniFormat);
        // An INI file keeps values as text, so the typed getters below must turn them back into a
        // double, a bool and an optional string.
        again.sync();
        Prefs other(&again);
        QCOMPARE(other.barPosition(), std::optional<double>(0.4));
        QCOMPARE(other.collapsedMachines(), (QStringList{"a", "b"}));
        QVERIFY(!other.optionSpace());
        QCOMPARE(other.updateNoticed(), std::optional<QString>("2.0"));

        // A mistyped stored value reads as the default.
        again.setValue("soundVolume", "loud");
        again.setValue("barPosition", "middle");
        QCOMPARE(other.soundVolume(), 0.8);
        QCOMPARE(other.barPosition(), std::nullopt);
    }

    void signalsOnlyOnChange()
    {
        auto settings = file();
        Prefs prefs(settings.get());
        QSignalSpy changed(&prefs, &Prefs::changed);
        prefs.setToolbarEdge("left");
        prefs.setToolbarEdge("left");
        settings->sync();
        prefs.setToolbarEdge("left"); // read back from the file as text
        prefs.setReduceMotion(true);
        prefs.setReduceMotion(true);
        prefs.setBarPosition(std::nullopt); // absent already
        prefs.setBarPosition(0.5);
        prefs.setBarPosition(std::nullopt);
        // Four emissions: the first left (the default is right), the first reduceMotion true,
        // barPosition 0.5, and clearing it again. Repeated values, the text read back from the
        // file and clearing an absent key emit nothing.
        QCOMPARE(changed.count(), 4);
        QCOMPARE(changed[0][0].value<Prefs::Key>(), Prefs::ToolbarEdge);
        QCOMPARE(changed[1][0].value<Prefs::Key>(), Prefs::ReduceMotion);
        QCOMPARE(changed[3][0].value<Prefs::Key>(), Prefs::BarPosition);
        // Setting nullopt removes the entry rather than storing an empty value.
        QVERIFY(!prefs.contains(Prefs::BarPosition));
    }
};

QTEST_GUILESS_MAIN(TestPrefs)
#include "test_prefs.moc"
