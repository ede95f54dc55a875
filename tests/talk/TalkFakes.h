#pragma once

// Stand-ins for the desktop behind Talk: a microphone that is there, a
// recogniser that hears what the test says, and a screen capture that waits
// for the test to pick or cancel.

#include "FakeConnector.h"

#include "base/Clock.h"
#include "conversation/Recognizer.h"
#include "model/AppModel.h"
#include "platform/AudioInput.h"
#include "platform/ScreenCapture.h"
#include "talk/ChatController.h"

#include <QImage>

namespace halyard::test {

class FakeAudio final : public platform::AudioInput {
public:
    bool hasDevice() const override { return true; }
    bool start(std::function<void(const QByteArray&)>, QString*) override { return true; }
    void stop() override {}
};

class ScriptedRecognizer final : public Recognizer {
public:
    bool installed = true;
    bool available() const override { return installed; }
    bool ready() const override { return true; }
    void begin() override {}
    void feed(const QByteArray&) override {}
    void finish() override { emit result(m_heard, true); }
    void cancel() override {}
    void hear(const QString& text, bool final = false)
    {
        m_heard = text;
        emit result(text, final);
    }

private:
    QString m_heard;
};

class FakeCapture final : public platform::ScreenCapture {
public:
    QString path;
    std::function<void(bool)> done;
    int asked = 0;

    void capture(const QString& p, std::function<void(bool)> d) override
    {
        ++asked;
        path = p;
        done = std::move(d);
    }
    // The user dragged out a region of that size.
    void pick(QSize size)
    {
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        img.save(path, "PNG");
        std::exchange(done, {})(true);
    }
    void cancel() { std::exchange(done, {})(false); }
};

struct TalkFakes {
    FakeAudio audio;
    ScriptedRecognizer recognizer;
    FakeCapture capture;
    bool screenAllowed = true;
    int screenAsked = 0;

    TalkServices services()
    {
        TalkServices s;
        s.audio = &audio;
        s.recognizer = &recognizer;
        s.capture = &capture;
        s.screenAllowed = [this] { return screenAllowed; };
        s.askScreen = [this] { ++screenAsked; };
        s.screenInstruction = [] { return QStringLiteral("Screenshots need an X11 session."); };
        return s;
    }
};

// A Talk controller over a model holding `view`, in virtual time, with a
// connector stand-in answering its requests.
struct TalkWorld {
    FakeClock clock;
    ScopedClock scope{&clock};
    FakeConnector connector;
    AppModel model;
    TalkFakes fakes;
    ChatController chat{model, fakes.services()};

    explicit TalkWorld(const MeshView& view) { model.applyView(view); }
};

} // namespace halyard::test
