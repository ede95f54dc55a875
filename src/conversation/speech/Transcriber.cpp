/*
 * Drives the VAD and the recogniser. feed() cuts incoming audio into 512-sample windows, appends
 * each one to a rolling copy (m_heard) and passes it to the VAD. While speech is under way, the
 * utterance so far is decoded again every 6400 samples to produce a partial result. Each finished
 * VAD segment is decoded once, with margins, and appended to m_committed. end() pads the leftover
 * samples, flushes the VAD, emits the final text and resets. All positions are sample counts since
 * start(), and position i lives at m_heard[i - m_heardFrom].
 */
#include "Transcriber.h"

#include <QFileInfo>

#include <algorithm>

namespace halyard::speech {

namespace {
constexpr int kWindow = 512;                       // Silero's frame at 16 kHz
constexpr int kLeadIn = kSampleRate * 35 / 100;     // before a segment: the first consonant
constexpr int kTail = kSampleRate * 3 / 10;         // after it: a closing "s" or "t"
constexpr int kPreroll = kSampleRate * 6 / 10;      // speech began this long before the VAD is sure
// 30 s is 480000 samples. feedWindow lets the copy grow to 720000 before cutting it back to this.
constexpr int kKeep = kSampleRate * 30;             // a longest segment (20 s) and its margins
constexpr int kPartialEvery = kSampleRate * 2 / 5;  // 0.4 s of audio
} // namespace

std::unique_ptr<Transcriber> Transcriber::open(const ModelFiles& files, QString* error)
{
    for (const QString& p : {files.library, files.encoder, files.decoder, files.tokens, files.vad}) {
        if (!QFileInfo(p).isFile()) {
            *error = QStringLiteral("the speech model is not installed (%1 is missing)").arg(p);
            return nullptr;
        }
    }
    // The unique_ptr owns the object from this point on, so every early return destroys whatever
    // was created. The destructor skips handles that are still null.
    std::unique_ptr<Transcriber> t(new Transcriber);
    if (!sherpa::load(files.library, &t->m_api, error))
        return nullptr;

    // The configs below hold raw pointers into these byte arrays, so the arrays must stay alive
    // while the create calls read them.
    const QByteArray enc = files.encoder.toLocal8Bit(), dec = files.decoder.toLocal8Bit(),
                     tok = files.tokens.toLocal8Bit(), vad = files.vad.toLocal8Bit();
    sherpa::RecognizerConfig rc{};
    // Frames of 80 features are taken at 16 kHz.
    rc.feat = {kSampleRate, 80};
    rc.model.tokens = tok.constData();
    rc.model.numThreads = 2;
    rc.model.provider = "cpu";
    rc.model.moonshine.encoder = enc.constData();
    rc.model.moonshine.mergedDecoder = dec.constData();
    t->m_recognizer = t->m_api.createRecognizer(&rc);
    if (!t->m_recognizer) {
        *error = QStringLiteral("the speech model would not load");
        return nullptr;
    }

    sherpa::VadConfig vc{};
    // In field order: threshold 0.5, minimum silence 0.4 s, minimum speech 0.2 s, a 512-sample
    // window and a maximum segment of 20 s. The buffer passed below holds 60 s.
    vc.silero = {vad.constData(), 0.5f, 0.4f, 0.2f, kWindow, 20.0f};
    vc.sampleRate = kSampleRate;
    vc.numThreads = 1;
    vc.provider = "cpu";
    t->m_vad = t->m_api.createVad(&vc, 60.0f);
    if (!t->m_vad) {
        *error = QStringLiteral("the voice activity model would not load");
        return nullptr;
    }
    return t;
}

Transcriber::~Transcriber()
{
    if (m_vad)
        m_api.destroyVad(m_vad);
    if (m_recognizer)
        m_api.destroyRecognizer(m_recognizer);
}

QString Transcriber::decode(const float* samples, int n)
{
    // Each call gets a fresh stream, so decodes never share state. The result and the stream are
    // both freed before returning.
    const sherpa::Stream* s = m_api.createStream(m_recognizer);
    m_api.acceptWaveform(s, kSampleRate, samples, n);
    m_api.decode(m_recognizer, s);
    const sherpa::RecognizerResult* r = m_api.result(s);
    // A null result or null text gives an empty string, and simplified() collapses runs of
    // whitespace.
    const QString text = r && r->text ? QString::fromUtf8(r->text).simplified() : QString();
    if (r)
        m_api.destroyResult(r);
    m_api.destroyStream(s);
    return text;
}

void Transcriber::start()
{
    // Starting is simply a full reset.
    cancel();
}

void Transcriber::cancel()
{
    // Every counter goes back to zero, so the next samples count from position 0 in step with the
    // freshly reset VAD.
    m_api.vadReset(m_vad);
    m_committed.clear();
    m_pending.clear();
    m_heard.clear();
    m_heardFrom = 0;
    m_fed = 0;
    m_speechFrom = 0;
    m_sinceDecode = 0;
    m_inSpeech = false;
    m_lastSent.clear();
}

void Transcriber::feed(const float* samples, int n)
{
    m_pending.insert(m_pending.end(), samples, samples + n);
    // For example, 700 pending samples give one 512-sample window, and the remaining 188 wait for
    // the next call.
    size_t at = 0;
    for (; at + kWindow <= m_pending.size(); at += kWindow)
        feedWindow(m_pending.data() + at, kWindow);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(at));
}

void Transcriber::feedWindow(const float* samples, int n)
{
    m_heard.insert(m_heard.end(), samples, samples + n);
    m_fed += n;
    // Dropping only past 720000 samples, down to 480000, advances m_heardFrom by the amount
    // dropped. This keeps absolute positions valid.
    if (m_heard.size() > size_t(kKeep + kKeep / 2)) { // trimmed now and then, not every window
        const auto drop = long(m_heard.size()) - kKeep;
        m_heard.erase(m_heard.begin(), m_heard.begin() + drop);
        m_heardFrom += drop;
    }

    m_api.vadAccept(m_vad, samples, n);
    const bool detected = m_api.vadDetected(m_vad) != 0;
    // At the onset of speech, the partial range begins 9600 samples back, but never before the
    // oldest sample still kept.
    if (detected && !m_inSpeech) {
        m_inSpeech = true;
        m_speechFrom = std::max(m_heardFrom, m_fed - kPreroll);
        m_sinceDecode = 0;
    }
    if (m_inSpeech)
        m_sinceDecode += n;
    drainSegments();
    // With 512-sample windows, 13 of them (6656 samples) are the first count to reach 6400 and
    // trigger a partial.
    if (m_inSpeech && m_sinceDecode >= kPartialEvery) {
        m_sinceDecode = 0;
        emitPartial(decodeHeard(m_speechFrom, m_fed));
    }
}

QString Transcriber::decodeHeard(qint64 from, qint64 to)
{
    // The range is clamped to the audio that is kept. A range ending past m_fed is copied up to
    // m_fed and then zero-padded, so a segment ending now with its 4800-sample tail gets 4800
    // zeros.
    from = std::max(from, m_heardFrom);
    std::vector<float> piece(m_heard.begin() + (from - m_heardFrom),
                             m_heard.begin() + (std::min(to, m_fed) - m_heardFrom));
    piece.resize(size_t(std::max<qint64>(to - from, 0)), 0.0f); // past the end of the audio: silence
    return decode(piece.data(), int(piece.size()));
}

void Transcriber::drainSegments()
{
    bool any = false;
    while (!m_api.vadEmpty(m_vad)) {
        const sherpa::SpeechSegment* seg = m_api.vadFront(m_vad);
        if (seg && seg->n > 0) {
            // The segment counts samples as we do; should it ever not lie
            // within what we kept, it is decoded as the VAD cut it.
            const qint64 from = seg->start, to = qint64(seg->start) + seg->n;
            // The margins are taken from the copy only when the VAD's span lies wholly within it.
            const bool ours = from >= m_heardFrom && to <= m_fed;
            // The margins are 5600 samples before the segment and 4800 after it.
            const QString text = ours ? decodeHeard(from - kLeadIn, to + kTail) : decode(seg->samples, seg->n);
            if (!text.isEmpty())
                m_committed << text;
        }
        if (seg)
            m_api.destroySegment(seg);
        // Each front segment is freed and popped, even when it is null or empty, so the loop
        // always advances.
        m_api.vadPop(m_vad);
        any = true;
    }
    // After a segment, the in-speech state is taken fresh from the VAD and the next utterance's
    // range restarts at now minus the pre-roll. The partial then carries only the committed text.
    if (any) {
        m_inSpeech = m_api.vadDetected(m_vad) != 0;
        m_speechFrom = std::max(m_heardFrom, m_fed - kPreroll);
        emitPartial({});
    }
}

QString Transcriber::joined(const QString& current) const
{
    QStringList all = m_committed;
    if (!current.isEmpty())
        all << current;
    return all.join(QLatin1Char(' '));
}

void Transcriber::emitPartial(const QString& current)
{
    const QString text = joined(current);
    // An unchanged text is not sent again, and an empty text is never sent.
    if (text == m_lastSent || text.isEmpty())
        return;
    m_lastSent = text;
    if (emitEvent)
        emitEvent({{"event", "partial"}, {"text", text}});
}

void Transcriber::end()
{
    // Leftover samples shorter than one window are zero-padded to 512 so that the VAD still sees
    // them. The flush then forces out any segment still open.
    if (!m_pending.empty()) {
        m_pending.resize(kWindow, 0.0f);
        feedWindow(m_pending.data(), kWindow);
        m_pending.clear();
    }
    m_api.vadFlush(m_vad);
    drainSegments();
    const QString text = joined({});
    if (emitEvent)
        emitEvent({{"event", "final"}, {"text", text}});
    // The reset leaves emitEvent in place, so the same object can serve the next start().
    cancel();
}

} // namespace halyard::speech
