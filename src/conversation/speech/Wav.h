#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace halyard::speech {

// A RIFF WAVE file of 16-bit PCM or 32-bit float, any rate and channel count,
// as 16 kHz mono 16-bit samples; none with a one-line reason.
std::optional<QByteArray> decodeWav(const QByteArray& file, QString* error);

// Samples at `fromRate` as samples at `toRate`, band-limited to the lower of
// the two rates' Nyquist frequencies.
std::vector<float> resample(const std::vector<float>& in, int fromRate, int toRate);

} // namespace halyard::speech
