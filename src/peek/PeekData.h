#pragma once

// The transcript record the connector answers for one agent on api/peek,
// decoded whole or not at all.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace halyard {

struct PeekMsg {
    QString role; // "me", "tool", or anything else for the agent
    QString text;
    std::optional<qint64> ts; // epoch ms

    bool operator==(const PeekMsg&) const = default;
};

struct PeekSub {
    QString description;
    qint64 started = 0; // epoch ms

    bool operator==(const PeekSub&) const = default;
};

struct PeekData {
    std::optional<QList<PeekMsg>> messages;
    std::optional<QList<PeekSub>> subagents;
    std::optional<QString> model;
    std::optional<QString> branch;
    std::optional<QString> screen;

    int messageCount() const { return messages ? int(messages->size()) : 0; }
    bool operator==(const PeekData&) const = default;
};

// Unknown keys are ignored; a message or subagent missing a required key, or
// any listed key of the wrong type, fails the whole record.
std::optional<PeekData> peekDataFromJson(const QJsonValue& value);
std::optional<PeekData> decodePeekData(const QByteArray& json);

// Role, time and the first 40 characters: a message's identity in the list
// and for keeping the reading position.
QString messageIdentity(const PeekMsg& msg);

} // namespace halyard
