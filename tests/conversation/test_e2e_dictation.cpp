// Dictation end to end: a private PulseAudio server whose null sink's monitor
// feeds the default source, the real microphone code, the real helper, and a
// sentence spoken by espeak-ng played into the sink after start().

#include "SpeechSupport.h"

#include "conversation/Dictation.h"
#include "conversation/SpeechHelper.h"
#include "platform/AudioInput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

// Each case drives Dictation with the real audio input and speech helper; the sentence case owns a
// pulseaudio child process that cleanupTestCase stops.
class TestE2eDictation : public QObject {
    Q_OBJECT

    QTemporaryDir dir{QDir::tempPath() + "/halyard-pulse-XXXXXX"};
    // The private sound server, kept so cleanupTestCase can stop it.
    QProcess pulse;
    QString socket;

    // Runs pactl against the private server; false if it does not finish within 5 s or exits
    // non-zero.
    bool pactl(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + socket);
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        return p.waitForFinished(5000) && p.exitCode() == 0;
    }

private slots:
    void noAudioServer()
    {
        // Run alone with PULSE_SERVER pointing nowhere (see CMakeLists.txt).
        if (!qEnvironmentVariable("PULSE_SERVER").contains("halyard-no-server"))
            QSKIP("runs as its own test, without a sound server");
        auto audio = platform::makeAudioInput();
        // The helper is told it is installed, so the failure seen comes from the microphone side.
        SpeechHelper helper(SpeechHelper::Options{.program = HALYARD_SPEECH_BIN, .installed = [] { return true; }});
        Dictation d(*audio, helper);
        QElapsedTimer t;
        t.start();
        d.start();
        QVERIFY(!d.listening());
        QCOMPARE(d.error(), Dictation::kNoMicrophone);
        // start() must give up within 10 s rather than hang with no server.
        QVERIFY(t.elapsed() < 10000);
    }

    void sentenceArrivesThroughOnFinish()
    {
        if (qEnvironmentVariable("PULSE_SERVER").contains("halyard-no-server"))
            QSKIP("this run has no sound server");
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("paplay").isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");

        socket = dir.filePath("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Runtime files and home go in the temporary directory so the server stays apart from any
        // user session.
        env.insert("XDG_RUNTIME_DIR", dir.path());
        env.insert("HOME", dir.path());
        pulse.setProcessEnvironment(env);
        pulse.setProcessChannelMode(QProcess::MergedChannels);
        // Kept in the foreground so QProcess can stop it, no default script, never exits when
        // idle, an anonymous socket in the temporary directory, and a null sink named talk.
        pulse.start("pulseaudio", {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                   "--load=module-null-sink sink_name=talk"});
        QVERIFY(pulse.waitForStarted(5000));
        // The socket file appears only once the server listens.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 10000);
        // Qt lists no monitor sources, so the monitor is remapped into a plain one.
        QVERIFY(pactl({"load-module", "module-remap-source", "master=talk.monitor", "source_name=mic"}));
        QVERIFY(pactl({"set-default-source", "mic"}));
        // Set for this process so the audio input made below connects to the private server.
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());

        const QString sentence = "ask the api agent to run the tests";
        const QString wav = dir.filePath("say.wav");
        // The sentence is synthesised to a WAV before listening starts.
        QVERIFY(test::speak(sentence, wav));

        auto audio = platform::makeAudioInput();
        SpeechHelper helper(SpeechHelper::Options{.program = HALYARD_SPEECH_BIN});
        Dictation d(*audio, helper);
        QStringList finished;
        d.onFinish = [&](const QString& t) { finished << t; };
        d.start();
        // Listening must have started; otherwise the error text is shown.
        QVERIFY2(d.listening(), qPrintable(d.error()));

        QProcess play;
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("PULSE_SERVER", "unix:" + socket);
        play.setProcessEnvironment(penv);
        // Played into the talk sink, whose monitor is now the default source, so the microphone
        // hears it.
        play.start("paplay", {"-d", "talk", wav});
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(finished.size(), 1);
        // Recognition may differ slightly; up to a quarter of the words may be wrong.
        QVERIFY2(test::wordErrorRate(sentence, finished[0]) <= 0.25, qPrintable(finished[0]));
        // After delivering one sentence through onFinish, dictation has stopped.
        QVERIFY(!d.listening());
        play.waitForFinished(5000);
    }

    // Asks the server to terminate and kills it if it is still running after 5 s.
    void cleanupTestCase()
    {
        if (pulse.state() != QProcess::NotRunning) {
            pulse.terminate();
            if (!pulse.waitForFinished(5000))
                pulse.kill();
        }
    }
};

QTEST_GUILESS_MAIN(TestE2eDictation)
#include "test_e2e_dictation.moc"
