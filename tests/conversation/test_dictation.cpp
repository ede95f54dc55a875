/*
 * Tests Dictation, which listens through an AudioInput, feeds each audio chunk to a Recognizer and
 * hands finished words to onFinish, with its timeouts driven by a FakeClock so time moves only
 * when a test advances it. FakeAudio keeps the sink Dictation gives it and counts stops, and
 * ScriptedRecognizer counts begin, finish and cancel calls and emits results, readiness and
 * failures when the test calls hear, load or fail. init builds fresh fakes before each test. The
 * tests cover the silence, loading, pause and settle limits, stopping by hand, late results and
 * the error messages.
 */
#include "conversation/Dictation.h"
#include "conversation/Recognizer.h"
#include "platform/AudioInput.h"

#include <QtTest>

using namespace halyard;

namespace {

// The device field and the refuse reason decide how start behaves; the sink kept from start is how
// tests push audio bytes into Dictation.
class FakeAudio final : public platform::AudioInput {
public:
    bool device = true;
    QString refuse; // non-empty: start fails with this reason
    std::function<void(const QByteArray&)> sink;
    int stops = 0;

    bool hasDevice() const override { return device; }
    // When refuse is set, it is copied into error and start fails, leaving any earlier sink in
    // place.
    bool start(std::function<void(const QByteArray&)> s, QString* error) override
    {
        if (!refuse.isEmpty()) {
            *error = refuse;
            return false;
        }
        sink = std::move(s);
        return true;
    }
    // Clears the sink and counts calls, so tests can check audio stops once even when several
    // paths end a session.
    void stop() override
    {
        sink = nullptr;
        ++stops;
    }
};

// Says what the test scripts, when the test says it.
class ScriptedRecognizer final : public Recognizer {
public:
    bool installed = true;
    bool loaded = true;
    int begins = 0, cancels = 0, finishes = 0;
    bool answersFinish = true; // false: the final words come when the test says
    QString heard;
    QByteArray fed;

    bool available() const override { return installed; }
    bool ready() const override { return loaded; }
    void begin() override { ++begins; }
    void feed(const QByteArray& pcm) override { fed += pcm; }
    // With answersFinish set, finish replies at once with the last heard words as final; otherwise
    // the test sends the final later through hear.
    void finish() override
    {
        ++finishes;
        if (answersFinish)
            emit result(heard, true);
    }
    void cancel() override { ++cancels; }

    // Emitting becameReady is what starts Dictation's silence timing for a recognizer that began
    // unloaded.
    void load()
    {
        loaded = true;
        emit becameReady();
    }
    // Stores text so a later finish repeats it, then emits it as a partial unless final is true.
    void hear(const QString& text, bool final = false)
    {
        heard = text;
        emit result(text, final);
    }
    void fail(const QString& message) { emit failed(message); }
};

} // namespace

class TestDictation : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    std::unique_ptr<FakeAudio> audio;
    std::unique_ptr<ScriptedRecognizer> rec;
    std::unique_ptr<Dictation> d;
    // Every string passed to onFinish, in order; empty means nothing was delivered.
    QStringList finished;

private slots:
    // Runs before each test; Dictation is built last, from the three fakes made just before it.
    void init()
    {
        clock = std::make_unique<FakeClock>();
        audio = std::make_unique<FakeAudio>();
        rec = std::make_unique<ScriptedRecognizer>();
        d = std::make_unique<Dictation>(*audio, *rec, *clock);
        finished.clear();
        d->onFinish = [this](const QString& t) { finished << t; };
    }

    void audioReachesTheRecognizer()
    {
        d->start();
        QVERIFY(d->listening());
        audio->sink("\x01\x02\x03\x04");
        QCOMPARE(rec->fed, QByteArray("\x01\x02\x03\x04"));
    }

    // With a ready recognizer and no words, the silence limit falls between 5.9 and 6.1 s; the
    // recognizer is cancelled rather than finished, and listeningChanged fires once for start and
    // once for stop.
    void nothingSaidStopsAfterSixSeconds()
    {
        QSignalSpy listening(d.get(), &Dictation::listeningChanged);
        d->start();
        clock->advance(5.9);
        QVERIFY(d->listening());
        clock->advance(0.2);
        QVERIFY(!d->listening());
        QVERIFY(finished.isEmpty());
        QCOMPARE(listening.count(), 2);
        QCOMPARE(audio->stops, 1);
        QCOMPARE(rec->cancels, 1);
    }

    void sixSecondsCountFromAReadyRecognizer()
    {
        rec->loaded = false;
        d->start();
        clock->advance(8.0); // the model is still loading
        QVERIFY(d->listening());
        // If silence counted from start, the 8 s above would already have ended the session; it
        // counts from becameReady, so 5.9 s later still listens and 6.1 s does not.
        rec->load();
        clock->advance(5.9);
        QVERIFY(d->listening());
        clock->advance(0.2);
        QVERIFY(!d->listening());
    }

    void recognizerThatNeverLoadsGivesUp()
    {
        rec->loaded = false;
        d->start();
        // Without becameReady, kLoading bounds the wait, and the session ends with nothing
        // delivered.
        clock->advance(Dictation::kLoading + 0.1);
        QVERIFY(!d->listening());
        QVERIFY(finished.isEmpty());
    }

    void readyAfterWordsKeepsThePauseRule()
    {
        rec->loaded = false;
        d->start();
        rec->hear("deploy");
        rec->load();
        // Words heard while loading still count: after load the kPause rule applies and delivers
        // them.
        clock->advance(Dictation::kPause + 0.1);
        QCOMPARE(finished, QStringList{"deploy"});
    }

    void pauseAfterWordsDeliversTrimmed()
    {
        d->start();
        clock->advance(3.0);
        rec->hear("  run the");
        clock->advance(1.0);
        rec->hear("  run the tests \n");
        QCOMPARE(d->transcript(), QString("  run the tests \n"));
        // The last change was at 4.0 s; 5.3 s is still inside the pause and 5.5 s is past it.
        clock->advance(1.3);
        QVERIFY(d->listening()); // 1.4 s counts from the last change
        clock->advance(0.2);
        QVERIFY(!d->listening());
        QCOMPARE(finished, QStringList{"run the tests"});
        QCOMPARE(d->transcript(), QString("  run the tests \n")); // kept until the next start
    }

    void wordsStillBeingReadAtThePauseArrive()
    {
        // A recogniser behind the voice: the pause passes while the end of
        // the sentence still waits to be read.
        rec->answersFinish = false;
        d->start();
        rec->hear("ask the api agent");
        // Passing kPause stops audio and calls finish, but with answersFinish false nothing is
        // delivered until the final arrives.
        clock->advance(Dictation::kPause + 0.1);
        QCOMPARE(audio->stops, 1);
        QCOMPARE(rec->finishes, 1);
        QVERIFY(finished.isEmpty());
        // The late final ends the session with the whole sentence, without stopping audio again or
        // leaving a timer.
        rec->hear("ask the api agent to run the tests", true);
        QVERIFY(!d->listening());
        QCOMPARE(finished, QStringList{"ask the api agent to run the tests"});
        QCOMPARE(audio->stops, 1);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void aFinalThatNeverComesGivesTheWordsSoFar()
    {
        rec->answersFinish = false;
        d->start();
        rec->hear("ask the api agent");
        clock->advance(Dictation::kPause + 0.1);
        rec->hear("ask the api agent to"); // partials after the end are the recogniser's to drop
        // kSettle bounds the wait for a final: at kSettle - 0.2 s it still waits, and 0.2 s later
        // it delivers the last partial and cancels the recognizer.
        clock->advance(Dictation::kSettle - 0.2);
        QVERIFY(d->listening());
        clock->advance(0.2);
        QVERIFY(!d->listening());
        QCOMPARE(finished, QStringList{"ask the api agent to"});
        QCOMPARE(rec->cancels, 1);
    }

    void finalResultStopsAtOnce()
    {
        d->start();
        rec->hear("stop the server", true);
        QVERIFY(!d->listening());
        QCOMPARE(finished, QStringList{"stop the server"});
    }

    // heard is what the recognizer says before stop and deliver is stop's argument; words that
    // trim to nothing are not delivered even when deliver is true.
    void stopAndDeliver_data()
    {
        QTest::addColumn<QString>("heard");
        QTest::addColumn<bool>("deliver");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("button delivers the words so far") << "open the peek" << true << QStringList{"open the peek"};
        QTest::newRow("escape keeps them back") << "open the peek" << false << QStringList{};
        QTest::newRow("nothing heard, nothing delivered") << "" << true << QStringList{};
        QTest::newRow("only blanks count as nothing") << " \n\t" << true << QStringList{};
    }

    void stopAndDeliver()
    {
        QFETCH(QString, heard);
        QFETCH(bool, deliver);
        QFETCH(QStringList, expected);
        d->start();
        // An empty row emits nothing, so transcript stays empty for the check below.
        if (!heard.isEmpty())
            rec->hear(heard);
        d->stop(deliver);
        QVERIFY(!d->listening());
        QCOMPARE(finished, expected);
        QCOMPARE(d->transcript(), heard); // the words stay in the Talk field
        d->stop(true);                    // a second stop does nothing
        QCOMPARE(finished, expected);
        // Advancing past every limit shows stop left no timer that could still deliver.
        clock->advance(10);
        QCOMPARE(finished, expected);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    void startWhileListeningChangesNothing()
    {
        d->start();
        rec->hear("ask codex");
        // A second start while listening neither begins the recognizer again nor clears the
        // transcript.
        d->start();
        QCOMPARE(rec->begins, 1);
        QCOMPARE(d->transcript(), QString("ask codex"));
    }

    void resultsAfterStopAreIgnored()
    {
        d->start();
        d->stop(false);
        // After stop, results and failures from the recognizer reach neither onFinish nor error.
        rec->hear("late words", true);
        rec->fail("late failure");
        QVERIFY(finished.isEmpty());
        QVERIFY(d->error().isEmpty());
    }

    // installed, device and refuse each set up one way for start to fail; error is the exact
    // message Dictation must show.
    void messages_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("device");
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("error");
        QTest::newRow("no speech model") << false << true << ""
                                         << "This copy of Halyard has no speech model, so it can't hear you; type instead.";
        QTest::newRow("no microphone") << true << false << ""
                                       << "Connect a microphone for Halyard, or choose one in your desktop's sound settings.";
        QTest::newRow("audio will not start") << true << true << "the audio input could not be opened"
                                              << "Microphone unavailable: the audio input could not be opened";
    }

    void messages()
    {
        QFETCH(bool, installed);
        QFETCH(bool, device);
        QFETCH(QString, refuse);
        QFETCH(QString, error);
        rec->installed = installed;
        audio->device = device;
        audio->refuse = refuse;
        QSignalSpy errors(d.get(), &Dictation::errorChanged);
        // A failed start never listens, reports its error once and leaves no timer running.
        d->start();
        QVERIFY(!d->listening());
        QCOMPARE(d->error(), error);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(clock->pendingTimers(), 0);
        // The next start clears it.
        rec->installed = audio->device = true;
        audio->refuse.clear();
        d->start();
        QVERIFY(d->listening());
        QVERIFY(d->error().isEmpty());
    }

    void recognizerFailureDeliversWhatWasHeard()
    {
        d->start();
        rec->hear("run the linter");
        // A failure still delivers the words heard so far and shows the recognizer's message; the
        // next start clears both the error and the transcript.
        rec->fail("Speech recognition stopped unexpectedly; try again.");
        QVERIFY(!d->listening());
        QCOMPARE(finished, QStringList{"run the linter"});
        QCOMPARE(d->error(), QString("Speech recognition stopped unexpectedly; try again."));
        d->start();
        QVERIFY(d->listening());
        QVERIFY(d->error().isEmpty());
        QCOMPARE(d->transcript(), QString());
    }
};

QTEST_GUILESS_MAIN(TestDictation)
#include "test_dictation.moc"
