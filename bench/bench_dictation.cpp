// Dictation accuracy and cost: Talk-like commands spoken by espeak-ng at two
// speeds through the real helper (base and tiny models): word error rate,
// real-time factor, the helper's CPU while it listens to silence, and this
// process's memory (the app's side) while the helper runs. Then the same
// commands from other synthetic speakers Debian offers (base model), to tell
// the recogniser's errors from one voice's. Each utterance heard wrong is
// printed with what was heard.
// Needs the speech model (scripts/fetch-speech-model) and espeak-ng; the other
// speakers need flite and festival with festvox-us-slt-hts.

#include "../tests/conversation/SpeechSupport.h"

#include "conversation/SpeechHelper.h"
#include "conversation/speech/Wav.h"

#include "QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

using namespace halyard;

namespace {

// Each command is scored once per entry in kSpeeds for the shared espeak-ng clips (up to 2 × 40 =
// 80 utterances), and once per voice in BM_AccuracyByVoice (40 utterances).
const QStringList kCommands = {
    "ask the api agent to run the tests",
    "tell codex to fix the failing build",
    "start a new agent in the web project",
    "stop the tests on the build server",
    "open the inbox",
    "what is the backend agent working on",
    "ask claude to review the pull request",
    "run the linter on the frontend",
    "tell the docs agent to update the readme",
    "close the agent in the payments repo",
    "ask gemini to write unit tests for the parser",
    "deploy the staging branch",
    "show me the logs from the worker",
    "tell the agent on the laptop to commit its changes",
    "restart the database migration",
    "ask the api agent why the tests failed",
    "summarize what the agents did today",
    "tell opencode to refactor the login page",
    "start an agent on the remote machine",
    "ask codex to add type hints to the client",
    "run the benchmarks again",
    "tell the mobile agent to bump the version",
    "check the disk space on the server",
    "ask the agent to explain the error",
    "create a branch for the new feature",
    "tell grok to look at the flaky test",
    "merge the main branch into the feature branch",
    "ask the infra agent to renew the certificates",
    "stop all the agents",
    "tell the api agent to use the new endpoint",
    "write a changelog entry for this release",
    "ask claude to split the large file",
    "open a peek on the backend agent",
    "tell the search agent to rebuild the index",
    "run the end to end tests with the headless browser",
    "ask the agent to install the missing package",
    "tell codex the build is green now",
    "review the changes in the settings screen",
    "ask the data agent to export the report as csv",
    "tell the agent to wait for my answer",
};
// Passed as the speed argument of test::speak; the shared clips speak every command once at each
// of these values.
const int kSpeeds[] = {140, 190};

// One utterance: text is the reference for the word error rate, and pcm is the decoded audio,
// which score counts as 2 bytes a sample at 16000 samples a second; pcm is empty when the WAVE
// file could not be read or decoded.
struct Clip {
    QString text;
    QByteArray pcm;
};

// A speaker: the command that writes the text in file %1 as the WAVE file %2.
struct Voice {
    const char* name;
    // The program comes first, then its arguments; arguments exactly equal to "%1" or "%2" are
    // replaced per utterance in clips(const Voice&).
    QStringList command;
};

// The benchmark's range argument indexes this table, so adding a speaker here adds a run through
// DenseRange.
const Voice kVoices[] = {
    {"espeak-ng en-us+m3", {"espeak-ng", "-v", "en-us+m3", "-s", "160", "-f", "%1", "-w", "%2"}},
    {"espeak-ng en-gb-x-rp", {"espeak-ng", "-v", "en-gb-x-rp", "-s", "160", "-f", "%1", "-w", "%2"}},
    {"flite slt", {"flite", "-voice", "slt", "-f", "%1", "-o", "%2"}},
    {"flite awb", {"flite", "-voice", "awb", "-f", "%1", "-o", "%2"}},
    {"festival slt (HTS)", {"text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", "%1", "-o", "%2"}},
};

// Gives an empty array when the file cannot be opened or decodeWav has no value; the reason in why
// is dropped.
QByteArray readWav(const QString& path)
{
    QFile f(path);
    QString why;
    return f.open(QIODevice::ReadOnly) ? speech::decodeWav(f.readAll(), &why).value_or(QByteArray()) : QByteArray();
}

// Synthesised once per process on first call and shared by the base and tiny runs, so both models
// hear the same audio; a command that test::speak fails on is left out, so there can be fewer than
// 80 clips.
const std::vector<Clip>& clips()
{
    static std::vector<Clip> all = [] {
        std::vector<Clip> out;
        QTemporaryDir dir;
        for (int speed : kSpeeds)
            for (const QString& c : kCommands) {
                // The same path is reused for every utterance; readWav reads it before the next
                // speak overwrites it.
                const QString wav = dir.filePath("c.wav");
                if (test::speak(c, wav, speed))
                    out.push_back({c, readWav(wav)});
            }
        return out;
    }();
    return all;
}

// The commands in `voice`, or none when its program is missing.
std::vector<Clip> clips(const Voice& voice)
{
    // Any failure (text file, a program that cannot start, a timeout or a nonzero exit) returns an
    // empty list, dropping clips already made, which the caller reads as the speaker being
    // unavailable.
    std::vector<Clip> out;
    QTemporaryDir dir;
    const QString text = dir.filePath("c.txt"), wav = dir.filePath("c.wav");
    for (const QString& c : kCommands) {
        QFile t(text);
        // Truncate keeps a shorter command from ending with the tail of the one before.
        if (!t.open(QIODevice::WriteOnly | QIODevice::Truncate) || t.write(c.toUtf8() + '\n') < 0)
            return {};
        t.close();
        QStringList args = voice.command.mid(1);
        for (QString& a : args)
            a = a == "%1" ? text : a == "%2" ? wav : a;
        QProcess p;
        p.start(voice.command.first(), args);
        // A program that is not installed never starts, so waitForFinished returns false here;
        // each utterance gets at most 60 seconds.
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        out.push_back({c, readWav(wav)});
    }
    return out;
}

// Runs a nested event loop until the final result or a failure; partial results are ignored and a
// failure returns an empty string.
QString transcribe(SpeechHelper& h, const QByteArray& pcm)
{
    QEventLoop loop;
    QString text;
    auto c1 = QObject::connect(&h, &Recognizer::result, &loop, [&](const QString& t, bool final) {
        if (final) {
            text = t;
            loop.quit();
        }
    });
    auto c2 = QObject::connect(&h, &Recognizer::failed, &loop, [&](const QString&) { loop.quit(); });
    h.begin();
    // 8000 bytes of silence before and after the speech, that is 4000 samples or 0.25 s at the
    // rate score assumes.
    const QByteArray pad(8000, 0);
    const QByteArray all = pad + pcm + pad;
    // 6400-byte chunks are 0.2 s each; the last chunk is whatever remains, as mid returns only the
    // bytes left.
    for (qsizetype at = 0; at < all.size(); at += 6400)
        h.feed(all.mid(at, 6400));
    h.finish();
    loop.exec();
    // Disconnected before returning so a later call's signals reach only its own loop and
    // captures.
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    return text;
}

// The helper binary comes from the build definition and the model name is passed as --model.
SpeechHelper::Options options(const QString& model)
{
    SpeechHelper::Options o;
    o.program = HALYARD_SPEECH_BIN;
    o.arguments = {"--model", model};
    return o;
}

// Parses after the last ')' because the command name in parentheses may contain spaces; splitting
// from the state field makes index 11 utime and 12 stime, both in clock ticks, summed and divided
// by ticks per second. Gives 0 when the process's stat cannot be read.
double cpuSeconds(qint64 pid)
{
    QFile f(QString("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QString s = QString::fromLatin1(f.readAll());
    const QStringList parts = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return (parts.value(11).toDouble() + parts.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// VmRSS is in kB, so "VmRSS:  123456 kB" gives 123456 / 1024 ≈ 120.6 MB; 0 when the file or line
// is missing.
double rssMb(qint64 pid)
{
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmRSS:"))
            return l.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

bool ready(benchmark::State& state)
{
    if (const QString why = test::speechSkipReason(); !why.isEmpty()) {
        state.SkipWithError(qPrintable(why));
        return false;
    }
    return true;
}

// errors holds word errors weighted by length, words the reference word count, audio the seconds
// of speech, busy the wall-clock seconds spent transcribing.
struct Score {
    double errors = 0, words = 0, audio = 0, busy = 0;
};

// A 5-word command heard with WER 0.2 adds 1 error and 5 words, so the overall rate weights long
// commands more than per-utterance averaging would.
void score(SpeechHelper& h, const std::vector<Clip>& clips, Score& s)
{
    for (const Clip& c : clips) {
        QElapsedTimer t;
        t.start();
        const QString heard = transcribe(h, c.pcm);
        // Wall time, including the padding and the wait for the final result.
        s.busy += double(t.nsecsElapsed()) / 1e9;
        const double n = double(test::words(c.text).size());
        const double wer = test::wordErrorRate(c.text, heard);
        if (wer > 0)
            fprintf(stderr, "%5.0f%%  %s\n        %s\n", wer * 100, qPrintable(c.text), qPrintable(heard));
        s.errors += wer * n;
        s.words += n;
        // Padding is not counted: 64000 bytes of speech is 64000 / 2 / 16000 = 2 s.
        s.audio += double(c.pcm.size()) / 2 / 16000;
    }
}

void BM_Accuracy(benchmark::State& state, const char* model)
{
    if (!ready(state))
        return;
    const auto& all = clips();
    SpeechHelper h(options(model));
    transcribe(h, QByteArray(3200, 0)); // load the model outside the measure
    Score s;
    // With Iterations(1) the loop body runs once, so the counters describe one pass over every
    // clip.
    for (auto _ : state)
        score(h, all, s);
    state.counters["utterances"] = double(all.size());
    // For example 12 word errors over 400 reference words gives 3.
    state.counters["wer_percent"] = 100.0 * s.errors / s.words;
    // Busy time over audio time: 20 s to transcribe 100 s of speech gives 0.2, faster than real
    // time.
    state.counters["rtf"] = s.busy / s.audio;
}
BENCHMARK_CAPTURE(BM_Accuracy, base, "base")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Accuracy, tiny, "tiny")->Iterations(1)->Unit(benchmark::kSecond);

// The base model on each other speaker, at its own pace.
void BM_AccuracyByVoice(benchmark::State& state)
{
    if (!ready(state))
        return;
    const Voice& voice = kVoices[state.range(0)];
    state.SetLabel(voice.name);
    // Synthesised afresh on each run, not cached like the shared clips.
    const std::vector<Clip> all = clips(voice);
    if (all.empty()) {
        state.SkipWithError("the speaker's program is not installed (scripts/bootstrap)");
        return;
    }
    SpeechHelper h(options("base"));
    // Loads the model before the measured loop, as in BM_Accuracy.
    transcribe(h, QByteArray(3200, 0));
    Score s;
    for (auto _ : state)
        score(h, all, s);
    state.counters["utterances"] = double(all.size());
    // No real-time factor here, as only accuracy per speaker is compared.
    state.counters["wer_percent"] = 100.0 * s.errors / s.words;
}
// One run per entry of kVoices, with indices 0 to 4.
BENCHMARK(BM_AccuracyByVoice)->DenseRange(0, int(std::size(kVoices)) - 1)->Iterations(1)->Unit(benchmark::kSecond);

// Silence fed at the microphone's pace: the helper's CPU as a share of one core.
void BM_ListeningToSilence(benchmark::State& state)
{
    if (!ready(state))
        return;
    SpeechHelper h(options("base"));
    transcribe(h, QByteArray(3200, 0));
    // The app's memory before the helper starts listening, for comparison with the reading taken
    // while it listens.
    const double appBefore = rssMb(QCoreApplication::applicationPid());
    double cpu = 0, seconds = 0, helperRss = 0, appDuring = 0;
    for (auto _ : state) {
        h.begin();
        // CPU time at the start of the window, read after begin so only listening is counted.
        const double c0 = cpuSeconds(h.processId());
        QElapsedTimer t;
        t.start();
        const QByteArray chunk(6400, 0); // 0.2 s
        for (int i = 0; i < 50; ++i) { // 10 s
            h.feed(chunk);
            QEventLoop loop;
            // The nested loop waits 200 ms between chunks, holding the feed to real time while
            // still delivering events.
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // CPU seconds over wall seconds: 0.5 s of CPU over 10.1 s gives about 5% of one core.
        cpu += cpuSeconds(h.processId()) - c0;
        seconds += double(t.nsecsElapsed()) / 1e9;
        // Both memory readings are taken while the helper is still listening, before cancel ends
        // the utterance.
        helperRss = rssMb(h.processId());
        appDuring = rssMb(QCoreApplication::applicationPid());
        // cancel rather than finish, so no transcript of the silence is waited for.
        h.cancel();
    }
    state.counters["helper_cpu_percent"] = 100.0 * cpu / seconds;
    state.counters["helper_rss_mb"] = helperRss;
    state.counters["app_rss_mb_before"] = appBefore;
    state.counters["app_rss_mb_listening"] = appDuring;
}
BENCHMARK(BM_ListeningToSilence)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

HALYARD_QT_BENCHMARK_MAIN()
