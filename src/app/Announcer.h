#pragma once

// Tells assistive technology, beside the desktop notification, when agents
// start needing the user: the sentence becomes the accessible description
// of a shown window of ours (the bar) with a change event, which screen
// readers following that window speak, and the status item's tooltip. Where
// Qt can send a polite announcement, it goes out as one too.

#include "connector/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace halyard {

// "heron needs you: Deploy to staging?" for one new question; "2 agents need
// you: heron, otter" for several. Nothing for items that ask nothing.
// `agentName` gives an agent's name by id (empty when unknown).
std::optional<QString> needsYouAnnouncement(const QList<Item>& items,
                                            const std::function<QString(const QString&)>& agentName);

class Announcer final : public QObject {
    Q_OBJECT
public:
    explicit Announcer(QObject* parent = nullptr);

    // The widget whose description carries the sentence.
    void setTarget(QWidget* target);
    void announce(const QString& sentence);
    QString last() const { return m_last; }

    // Also given the sentence (the status item's tooltip).
    std::function<void(const QString&)> onAnnounce;

private:
    QPointer<QWidget> m_target;
    QString m_last;
};

} // namespace halyard
