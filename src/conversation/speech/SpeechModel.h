#pragma once

// Where the offline speech recogniser lives once scripts/fetch-speech-model
// has put it in the cache folder, and the wire form of the helper's JSON lines.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace halyard::speech {

struct ModelFiles {
    QString library;   // libsherpa-onnx-c-api.so
    QString encoder;
    QString decoder;   // merged decoder
    QString tokens;
    QString vad;
};

// $HALYARD_SPEECH_DIR, else the halyard/speech folder of the user's caches.
QString modelDir();
// The folder of the running program.
QString programDir();
// "base" (default) or "tiny". The library is the one an install tree carries
// (lib/halyard/speech beside the program's bin folder) when there is one,
// else the one fetched into `dir`, as in a build tree.
ModelFiles modelFiles(const QString& dir, const QString& variant, const QString& program = programDir());
// All files present and the fetch finished.
bool installed(const QString& dir = modelDir(), const QString& variant = QStringLiteral("base"));

// One line of the protocol between halyard and halyard-speech.
// halyard -> helper: {"op":"start"} | {"op":"audio","pcm":base64 s16le 16 kHz mono}
//                    | {"op":"end"} | {"op":"cancel"}
// helper -> halyard: {"event":"ready"} | {"event":"partial","text"} | {"event":"final","text"}
//                    | {"event":"error","message","fatal"}
QByteArray line(const QJsonObject& o);
// A line decoded leniently; none for anything but a JSON object.
std::optional<QJsonObject> parseLine(const QByteArray& line);

inline constexpr int kSampleRate = 16000;

} // namespace halyard::speech
