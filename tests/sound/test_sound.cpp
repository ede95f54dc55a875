// The six sounds, the batch rule and the volume as tables; the player and the
// settings rows over a recording output.

#include "base/Prefs.h"
#include "platform/SoundOutput.h"
#include "sound/CleatSound.h"
#include "sound/SoundPlayer.h"
#include "sound/SoundSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

// One call to play, as the output received it.
struct Played {
    QString id;
    double db;
};

// Records every request and calls done(true) at once, inside play, so the checks need no event
// loop.
class RecordingOutput final : public platform::SoundOutput {
public:
    QList<Played> played;
    void play(const QString& id, double db, std::function<void(bool)> done) override
    {
        played << Played{id, db};
        if (done)
            done(true);
    }
};

// An item whose id and kind are both the given word; the tests only vary the kind.
Item item(const QString& kind)
{
    Item i;
    i.id = kind;
    i.kind = kind;
    return i;
}

} // namespace

class TestSound : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Prefs> m_prefs;

private slots:
    // Each test gets a new Prefs over an emptied INI file, so values set in one test, such as the
    // sound or the switch, never leak into the next.
    void init()
    {
        m_settings = std::make_unique<QSettings>(m_dir.filePath("prefs.conf"), QSettings::IniFormat);
        m_settings->clear();
        m_prefs = std::make_unique<Prefs>(m_settings.get());
    }

    // Maps a stored raw string to its picker name and to the sound-theme event the output is asked
    // to play.
    void sounds_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("eventId");
        QTest::newRow("classic") << "classic" << "Classic" << "message-new-instant";
        QTest::newRow("pop") << "pop" << "Pop" << "audio-volume-change";
        QTest::newRow("ping") << "ping" << "Ping" << "bell";
        QTest::newRow("chime") << "chime" << "Chime" << "complete";
        QTest::newRow("soft") << "soft" << "Soft" << "message";
        QTest::newRow("beep") << "beep" << "Beep" << "dialog-information";
        // Any raw value not in the table, including the empty string, falls back to the first
        // sound.
        QTest::newRow("unknown plays Classic") << "glass2" << "Classic" << "message-new-instant";
        QTest::newRow("empty plays Classic") << "" << "Classic" << "message-new-instant";
    }
    void sounds()
    {
        QFETCH(QString, raw);
        const CleatSound s = soundFromRaw(raw);
        QTEST(soundDisplayName(s), "name");
        QTEST(soundEventId(s), "eventId");
    }

    // The picker lists sounds in allSounds() order, and every sound must reach a different theme
    // event, so no two choices sound the same.
    void pickerOrderAndDistinctSounds()
    {
        QStringList raws, ids;
        for (CleatSound s : allSounds()) {
            raws << soundRaw(s);
            ids << soundEventId(s);
        }
        QCOMPARE(raws, (QStringList{"classic", "pop", "ping", "chime", "soft", "beep"}));
        ids.removeDuplicates();
        QCOMPARE(ids.size(), 6);
    }

    // Each event id must name an .oga file in the installed stereo theme; the test is skipped when
    // the theme folder is absent.
    void everySoundIsInTheTheme()
    {
        const QString theme = "/usr/share/sounds/freedesktop/stereo/";
        if (!QFile::exists(theme))
            QSKIP("sound-theme-freedesktop is not installed (scripts/bootstrap)");
        for (CleatSound s : allSounds())
            QVERIFY2(QFile::exists(theme + soundEventId(s) + ".oga"), qPrintable(soundEventId(s)));
    }

    // The finite rows in range match 20·log10(volume): 0.5 gives −6.0206 dB and 0.6 gives −4.4370
    // dB; volumes above 1 clamp to 0 dB, and zero, negative or NaN volumes give kSilentDecibels.
    void decibels_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<double>("db");
        QTest::newRow("full") << 1.0 << 0.0;
        QTest::newRow("half") << 0.5 << -6.0206;
        QTest::newRow("default for finished items") << 0.6 << -4.4370;
        QTest::newRow("zero is silence") << 0.0 << kSilentDecibels;
        QTest::newRow("below zero") << -1.0 << kSilentDecibels;
        QTest::newRow("above one") << 3.0 << 0.0;
        QTest::newRow("NaN") << qQNaN() << kSilentDecibels;
    }
    void decibels()
    {
        QFETCH(double, volume);
        QFETCH(double, db);
        // The tolerance is 1e-3 because the table values are rounded to four decimals.
        QVERIFY2(std::abs(volumeDecibels(volume) - db) < 1e-3, qPrintable(QString::number(volumeDecibels(volume))));
    }

    // Rule for one batch of new items: a question anywhere plays at the stored volume; a batch
    // that only has finished items plays at three quarters of it.
    void batches_data()
    {
        QTest::addColumn<QList<Item>>("items");
        QTest::addColumn<bool>("play");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<double>("stored");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<double>("volume");
        const Item done = item("done"), question = item("question");
        // The one question decides the whole batch, so it plays at the full 0.8.
        QTest::newRow("three finished and a question: full volume")
            << QList<Item>{done, done, question, done} << true << "ping" << 0.8 << true << 0.8;
        // 0.8 × 0.75 = 0.6.
        QTest::newRow("finished only: 0.75 of it") << QList<Item>{done, done} << true << "ping" << 0.8 << true << 0.6;
        QTest::newRow("sounds off") << QList<Item>{question} << false << "ping" << 0.8 << false << 0.0;
        QTest::newRow("empty batch") << QList<Item>{} << true << "ping" << 0.8 << false << 0.0;
        // A stored volume of zero still yields a request, at volume 0, instead of none.
        QTest::newRow("volume zero still starts") << QList<Item>{question} << true << "ping" << 0.0 << true << 0.0;
    }
    void batches()
    {
        QFETCH(QList<Item>, items);
        QFETCH(bool, play);
        QFETCH(QString, sound);
        QFETCH(double, stored);
        QFETCH(bool, plays);
        const auto request = soundForItems(items, play, sound, stored);
        QCOMPARE(request.has_value(), plays);
        if (request) {
            QCOMPARE(request->sound, soundFromRaw(sound));
            QTEST(request->volume, "volume");
        }
    }

    // The player keeps no copy of the settings: each call reads the sound, the volume and the
    // switch from Prefs again.
    void playerReadsTheDefaultsEachTime()
    {
        RecordingOutput out;
        SoundPlayer player(&out, *m_prefs);
        // With nothing stored: the classic sound, and a finished-only batch at 0.75 × the default
        // 0.8 = 0.6.
        player.playForNewItems({item("done")});
        QCOMPARE(out.played.size(), 1);
        QCOMPARE(out.played[0].id, QStringLiteral("message-new-instant"));
        QVERIFY(std::abs(out.played[0].db - volumeDecibels(0.6)) < 1e-9);
        // Changed after the player was built; the next batch must already use them.
        m_prefs->setSound("chime");
        m_prefs->setSoundVolume(1.0);
        player.playForNewItems({item("question"), item("done")});
        QCOMPARE(out.played.size(), 2); // one sound per batch
        QCOMPARE(out.played[1].id, QStringLiteral("complete"));
        QCOMPARE(out.played[1].db, 0.0);
        // With sounds switched off, play is not called at all, so the count stays at 2.
        m_prefs->setPlaySounds(false);
        player.playForNewItems({item("question")});
        QCOMPARE(out.played.size(), 2);
        // A mistyped stored volume is the default.
        m_prefs->setPlaySounds(true);
        // A value that does not parse as a number falls back to the default 0.8, and a question
        // plays at that full volume.
        m_settings->setValue("soundVolume", "loud");
        player.playForNewItems({item("question")});
        QVERIFY(std::abs(out.played[2].db - volumeDecibels(0.8)) < 1e-9);
        // A player with no output still accepts batches.
        SoundPlayer silent(nullptr, *m_prefs);
        silent.playForNewItems({item("question")}); // no output: nothing, no crash
    }

    // Each change made in the settings view is saved to Prefs and previews the sound once, but
    // only after the user acts.
    void settingsPreviewEveryChange()
    {
        RecordingOutput out;
        SoundPlayer player(&out, *m_prefs);
        m_prefs->setSound("pop");
        // Built after setSound, so the view starts from the stored values: Pop, and 80% from the
        // default volume.
        SoundSettings view(player);
        QCOMPARE(out.played.size(), 0); // showing the view plays nothing
        QCOMPARE(view.picker()->currentText(), QStringLiteral("Pop"));
        QCOMPARE(view.percent()->text(), QStringLiteral("80%"));

        // Index 4 in allSounds() order is Soft, whose event is "message"; it previews at the
        // unchanged 0.8.
        view.picker()->setCurrentIndex(4); // Soft
        QCOMPARE(m_prefs->sound(), QStringLiteral("soft"));
        QCOMPARE(out.played.size(), 1);
        QCOMPARE(out.played[0].id, QStringLiteral("message"));
        QVERIFY(std::abs(out.played[0].db - volumeDecibels(0.8)) < 1e-9);

        // A drag from 20 % to 90 % previews once, at 90 %, when it ends.
        view.slider()->setValue(200);
        // Counted after the plain setValue(200), which may preview by itself, so only the drag is
        // measured.
        const int before = int(out.played.size());
        // While the slider is held down, value changes update the percent label (slider value 900
        // shows 90%) but play nothing.
        view.slider()->setSliderDown(true);
        for (int v = 300; v <= 900; v += 100)
            view.slider()->setValue(v);
        QCOMPARE(int(out.played.size()), before);
        QCOMPARE(view.percent()->text(), QStringLiteral("90%"));
        // Releasing previews once, at the final value, and stores 0.9 as the volume.
        view.slider()->setSliderDown(false); // the release
        QCOMPARE(int(out.played.size()), before + 1);
        QVERIFY(std::abs(out.played.last().db - volumeDecibels(0.9)) < 1e-9);
        QVERIFY(std::abs(m_prefs->soundVolume() - 0.9) < 1e-9);

        // Turning sounds off saves the switch and disables the picker and the slider.
        view.playSwitch()->setChecked(false);
        QVERIFY(!m_prefs->playSounds());
        QVERIFY(!view.picker()->isEnabled());
        QVERIFY(!view.slider()->isEnabled());
    }

    // Percents are cut to whole numbers, never rounded up: 0.999 shows 99%, and 0.29 must still
    // show 29% even though 0.29 × 100 in floating point is slightly below 29.
    void volumeTexts()
    {
        QCOMPARE(volumeText(0.8), QStringLiteral("80%"));
        QCOMPARE(volumeText(0.29), QStringLiteral("29%"));
        QCOMPARE(volumeText(0.999), QStringLiteral("99%"));
        QCOMPARE(volumeText(0), QStringLiteral("0%"));
    }
};

QTEST_MAIN(TestSound)
#include "test_sound.moc"
