#pragma once

// The connector's wire records: plain values, compared and hashed field by field.
// Optional keys are std::optional; an absent and a null key both decode to nullopt.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>

namespace halyard {

struct Option {
    qint64 n = 0;
    QString label;
    std::optional<bool> recommended;

    bool operator==(const Option&) const = default;
};

struct Item {
    QString id;
    QString agent;
    QString kind;
    QString title;
    std::optional<QString> body;
    std::optional<QList<Option>> options;
    std::optional<QStringList> replies;
    qint64 created = 0;

    bool isQuestion() const { return kind == QLatin1String("question"); }
    bool operator==(const Item&) const = default;
};

struct Agent {
    QString id;
    QString machine;
    QString pane;
    QString kind;
    QString name;
    QString title;
    QString cwd;
    QString status;
    qint64 since = 0;
    std::optional<QString> source;
    std::optional<QString> session;
    std::optional<qint64> subagents;
    std::optional<QString> activity;
    std::optional<QString> readOnly; // wire key "read_only"

    // An absent count means none.
    qint64 subagentCount() const { return subagents.value_or(0); }
    bool operator==(const Agent&) const = default;
};

struct Machine {
    QString id;
    QString name;
    QString os;
    bool canRoute = false; // "can_route"
    bool primary = false;
    bool tarn = false;
    QString version;
    std::optional<QStringList> folders;

    bool operator==(const Machine&) const = default;
};

struct MachineState {
    qint64 seq = 0;
    Machine machine;
    QList<Agent> agents;
    QList<Item> inbox;

    bool operator==(const MachineState&) const = default;
};

struct MeshView {
    QString me;
    QList<MachineState> machines;
    QStringList online;
    bool connected = false;
    bool smart = false;
    bool primary = false;
    std::optional<QString> brain;
    std::optional<bool> claudeHooks;          // "claude_hooks"
    std::optional<QString> relayError;        // "relay_error"
    std::optional<QString> tarnInstall;       // "tarn_install"
    std::optional<QString> tarnInstallError;  // "tarn_install_error"

    bool operator==(const MeshView&) const = default;
};

struct Receipt {
    QString req;
    bool ok = false;
    std::optional<QString> agent;
    QString text;

    bool operator==(const Receipt&) const = default;
};

// --- Encoding: the same keys, absent optionals left out. ---
QJsonObject toJson(const Option& v);
QJsonObject toJson(const Item& v);
QJsonObject toJson(const Agent& v);
QJsonObject toJson(const Machine& v);
QJsonObject toJson(const MachineState& v);
QJsonObject toJson(const MeshView& v);
QJsonObject toJson(const Receipt& v);
// Compact UTF-8 JSON of a record.
template <typename T> QByteArray encode(const T& v);

// --- Decoding: whole or nothing. ---
// Snapshot decoder used on the event stream (fast path).
std::optional<MeshView> decodeMeshView(std::string_view json);
std::optional<Receipt> decodeReceipt(std::string_view json);

// The same rules over an already parsed JSON value (small bodies, scenario files).
std::optional<Option> optionFromJson(const QJsonValue& v);
std::optional<Item> itemFromJson(const QJsonValue& v);
std::optional<Agent> agentFromJson(const QJsonValue& v);
std::optional<Machine> machineFromJson(const QJsonValue& v);
std::optional<MachineState> machineStateFromJson(const QJsonValue& v);
std::optional<MeshView> meshViewFromJson(const QJsonValue& v);
std::optional<Receipt> receiptFromJson(const QJsonValue& v);
// Parses bytes with QJsonDocument, then applies the rules above.
std::optional<MeshView> decodeMeshViewQt(const QByteArray& json);
std::optional<Receipt> decodeReceiptQt(const QByteArray& json);

// --- Hashing (all fields). ---
size_t qHash(const Option& v, size_t seed = 0);
size_t qHash(const Item& v, size_t seed = 0);
size_t qHash(const Agent& v, size_t seed = 0);
size_t qHash(const Machine& v, size_t seed = 0);
size_t qHash(const MachineState& v, size_t seed = 0);
size_t qHash(const MeshView& v, size_t seed = 0);
size_t qHash(const Receipt& v, size_t seed = 0);

} // namespace halyard
