#pragma once

// The updater's work on files: unpacking a release where nothing can land
// outside its folder, proving the unpacked tree is the signed, announced,
// newer Halyard, and swapping it in for the running installation.

#include "UpdaterRules.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace halyard::update {

// Unpacks a .tar.gz into the existing folder `into`. Entries with "..", an
// absolute path, a link leading out, or anything but files, folders and
// links are refused before anything of them is written.
std::optional<QString> unpack(const QString& archive, const QString& into);

// MANIFEST lists every file of a tree as "SHA256 MODE PATH" lines;
// MANIFEST.sig is its Ed25519 signature. True when the signature holds and
// the tree holds exactly the listed files, unchanged, and nothing else.
bool manifestHolds(const QString& tree, const QByteArray& publicKey);
// The manifest of a tree as it is (the packaging script writes the same).
QByteArray manifestOf(const QString& tree);

inline constexpr const char* kManifest = "MANIFEST";
inline constexpr const char* kManifestSig = "MANIFEST.sig";
inline constexpr const char* kVersionFile = "VERSION";

struct Expectation {
    QString announced; // the version of the release list
    QString running;   // this installation's version
    QString appId;
    QByteArray publicKey;
};
// Unpacks `archive` into `workFolder` and checks the tree in the Part's
// order. The new tree's path, or the refusal.
std::variant<QString, QString> prepare(const QString& archive, const QString& workFolder, const Expectation& expect);

// The folder kept beside the installation while the new one starts.
QString previousTree(const QString& root);

// Where a new tree that never started is put while the old one comes back.
QString failedTree(const QString& root);
// The shell script that starts the new copy (sh -c SCRIPT root previous
// failed) and, when it ends before it took over (removed the old copy), puts
// the old copy back, restarts the connector services from it and starts it.
QString relaunchScript();

// Moves `root` aside to previousTree(root) and `newTree` into its place; when
// the second move fails the first is undone. `rename` is ::rename unless a
// test gives another.
using RenameFn = std::function<int(const char* from, const char* to)>;
std::optional<QString> replaceTree(const QString& newTree, const QString& root, const RenameFn& rename = {});

// $XDG_DATA_HOME/halyard/updates (0700), made when missing; symbolic links
// on the way resolved.
QString updatesFolder();
// `path` with every symbolic link resolved; as given when it doesn't exist.
QString resolvedFolder(const QString& path);
// A fresh folder in `updates`, 0700. Empty when it can't be made.
QString makeWorkFolder(const QString& updates);

// SHA-256 of a file, lowercase hexadecimal; empty when unreadable.
QString sha256Of(const QString& path);

} // namespace halyard::update
