/*
 * decodeWav walks the RIFF chunks, takes the format from "fmt " and the samples from "data",
 * averages the channels to mono float, resamples to 16 kHz and writes little-endian 16-bit samples
 * back out. resample is a windowed-sinc interpolator with a Hann window spanning 16 zero crossings
 * on each side, and it is normalised by the sum of its weights.
 */
#include "Wav.h"

#include "SpeechModel.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace halyard::speech {

std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate)
{
    if (fromRate == toRate || in.empty())
        return in;
    // Windowed sinc: going down, everything above the new Nyquist frequency
    // is filtered out first, or a voice's hiss folds back into the band the
    // recogniser listens to.
    constexpr int kZeros = 16;
    constexpr double kPi = 3.14159265358979323846;
    // For 44100 to 16000: step is 2.75625, cutoff is 0.3628 × 0.95 ≈ 0.345, and reach is about 46
    // input samples on each side. For 8000 to 16000: step is 0.5, cutoff is 0.95, and reach is
    // about 16.8.
    const double step = double(fromRate) / toRate;
    const double cutoff = std::min(1.0, 1.0 / step) * 0.95;
    const double reach = kZeros / cutoff;
    const auto n = qsizetype(in.size());
    // For example, 44100 samples at 44.1 kHz give floor(44100 / 2.75625) = 16000 outputs.
    std::vector<float> out(size_t(std::floor(double(n) / step)));
    for (size_t i = 0; i < out.size(); ++i) {
        const double centre = double(i) * step;
        // Near the ends the window is cut short by the bounds of the input. Dividing by the summed
        // weights makes up for this.
        const auto first = std::max<qsizetype>(0, qsizetype(std::ceil(centre - reach)));
        const auto last = std::min<qsizetype>(n - 1, qsizetype(std::floor(centre + reach)));
        double sum = 0, weights = 0;
        for (qsizetype k = first; k <= last; ++k) {
            const double x = (double(k) - centre) * cutoff;
            const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            // Since |x| is at most reach × cutoff = kZeros, the Hann term falls from 1 at the
            // centre to 0 at the edge of the reach.
            const double window = 0.5 + 0.5 * std::cos(kPi * x / kZeros); // Hann
            const double w = sinc * window;
            sum += w * in[size_t(k)];
            weights += w;
        }
        // Normalised so a steady level stays itself, at the edges too.
        out[i] = float(weights != 0 ? sum / weights : 0);
    }
    return out;
}

std::optional<QByteArray> decodeWav(const QByteArray& file, QString* error)
{
    const auto fail = [error](const QString& why) {
        *error = why;
        return std::optional<QByteArray>{};
    };
    // The 12-byte header is "RIFF", a size and "WAVE". The RIFF size itself is not checked.
    if (file.size() < 12 || !file.startsWith("RIFF") || file.mid(8, 4) != "WAVE")
        return fail(QStringLiteral("not a WAVE file"));

    int format = 0, channels = 0, rate = 0, bits = 0;
    QByteArray data;
    bool haveData = false;
    qsizetype at = 12;
    // Each chunk has an 8-byte header of id and little-endian size. avail is clamped to the bytes
    // actually present, so a truncated data chunk yields what the file holds.
    while (at + 8 <= file.size()) {
        const QByteArray id = file.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(file.constData() + at + 4);
        const qsizetype body = at + 8;
        const qsizetype avail = std::min<qsizetype>(size, file.size() - body);
        if (id == "fmt " && avail >= 16) {
            format = qFromLittleEndian<quint16>(file.constData() + body);
            channels = qFromLittleEndian<quint16>(file.constData() + body + 2);
            rate = int(qFromLittleEndian<quint32>(file.constData() + body + 4));
            bits = qFromLittleEndian<quint16>(file.constData() + body + 14);
            // In the extensible form, the sub-format GUID begins at offset 24, and its first two
            // bytes carry the format code.
            if (format == 0xFFFE && avail >= 26) // extensible: the real format follows
                format = qFromLittleEndian<quint16>(file.constData() + body + 24);
        } else if (id == "data") {
            data = file.mid(body, avail);
            haveData = true;
        }
        // Chunks are padded to even length, so an odd size skips one pad byte. A repeated fmt or
        // data chunk replaces the earlier one.
        at = body + qsizetype(size) + (size & 1);
    }
    // The checks come after the walk, so fmt and data may appear in either order.
    if (channels <= 0 || rate <= 0)
        return fail(QStringLiteral("the WAVE file has no usable format"));
    if (!haveData)
        return fail(QStringLiteral("the WAVE file has no sound data"));
    const bool pcm16 = format == 1 && bits == 16, float32 = format == 3 && bits == 32;
    if (!pcm16 && !float32)
        return fail(QStringLiteral("only 16-bit PCM or 32-bit float WAVE files are read"));

    const int width = bits / 8;
    // A frame is width × channels bytes, for example 4 bytes for 16-bit stereo. A trailing partial
    // frame is dropped.
    const qsizetype frames = data.size() / (width * channels);
    std::vector<float> mono(size_t(frames), 0.0f);
    for (qsizetype f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            const char* p = data.constData() + (f * channels + c) * width;
            if (pcm16) {
                // Dividing by 32768 maps the samples to the range -1 to just under 1.
                sum += float(qFromLittleEndian<qint16>(p)) / 32768.0f;
            } else {
                float v;
                std::memcpy(&v, p, 4);
                sum += v;
            }
        }
        mono[size_t(f)] = sum / float(channels);
    }

    const std::vector<float> resampled = resample(mono, rate, kSampleRate);
    QByteArray out(qsizetype(resampled.size()) * 2, Qt::Uninitialized);
    for (size_t i = 0; i < resampled.size(); ++i) {
        // Clamping sends 1.0 to 32767 instead of overflowing, and lround rounds halves away from
        // zero.
        const double v = std::clamp(double(resampled[i]) * 32768.0, -32768.0, 32767.0);
        qToLittleEndian<qint16>(qint16(std::lround(v)), out.data() + qsizetype(i) * 2);
    }
    return out;
}

} // namespace halyard::speech
