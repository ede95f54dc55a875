// halyard-speech: the offline speech recogniser, as a helper process of
// halyard. It speaks JSON lines on stdin and stdout (see SpeechModel.h), so
// the model's memory stays out of the app and a fault here cannot take the
// app down. It ends when its input closes.

#include "SpeechModel.h"
#include "Transcriber.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

using namespace halyard::speech;

namespace {

void send(const QJsonObject& o)
{
    const QByteArray l = line(o);
    std::fwrite(l.constData(), 1, size_t(l.size()), stdout);
    std::fflush(stdout);
}

void sendError(const QString& message, bool fatal)
{
    send({{"event", "error"}, {"message", message}, {"fatal", fatal}});
}

} // namespace

int main(int argc, char** argv)
{
    QString dir = modelDir();
    QString variant = QStringLiteral("base");
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--dir")
            dir = QString::fromLocal8Bit(argv[i + 1]);
        else if (a == "--model")
            variant = QString::fromLocal8Bit(argv[i + 1]);
    }

    QString error;
    auto t = Transcriber::open(modelFiles(dir, variant), &error);
    if (!t) {
        sendError(error, true);
        return 3;
    }
    t->emitEvent = send;
    send({{"event", "ready"}});

    std::string raw;
    std::vector<float> samples;
    while (std::getline(std::cin, raw)) {
        const auto o = parseLine(QByteArray::fromStdString(raw));
        const QString op = o ? o->value("op").toString() : QString();
        if (op == QLatin1String("audio")) {
            const QByteArray pcm = QByteArray::fromBase64(o->value("pcm").toString().toLatin1());
            const auto* s16 = reinterpret_cast<const qint16*>(pcm.constData());
            samples.resize(size_t(pcm.size() / 2));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(s16[i]) / 32768.0f;
            t->feed(samples.data(), int(samples.size()));
        } else if (op == QLatin1String("start")) {
            t->start();
        } else if (op == QLatin1String("end")) {
            t->end();
        } else if (op == QLatin1String("cancel")) {
            t->cancel();
        } else {
            sendError(QStringLiteral("not a request: %1").arg(QString::fromStdString(raw).left(80)), false);
        }
    }
    return 0;
}
