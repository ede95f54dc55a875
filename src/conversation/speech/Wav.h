#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace halyard::speech {

// A RIFF WAVE file of 16-bit PCM or 32-bit float, any rate and channel count,
// as 16 kHz mono 16-bit samples; none with a one-line reason.
std::optional<QByteArray> decodeWav(const QByteArray& file, QString* error);

} // namespace halyard::speech
