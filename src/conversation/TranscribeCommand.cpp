/*
 * Reads a WAVE file, converts it to 16 kHz mono 16-bit PCM, pushes it into a SpeechHelper in
 * fixed-size chunks, then waits in a local event loop until the helper reports a final result or a
 * failure. The exit code is 1 for an unreadable file, an unusable WAVE file or a recognition
 * failure, and 2 when the helper is not available.
 */
#include "conversation/TranscribeCommand.h"

#include "conversation/Dictation.h"
#include "conversation/SpeechHelper.h"
#include "conversation/speech/Wav.h"

#include <QEventLoop>
#include <QFile>
#include <QTextStream>

namespace halyard {

int runTranscribe(const QString& path)
{
    QTextStream err(stderr);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        err << "halyard: cannot read " << path << ": " << f.errorString() << "\n";
        return 1;
    }
    QString why;
    const auto pcm = speech::decodeWav(f.readAll(), &why);
    if (!pcm) {
        err << "halyard: " << path << ": " << why << "\n";
        return 1;
    }

    SpeechHelper helper(SpeechHelper::Options{});
    if (!helper.available()) {
        err << "halyard: " << Dictation::kSpeechMissing << "\n";
        return 2;
    }
    QEventLoop loop;
    QString text, failure;
    // Both handlers are connected before begin() so that neither event can be missed. Partial
    // results are ignored, and only a final one ends the wait.
    QObject::connect(&helper, &Recognizer::result, &loop, [&](const QString& t, bool final) {
        if (final) {
            text = t;
            loop.quit();
        }
    });
    QObject::connect(&helper, &Recognizer::failed, &loop, [&](const QString& m) {
        failure = m;
        loop.quit();
    });
    helper.begin();
    // 16000 × 2 / 5 = 6400 bytes, which is 3200 samples of 16-bit audio. The size of pcm is
    // counted in bytes, and mid() clips the last chunk to whatever is left.
    constexpr qsizetype kChunk = 16000 * 2 / 5; // 0.4 s, as the microphone delivers it
    for (qsizetype at = 0; at < pcm->size(); at += kChunk)
        helper.feed(pcm->mid(at, kChunk));
    helper.finish();
    // This blocks until one of the two handlers above quits the loop.
    loop.exec();
    if (!failure.isEmpty()) {
        err << "halyard: " << failure << "\n";
        return 1;
    }
    // Recognised text goes to stdout, while every error message above goes to stderr.
    QTextStream(stdout) << text << "\n";
    return 0;
}

} // namespace halyard
