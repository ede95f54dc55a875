// Real playback: libcanberra into the null sink of a private PulseAudio
// server started by this test, at the volume asked for; and with no sound
// server at all, silence and no error.

#include "platform/SoundOutput.h"
#include "sound/CleatSound.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

// Qt runs these slots in declaration order, so the no-server case sets PULSE_SERVER first and the
// null-sink case then overwrites it.
class TestSoundCanberra : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Kept as a member so cleanupTestCase can still kill the server when a check fails partway
    // through playsIntoANullSink.
    QProcess m_pulse;
    QString m_socket;

    // Runs pactl against the private server only and returns its standard output, which is empty
    // if pactl fails or takes longer than 5 seconds.
    QString pactl(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_SERVER", "unix:" + m_socket);
        p.setProcessEnvironment(env);
        p.start("pactl", args);
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    // Playback is pointed at a socket path in the temporary folder that nothing ever creates, so a
    // connection cannot succeed.
    void noSoundServerIsSilence()
    {
        qputenv("PULSE_SERVER", QFile::encodeName("unix:" + m_dir.filePath("nobody-here")));
        auto out = platform::SoundOutput::create();
        std::optional<bool> played;
        out->play(soundEventId(CleatSound::classic), 0, [&](bool ok) { played = ok; });
        // done is reported asynchronously, so the event loop is spun for up to 20 seconds while
        // waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(played.has_value(), 20000);
        QCOMPARE(*played, false);
        // A second sound asks again and stays just as quiet.
        played.reset();
        out->play(soundEventId(CleatSound::pop), 0, [&](bool ok) { played = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(played.has_value(), 20000);
        QCOMPARE(*played, false);
    }

    void playsIntoANullSink()
    {
        // Both tools must be present: the server to play into and pactl to inspect it.
        if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("pactl").isEmpty())
            QSKIP("pulseaudio is not installed (scripts/bootstrap)");
        if (!QFile::exists("/usr/share/sounds/freedesktop/stereo/message-new-instant.oga"))
            QSKIP("sound-theme-freedesktop is not installed (scripts/bootstrap)");
        m_socket = m_dir.filePath("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The runtime and home folders point into the temporary folder, so the private server
        // keeps its state apart from any running user session.
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("HOME", m_dir.path());
        m_pulse.setProcessEnvironment(env);
        m_pulse.setProcessChannelMode(QProcess::MergedChannels);
        // -n skips the default configuration, so only the native socket with anonymous access and
        // a null sink named "sounds" are loaded; --exit-idle-time=-1 keeps the server up between
        // sounds.
        m_pulse.start("pulseaudio", {"--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
                                     "--load=module-null-sink sink_name=sounds"});
        QVERIFY(m_pulse.waitForStarted(5000));
        // The socket file appears only once the server is accepting, and clients must not connect
        // before then.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_socket), 10000);
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());

        auto out = platform::SoundOutput::create();
        int finished = 0, ok = 0;
        const auto done = [&](bool played) {
            ++finished;
            ok += played;
        };
        // Two at once: the second does not cut the first off.
        out->play(soundEventId(CleatSound::classic), volumeDecibels(0.5), done);
        out->play(soundEventId(CleatSound::chime), volumeDecibels(0.5), done);
        // While they play, the server shows them at the volume asked for.
        QString inputs;
        // Polls until at least one stream shows up, which means a sound is actually playing.
        QTRY_VERIFY_WITH_TIMEOUT((inputs = pactl({"list", "sink-inputs"})).contains("Sink Input #"), 10000);
        // −6.02 dB is volumeDecibels(0.5), so the requested volume reached the server.
        QVERIFY2(inputs.contains("-6.02 dB"), qPrintable(inputs));
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, 20000);
        QCOMPARE(ok, 2);
        // The output is destroyed while the server is still up, before the server is asked to
        // exit.
        out.reset();
        m_pulse.terminate();
        m_pulse.waitForFinished(5000);
    }

    // Runs after every test, including ones that failed early; kill is used here because the
    // process may be stuck.
    void cleanupTestCase()
    {
        if (m_pulse.state() != QProcess::NotRunning) {
            m_pulse.kill();
            m_pulse.waitForFinished(3000);
        }
    }
};

QTEST_GUILESS_MAIN(TestSoundCanberra)
#include "test_sound_canberra.moc"
