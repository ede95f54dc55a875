#pragma once

// What the Talk panel holds between openings: the text being written, the
// attached screenshot, the agent it is addressed to, and the token that
// moves the keyboard to the field.

#include "connector/Records.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace halyard {

class ChatState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int focusToken READ focusToken NOTIFY focusTokenChanged)
public:
    using QObject::QObject;

    QString text() const { return m_text; }
    // The picture's file, sent with the next routed request.
    const std::optional<QString>& screenshot() const { return m_screenshot; }
    // The loaded picture for the thumbnail (not published; set before the file).
    const QImage& screenshotImage() const { return m_screenshotImage; }
    int focusToken() const { return m_focusToken; }
    // None: the connector's router decides.
    const std::optional<Agent>& target() const { return m_target; }

    void setText(const QString& text);
    void setScreenshot(const std::optional<QString>& file);
    void setScreenshotImage(const QImage& image) { m_screenshotImage = image; }
    void advanceFocus();
    void setTarget(const std::optional<Agent>& target);

signals:
    void textChanged(const QString&);
    void screenshotChanged();
    void focusTokenChanged(int);
    void targetChanged();

private:
    QString m_text;
    std::optional<QString> m_screenshot;
    QImage m_screenshotImage;
    int m_focusToken = 0;
    std::optional<Agent> m_target;
};

} // namespace halyard
