/*
 * Tests the speech path: WAVE decoding into 16 kHz mono 16-bit PCM, word error rate scoring,
 * resampling, and a SpeechHelper that runs a separate speech program. The anonymous-namespace
 * helpers build WAVE bytes and sample arrays, record the helper's result and failed signals into a
 * Collected, and feed synthesized speech padded with silence. Tests that need the installed model
 * skip when test::speechSkipReason returns a reason. The helper tests follow begin, feed, finish,
 * then wait with a timeout for a final result or a failure.
 */
#include "SpeechSupport.h"

#include "conversation/SpeechHelper.h"
#include "conversation/speech/Wav.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cmath>

using namespace halyard;

namespace {

// Builds a minimal RIFF file. The 16-byte fmt body holds the format tag at offset 0, channels at
// 2, rate at 4 and bits at 14; the byte rate and block align at 8 to 13 stay zero.
QByteArray wav(int format, int channels, int rate, int bits, const QByteArray& data)
{
    QByteArray fmt(16, 0);
    qToLittleEndian<quint16>(quint16(format), fmt.data());
    qToLittleEndian<quint16>(quint16(channels), fmt.data() + 2);
    qToLittleEndian<quint32>(quint32(rate), fmt.data() + 4);
    qToLittleEndian<quint16>(quint16(bits), fmt.data() + 14);
    // Each chunk is a 4-character id, then the body size as a little-endian 32-bit value, then the
    // body. For example, the fmt chunk is 8 + 16 = 24 bytes.
    const auto chunk = [](const char* id, const QByteArray& body) {
        QByteArray c(id, 4);
        QByteArray n(4, 0);
        qToLittleEndian<quint32>(quint32(body.size()), n.data());
        return c + n + body;
    };
    // With empty data the RIFF body is 4 + 24 + 8 = 36 bytes and the whole file is 44, so left(36)
    // in the "cut before data" row ends just before the data chunk header.
    const QByteArray body = QByteArray("WAVE") + chunk("fmt ", fmt) + chunk("data", data);
    return chunk("RIFF", body);
}

// Two little-endian bytes per sample, written at offset 2 * i.
QByteArray s16(std::initializer_list<qint16> v)
{
    QByteArray out(qsizetype(v.size()) * 2, 0);
    int i = 0;
    for (qint16 x : v)
        qToLittleEndian<qint16>(x, out.data() + 2 * i++);
    return out;
}

// Appends each float's four bytes in host byte order.
QByteArray f32(std::initializer_list<float> v)
{
    QByteArray out;
    for (float x : v)
        out.append(reinterpret_cast<const char*>(&x), 4);
    return out;
}

// What one recognition run signalled. Tests assign {} to reset it between runs on the same helper.
struct Collected {
    QStringList partials;
    QString final;
    bool finished = false; // a final came, empty or not
    QString failure;
};

void collect(SpeechHelper& h, Collected& c)
{
    QObject::connect(&h, &Recognizer::result, &h, [&c](const QString& t, bool final) {
        (final ? c.final : (c.partials << t, c.partials.last())) = t;
        c.finished = c.finished || final;
    });
    // Only the latest failure message is kept.
    QObject::connect(&h, &Recognizer::failed, &h, [&c](const QString& m) { c.failure = m; });
}

// Synthesizes text into a WAVE file in a temporary folder and decodes it to PCM. Returns an empty
// array if synthesis or decoding fails. The file is read before the folder is removed on return.
QByteArray spoken(const QString& text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("s.wav");
    if (!test::speak(text, path))
        return {};
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QString why;
    return speech::decodeWav(f.readAll(), &why).value_or(QByteArray());
}

void feedAll(SpeechHelper& h, const QByteArray& pcm)
{
    // 16000 bytes are 8000 samples, which is half a second at 16 kHz.
    const QByteArray silence(16000, 0); // 0.5 s on each side, as a speaker pauses
    const QByteArray all = silence + pcm + silence;
    // 6400-byte pieces are 0.2 s each. mid gives a shorter last piece when the total isn't a
    // multiple of 6400.
    for (qsizetype at = 0; at < all.size(); at += 6400)
        h.feed(all.mid(at, 6400));
}

// idleSeconds of 300 is the limit that idleHelperEnds crosses by advancing its clock 299 and then
// 2 seconds.
SpeechHelper::Options helperOptions(QStringList args = {})
{
    SpeechHelper::Options o;
    o.program = HALYARD_SPEECH_BIN;
    o.arguments = args;
    o.idleSeconds = 300;
    return o;
}

} // namespace

class TestSpeechHelper : public QObject {
    Q_OBJECT

private slots:
    void wavFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("pcm");
        QTest::addColumn<QString>("error");
        QTest::newRow("16 kHz mono as it is") << wav(1, 1, 16000, 16, s16({1, -2, 300})) << s16({1, -2, 300}) << "";
        // Each stereo pair is averaged: (100 + 300) / 2 = 200 and (-50 - 150) / 2 = -100.
        QTest::newRow("stereo averaged") << wav(1, 2, 16000, 16, s16({100, 300, -50, -150})) << s16({200, -100}) << "";
        QTest::newRow("32 kHz halved") << wav(1, 1, 32000, 16, s16({1000, 1000, 1000, 1000, 1000, 1000}))
                                       << s16({1000, 1000, 1000}) << "";
        // Floats scale by 32768: 0.5 gives 16384 and -1.0 gives -32768.
        QTest::newRow("float samples") << wav(3, 1, 16000, 32, f32({0.5f, -1.0f})) << s16({16384, -32768}) << "";
        QTest::newRow("not RIFF") << QByteArray("ID3 something") << QByteArray() << "not a WAVE file";
        QTest::newRow("8-bit") << wav(1, 1, 16000, 8, "\x01\x02") << QByteArray()
                               << "only 16-bit PCM or 32-bit float WAVE files are read";
        QTest::newRow("cut before data") << wav(1, 1, 16000, 16, {}).left(36) << QByteArray()
                                         << "the WAVE file has no sound data";
    }

    void wavFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pcm);
        QFETCH(QString, error);
        QString why;
        const auto got = speech::decodeWav(file, &why);
        // value_or gives an empty array for failed rows, and why is expected to stay empty for
        // rows that decode.
        QCOMPARE(got.value_or(QByteArray()), pcm);
        QCOMPARE(why, error);
    }

    void wordErrors_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("heard");
        QTest::addColumn<double>("rate");
        QTest::newRow("case and punctuation") << "ask the api agent to run the tests"
                                              << "Ask the API agent to run the tests." << 0.0;
        QTest::newRow("hyphens") << "run the end to end tests" << "Run the end-to-end tests." << 0.0;
        QTest::newRow("split where joined") << "run the linter on the frontend" << "Run the linter on the front end." << 0.0;
        QTest::newRow("joined where split") << "tell open code to update the read me"
                                            << "Tell OpenCode to update the README." << 0.0;
        // "back and" doesn't rejoin to "backend", so 2 of the 3 reference words count as errors.
        QTest::newRow("a split that is another word") << "open the backend" << "open the back and" << 2.0 / 3;
        QTest::newRow("plural lost") << "run the tests" << "Run the test." << 1.0 / 3;
        QTest::newRow("first word cut") << "stop all the agents" << "Top all the agents." << 1.0 / 4;
        QTest::newRow("apostrophe kept") << "commit its changes" << "commit it's changes" << 1.0 / 3;
        // The two inserted words count against 3 reference words, giving 2/3.
        QTest::newRow("words added") << "open the inbox" << "please open the inbox now" << 2.0 / 3;
        QTest::newRow("nothing heard") << "open the inbox" << "" << 1.0;
        // An empty reference is expected to score 0 rather than divide by zero.
        QTest::newRow("nothing said") << "" << "" << 0.0;
    }

    void wordErrors()
    {
        QFETCH(QString, reference);
        QFETCH(QString, heard);
        QFETCH(double, rate);
        QCOMPARE(test::wordErrorRate(reference, heard), rate);
    }

    // A tone's level at 16 kHz after resampling from `rate`, as a share of
    // its level before.
    void resampledTones_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("hertz");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::newRow("speech band kept from 22.05 kHz") << 22050 << 1000.0 << 0.97 << 1.03;
        QTest::newRow("speech band kept from 48 kHz") << 48000 << 3000.0 << 0.97 << 1.03;
        // 10 kHz lies above the 8 kHz limit of a 16 kHz output. If it folded back, it would appear
        // at 6 kHz with its level kept.
        QTest::newRow("hiss above 8 kHz dropped, not folded in") << 22050 << 10000.0 << 0.0 << 0.03;
        QTest::newRow("going up keeps the tone") << 8000 << 1000.0 << 0.97 << 1.03;
    }

    void resampledTones()
    {
        QFETCH(int, rate);
        QFETCH(double, hertz);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        // One second at the input rate, so the output must be exactly 16000 samples.
        std::vector<float> tone(static_cast<size_t>(rate)); // one second
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2 * M_PI * hertz * double(i) / rate));
        const std::vector<float> out = speech::resample(tone, rate, 16000);
        QCOMPARE(out.size(), size_t(16000));
        double energy = 0;
        // Skips 1000 samples at each end, 62.5 ms at 16 kHz, where the resampler has only part of
        // its input.
        for (size_t i = 1000; i < out.size() - 1000; ++i) // away from the edges
            energy += double(out[i]) * out[i];
        // The RMS is divided by 0.5 / √2 ≈ 0.354, the RMS of a sine of amplitude 0.5, so a level
        // of 1 means unchanged.
        const double level = std::sqrt(energy / double(out.size() - 2000)) / (0.5 / std::sqrt(2.0));
        QVERIFY2(level >= lowest && level <= highest, qPrintable(QString::number(level)));
    }

    void missingModelIsAFailureNotAHang()
    {
        QTemporaryDir empty;
        // Points the program at an empty folder so that no model can be found.
        SpeechHelper h(helperOptions({"--dir", empty.path()}));
        Collected c;
        collect(h, c);
        h.begin();
        QTRY_VERIFY_WITH_TIMEOUT(!c.failure.isEmpty(), 10000);
        QVERIFY2(c.failure.startsWith("Speech recognition failed: the speech model is not installed"), qPrintable(c.failure));
        QTRY_VERIFY(!h.running());
    }

    void partialsThenFinal()
    {
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString sentence = "ask the api agent to run the tests";
        const QByteArray pcm = spoken(sentence);
        QVERIFY(!pcm.isEmpty());
        SpeechHelper h(helperOptions());
        Collected c;
        collect(h, c);
        h.begin();
        feedAll(h, pcm);
        // Waits for a partial before calling finish, so partials must arrive while audio is still
        // being fed. The long timeouts allow for model loading.
        QTRY_VERIFY_WITH_TIMEOUT(!c.partials.isEmpty(), 60000);
        h.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!c.final.isEmpty(), 60000);
        // 0.25 allows 2 of the sentence's 8 words to be wrong.
        QVERIFY2(test::wordErrorRate(sentence, c.final) <= 0.25, qPrintable(c.final));
        QVERIFY(c.failure.isEmpty());
    }

    // The voice detector's cut starts after a first "t" or "s" and ends
    // before a last one: the helper hears them all the same.
    void firstAndLastSounds()
    {
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QStringList sentences = {
            "start an agent on the remote machine",
            "tell the agent to wait for my answer",
            "create a branch for the new feature",
            "check the disk space on the server",
        };
        SpeechHelper h(helperOptions());
        Collected c;
        collect(h, c);
        QStringList wrong;
        for (const QString& sentence : sentences) {
            // One helper serves every sentence, with a fresh begin for each after the record is
            // reset.
            c = {};
            h.begin();
            feedAll(h, spoken(sentence));
            h.finish();
            QTRY_VERIFY_WITH_TIMEOUT(c.finished || !c.failure.isEmpty(), 60000);
            // Requires an exact word match. Mismatches and failures are gathered and reported
            // together at the end.
            if (test::words(c.final) != test::words(sentence))
                wrong << sentence + " -> " + c.final + c.failure;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }

    // An install tree carries the speech library beside its bin folder and
    // takes the models from the cache; a build tree takes both from the cache.
    void libraryOfAnInstallTree()
    {
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        const QString fetched = speech::modelDir();
        QTemporaryDir tree, cache;
        const QDir t(tree.path()), m(cache.path());
        QVERIFY(t.mkpath("bin") && t.mkpath("lib/halyard/speech"));
        const QString program = t.filePath("bin/halyard-speech");
        QVERIFY(QFile::copy(HALYARD_SPEECH_BIN, program));
        // Copies the permissions as well, so the copied program can still be run.
        QVERIFY(QFile::setPermissions(program, QFile::permissions(HALYARD_SPEECH_BIN)));
        for (const char* lib : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"})
            QVERIFY(QFile::copy(fetched + "/lib/" + lib, t.filePath("lib/halyard/speech/") + lib));
        // The model folders are linked rather than copied into the cache. The .complete marker
        // below is copied beside them.
        for (const char* part : {"base", "vad"})
            QVERIFY(QFile::link(fetched + "/" + part, m.filePath(part)));
        QVERIFY(QFile::copy(fetched + "/.complete", m.filePath(".complete")));

        // From the install tree's bin folder, the library is found under lib/halyard/speech beside
        // it. From the build program's folder, it falls back to the cache's lib folder.
        QCOMPARE(speech::modelFiles(m.path(), "base", t.filePath("bin")).library,
                 t.filePath("lib/halyard/speech/libsherpa-onnx-c-api.so"));
        QCOMPARE(speech::modelFiles(m.path(), "base", QFileInfo(HALYARD_SPEECH_BIN).absolutePath()).library,
                 m.filePath("lib/libsherpa-onnx-c-api.so"));

        SpeechHelper::Options o = helperOptions({"--dir", m.path()});
        o.program = program;
        SpeechHelper h(o);
        Collected c;
        collect(h, c);
        const QString sentence = "open the inbox";
        h.begin();
        feedAll(h, spoken(sentence));
        h.finish();
        QTRY_VERIFY_WITH_TIMEOUT(c.finished || !c.failure.isEmpty(), 60000);
        QVERIFY2(c.failure.isEmpty(), qPrintable(c.failure));
        // 0.34 allows one of the three words to be wrong.
        QVERIFY2(test::wordErrorRate(sentence, c.final) <= 0.34, qPrintable(c.final));
    }

    void crashIsReportedAndTheNextBeginWorks()
    {
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SpeechHelper h(helperOptions());
        Collected c;
        collect(h, c);
        h.begin();
        // Waits until the process has started, so that processId refers to a live process. SIGKILL
        // cannot be caught by it.
        QTRY_VERIFY(h.running());
        ::kill(pid_t(h.processId()), SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(c.failure, QString("Speech recognition stopped unexpectedly; try again."), 10000);
        QVERIFY(!h.running());

        // Clears the crash report so that any failure seen later belongs to the second run.
        c = {};
        const QString sentence = "stop the tests on the build server";
        const QByteArray pcm = spoken(sentence);
        h.begin();
        QVERIFY(h.running());
        feedAll(h, pcm);
        h.finish();
        QTRY_VERIFY_WITH_TIMEOUT(!c.final.isEmpty(), 60000);
        QVERIFY2(test::wordErrorRate(sentence, c.final) <= 0.34, qPrintable(c.final));
        QVERIFY(c.failure.isEmpty());
    }

    void idleHelperEnds()
    {
        if (const QString why = test::speechSkipReason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // With a FakeClock, the idle timer fires only when advance moves the clock.
        FakeClock clock;
        SpeechHelper h(helperOptions(), clock);
        Collected c;
        collect(h, c);
        h.begin();
        h.feed(QByteArray(16000, 0));
        h.finish();
        // Waits until finish has been handled and exactly one timer, the idle one, is pending.
        QTRY_VERIFY_WITH_TIMEOUT(h.running() && clock.pendingTimers() == 1, 60000);
        QCOMPARE(c.final, QString()); // silence says nothing
        // 299 s is still short of the 300 s limit. Two more seconds reach 301 and end the program.
        clock.advance(299);
        QVERIFY(h.running());
        clock.advance(2);
        QTRY_VERIFY_WITH_TIMEOUT(!h.running(), 10000);
        QVERIFY(c.failure.isEmpty()); // ending idle is no crash
    }
};

// Runs without a GUI. The QTRY macros still spin the core event loop, which delivers the helper's
// signals.
QTEST_GUILESS_MAIN(TestSpeechHelper)
#include "test_speech_helper.moc"
