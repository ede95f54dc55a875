#pragma once

// Speech to text fed with 16 kHz mono 16-bit audio. Results and failures
// arrive on the main thread.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace halyard {

class Recognizer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The recogniser and its model are installed (it may still fail to load).
    virtual bool available() const = 0;
    // The model is loaded and hears what it is fed; audio fed before is kept.
    virtual bool ready() const = 0;
    // A new utterance begins.
    virtual void begin() = 0;
    virtual void feed(const QByteArray& pcm) = 0;
    // No more audio: a final result follows.
    virtual void finish() = 0;
    // No more audio and no result wanted.
    virtual void cancel() = 0;

signals:
    void becameReady();
    // The whole text so far; `final` once after finish().
    void result(const QString& text, bool final);
    void failed(const QString& message);
};

} // namespace halyard
