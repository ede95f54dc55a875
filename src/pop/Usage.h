#pragma once

// The connector's usage answer and the texts the usage view derives from it.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace halyard {

struct UsageData {
    struct Row {
        QString label;
        int left = 0; // percent remaining
        std::optional<qint64> resets; // ms since 1970
        bool operator==(const Row&) const = default;
    };
    struct Group {
        QString name;
        std::optional<QString> plan;
        QList<Row> rows;
        std::optional<QString> error;
        bool operator==(const Group&) const = default;
    };
    QList<Group> groups;
    bool operator==(const UsageData&) const = default;
};

// Whole or not at all: a missing or mistyped required key refuses the answer;
// a mistyped optional one counts as absent.
std::optional<UsageData> decodeUsage(const QByteArray& body);

// "1d 3h", "2h 5m", "12m", "0m"; a time gone counts as now.
QString resetText(qint64 resetsMs, qint64 nowMs);
// "40% left", with " · " and the reset text when known.
QString usageRowDetail(const UsageData::Row& row, qint64 nowMs);
// Below 15 % left the bar turns to the danger colour.
bool usageLow(int left);
// The tool's colour (sRGB): Claude's clay, a slate blue for every other.
struct Rgb {
    double r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb usageGroupColor(const QString& name);

namespace usage {
inline const QString kReading = QStringLiteral("Reading usage…");
inline const QString kFailed = QStringLiteral("Couldn't read usage.");
inline const QString kEmpty = QStringLiteral(
    "No Codex usage found on this computer. Claude's limits aren't shown: Anthropic's terms don't allow apps to "
    "read your Claude sign-in.");
} // namespace usage

} // namespace halyard
