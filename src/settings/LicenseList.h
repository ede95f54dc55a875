#pragma once

// The open-source components Halyard ships, with their licences: the
// Licenses.json resource written at build time.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace halyard {

struct LicenseList {
    struct Item {
        QString name;
        QString version;
        QString license;
        QString url;
        QString text;
        bool operator==(const Item&) const = default;
    };
    struct Group {
        QString title;
        QList<Item> items;
        bool operator==(const Group&) const = default;
    };
    QList<Group> groups;
};

// Every key required with its type; anything else gives nullopt.
std::optional<LicenseList> decodeLicenseList(const QByteArray& data);

// Licenses.json beside the executable (build tree), else in
// ../share/halyard (installed); empty when neither exists.
QString licensesPath();

// The groups, read once per process on first use; empty when the file is
// missing or does not decode.
const QList<LicenseList::Group>& loadedLicenseGroups();
QList<LicenseList::Group> readLicenseGroups(const QString& path);

} // namespace halyard
