/*
 * Works out where the speech files live and frames protocol messages. modelDir tries
 * HALYARD_SPEECH_DIR, then XDG_CACHE_HOME, then ~/.cache. modelFiles maps a folder and a variant
 * to five paths. installed requires all five of them plus a completion marker.
 */
#include "SpeechModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

namespace halyard::speech {

QString modelDir()
{
    const QString env = qEnvironmentVariable("HALYARD_SPEECH_DIR");
    if (!env.isEmpty())
        return env;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/halyard/speech");
}

QString programDir()
{
    // Not QCoreApplication's: the helper runs without one.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

ModelFiles modelFiles(const QString& dir, const QString& variant, const QString& program)
{
    static const QString kLibrary = QStringLiteral("libsherpa-onnx-c-api.so");
    const QString shipped = QDir(program).filePath(QStringLiteral("../lib/halyard/speech/") + kLibrary);
    // For example, a program in /usr/bin gives /usr/bin/../lib/halyard/speech/..., which cleans to
    // /usr/lib/halyard/speech/libsherpa-onnx-c-api.so. When no such file exists, dir/lib/ is used
    // instead.
    const QString library = QFileInfo(shipped).isFile() ? QDir::cleanPath(shipped) : dir + QStringLiteral("/lib/") + kLibrary;
    // Any variant other than "tiny", "large" for example, selects the base model.
    const QString m = dir + QLatin1Char('/') + (variant == QLatin1String("tiny") ? QStringLiteral("tiny") : QStringLiteral("base"));
    return {library, m + QStringLiteral("/encoder_model.onnx"),
            m + QStringLiteral("/decoder_model_merged.onnx"), m + QStringLiteral("/tokens.txt"),
            dir + QStringLiteral("/vad/silero_vad_v5.onnx")};
}

bool installed(const QString& dir, const QString& variant)
{
    const ModelFiles f = modelFiles(dir, variant);
    for (const QString& p : {f.library, f.encoder, f.decoder, f.tokens, f.vad})
        if (!QFileInfo(p).isFile())
            return false;
    // Having all the files present is not enough: the .complete marker must exist as well.
    return QFileInfo::exists(dir + QStringLiteral("/.complete"));
}

QByteArray line(const QJsonObject& o)
{
    // Compact output contains no newlines, so the newline added here is what separates one message
    // from the next.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> parseLine(const QByteArray& line)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
    // Malformed JSON, and also valid JSON that is an array or a scalar, both give nullopt.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace halyard::speech
