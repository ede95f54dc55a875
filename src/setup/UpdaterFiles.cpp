/*
 * Turns a downloaded release archive into a checked replacement tree and swaps it in for the
 * installation. prepare drives the path: unpack writes the .tar.gz into a work folder, rewriting
 * every entry under that folder's absolute path once insideParts and linkStaysInside have rejected
 * escapes. prepare then takes the first subfolder holding bin/halyard, compares its VERSION file
 * with the Expectation, and ends with manifestHolds, which checks the Ed25519 signature and
 * recomputes manifestOf over the tree. replaceTree renames the installation to its previousTree
 * name and the new tree into its place, and relaunchScript is the shell text that starts the new
 * copy. updatesFolder and makeWorkFolder supply the owner-only folders the unpacking happens in.
 */
#include "UpdaterFiles.h"

#include "Signing.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace halyard::update {

namespace {

// The folders of a relative path inside the unpacking folder; none when it
// is absolute or climbs with "..".
std::optional<QStringList> insideParts(const QString& path)
{
    // An empty path or one starting at / is refused, and "./" yields an empty list, which unpack
    // skips. Example: "a/./b//c" gives [a, b, c], while "a/../b" is refused even though it would
    // stay inside, because any ".." ends it.
    if (path.isEmpty() || path.startsWith(u'/'))
        return std::nullopt;
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts << part;
    }
    return parts;
}

// A symbolic link's target, read from the link's own folder, stays inside.
bool linkStaysInside(const QStringList& linkParts, const QString& target)
{
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    // Resolution starts at the link's folder, not at the link itself. For link parts [app, lib, x]
    // and target "../bin/y", at begins as [app, lib], ".." drops lib, and the result is [app, bin,
    // y]. A ".." with nothing left to drop means the target climbs above the unpacking folder.
    QStringList at = linkParts.mid(0, linkParts.size() - 1);
    for (const QString& part : target.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (at.isEmpty())
                return false;
            at.removeLast();
        } else if (part != QLatin1String(".")) {
            at << part;
        }
    }
    return true;
}

// Prefers the UTF-8 form libarchive offers and falls back to the raw bytes decoded with the local
// file-name encoding. A missing name becomes empty, which insideParts refuses.
QString entryName(archive_entry* entry, const char* utf8, const char* raw)
{
    Q_UNUSED(entry);
    return utf8 ? QString::fromUtf8(utf8) : QFile::decodeName(raw ? raw : "");
}

// These deleters free the reading and disk-writing archives on every early return.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

QString unpackFailure(archive* a)
{
    const char* why = archive_error_string(a);
    return QStringLiteral("Unpacking failed: ") + (why ? QString::fromLocal8Bit(why) : QStringLiteral("unknown error"));
}

// Reads at most limit + 1 bytes, so an oversized file is caught without loading all of it. Returns
// false when the file can't be opened or holds more than limit bytes.
bool readFile(const QString& path, qint64 limit, QByteArray& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    out = f.read(limit + 1);
    return out.size() <= limit;
}

} // namespace

std::optional<QString> unpack(const QString& archivePath, const QString& into)
{
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_filename(in.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return unpackFailure(in.get());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    // PERM applies the masked modes set below and TIME keeps modification times. The SECURE flags
    // make libarchive itself refuse writing through symbolic links or along paths with "..", in
    // addition to the checks here.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME
                                                  | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                  | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    // Every entry's path and hard-link target is rewritten to an absolute path under this base, so
    // nothing depends on the current directory.
    const QString base = QDir(into).absolutePath() + u'/';

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // Warnings are accepted; only ARCHIVE_FAILED or ARCHIVE_FATAL stop the unpacking.
        if (r < ARCHIVE_WARN)
            return unpackFailure(in.get());
        const QString name = entryName(entry, archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        const auto parts = insideParts(name);
        if (!parts)
            return text::outsideFolder(name);
        if (parts->isEmpty())
            continue; // the archive's own "./"
        const mode_t type = archive_entry_filetype(entry);
        // Hard links are checked before the type because their file type may be that of a regular
        // file. The target must be a non-empty inside path, and it is rewritten under base like
        // every pathname.
        if (const char* hard = archive_entry_hardlink(entry)) {
            const QString target = entryName(entry, archive_entry_hardlink_utf8(entry), hard);
            const auto targetParts = insideParts(target);
            if (!targetParts || targetParts->isEmpty())
                return text::outsideFolder(name + QStringLiteral(" → ") + target);
            archive_entry_copy_hardlink(entry, QFile::encodeName(base + targetParts->join(u'/')).constData());
        } else if (type == AE_IFLNK) {
            const QString target = entryName(entry, archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
            if (!linkStaysInside(*parts, target))
                return text::outsideFolder(name + QStringLiteral(" → ") + target);
        } else if (type == AE_IFDIR) {
            // Folders lose group and other write bits and any set bits but always keep owner rwx,
            // so later entries can be written inside them. For example, 0555 becomes 0755 and
            // 04777 becomes 0755.
            archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0700);
        } else if (type == AE_IFREG) {
            // Files keep only their rwx bits, minus group and other write: 0666 becomes 0644 and
            // 04755 becomes 0755.
            archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        } else {
            // Devices, FIFOs and sockets are refused with the same message as an escaping path.
            return text::outsideFolder(name);
        }
        // The name is rebuilt from the cleaned parts, so "./app//bin" is written to base +
        // "app/bin".
        archive_entry_copy_pathname(entry, QFile::encodeName(base + parts->join(u'/')).constData());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            return unpackFailure(out.get());
        // Data is written block by block at each block's own offset. Reading this entry's data
        // ends at ARCHIVE_EOF, and any other result counts as a read failure.
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int rr;
            while ((rr = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return unpackFailure(out.get());
            if (rr != ARCHIVE_EOF)
                return unpackFailure(in.get());
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return unpackFailure(out.get());
    }
    // Closing applies the folder permissions and times that libarchive defers until the end, so a
    // failure here still fails the unpacking.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return unpackFailure(out.get());
    return std::nullopt;
}

QString sha256Of(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // An unreadable file yields an empty digest, so its manifest line can't match a signed one.
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

QByteArray manifestOf(const QString& tree)
{
    const QDir top(tree);
    QList<QPair<QByteArray, QByteArray>> lines; // path, line
    QDirIterator it(tree, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QByteArray rel = top.relativeFilePath(path).toUtf8();
        if (rel == kManifest || rel == kManifestSig)
            continue;
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return "unreadable " + rel + "\n";
        if (S_ISDIR(st.st_mode))
            continue;
        if (!S_ISREG(st.st_mode) || rel.contains('\n')) {
            // Never listed by the packaging, so never matches a signed manifest.
            lines.append({rel, "other " + rel + "\n"});
            continue;
        }
        lines.append({rel, sha256Of(path).toLatin1() + ' ' + QByteArray::number(st.st_mode & 07777, 8) + ' ' + rel
                               + '\n'});
    }
    std::sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray manifest;
    for (const auto& line : lines)
        manifest += line.second;
    return manifest;
}

bool manifestHolds(const QString& tree, const QByteArray& publicKey)
{
    QByteArray manifest, signature;
    // MANIFEST is limited to 4 MiB (4 << 20). The signature must be exactly 64 bytes, the size of
    // an Ed25519 signature, and the 64-byte read limit lets readFile reject a longer file.
    if (!readFile(tree + u'/' + QLatin1String(kManifest), 4 << 20, manifest)
        || !readFile(tree + u'/' + QLatin1String(kManifestSig), 64, signature) || signature.size() != 64)
        return false;
    // The signature is checked over the stored text first. Only then is the tree hashed and
    // compared byte for byte, so an added, changed or removed file, or a changed mode, makes the
    // manifests differ.
    if (!Signing::verify(publicKey, manifest, signature))
        return false;
    return manifestOf(tree) == manifest;
}

std::variant<QString, QString> prepare(const QString& archivePath, const QString& workFolder,
                                       const Expectation& expect)
{
    using Result = std::variant<QString, QString>;
    // Index 1 carries a refusal sentence and index 0 the tree's path. Both alternatives are
    // QString, so only the index tells them apart.
    auto refuse = [](const QString& why) { return Result(std::in_place_index<1>, why); };
    if (const auto failure = unpack(archivePath, workFolder))
        return refuse(*failure);

    QString tree;
    const QDir work(workFolder);
    // Takes the first folder by name that isn't itself a symbolic link and whose bin/halyard is a
    // file. Other top-level entries play no part in this search.
    for (const QFileInfo& entry : work.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        if (!entry.isSymLink() && QFileInfo(entry.filePath() + QStringLiteral("/bin/halyard")).isFile()) {
            tree = entry.filePath();
            break;
        }
    }
    if (tree.isEmpty())
        return refuse(text::noApp());

    QByteArray versionText;
    if (!readFile(tree + u'/' + QLatin1String(kVersionFile), 64 * 1024, versionText))
        return refuse(text::noVersion());
    const VersionFile found = parseVersionFile(versionText);
    if (found.version.isEmpty())
        return refuse(text::noVersion());
    // The checks run in this order, and the first one that fails gives the message. sameVersion
    // compares numbers only, so "v1.2" matches an announced "1.2.0".
    if (!sameVersion(found.version, expect.announced))
        return refuse(text::notAnnounced(found.version, expect.announced));
    if (!isNewer(found.version, expect.running))
        return refuse(text::notNewer(found.version, expect.running));
    if (found.id != expect.appId)
        return refuse(text::notHalyard());
    if (!manifestHolds(tree, expect.publicKey))
        return refuse(text::notSigned());
    return Result(std::in_place_index<0>, tree);
}

QString previousTree(const QString& root)
{
    const QFileInfo info(root);
    // For root /opt/halyard this gives /opt/.halyard.previous, a hidden sibling in the same parent
    // folder as the installation.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".previous");
}

QString failedTree(const QString& root)
{
    const QFileInfo info(root);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".failed");
}

// The script waits up to 600 × 0.1 s for the new process to remove $1. It restores only when $1
// still exists and the process is gone or a zombie. If the process is still running after the
// minute, the script exits and leaves both copies. Restoring moves the new copy to $2, puts $1
// back at $0 and removes $2. Unless CLEAT_HOME is set and non-empty, it then runs cleat service
// repair before starting the old copy in place of the script.
QString relaunchScript()
{
    // $0 the installation, $1 the old copy beside it, $2 where a new copy
    // that never ran goes. Output goes on to a terminal, never into a pipe
    // whose reader may be gone with the old process.
    return QStringLiteral(R"(sleep 1
[ -t 1 ] || exec >/dev/null
[ -t 2 ] || exec 2>/dev/null
"$0/bin/halyard" &
pid=$!
running() { read -r _ _ state _ <"/proc/$pid/stat" && [ "$state" != Z ]; } 2>/dev/null
# A new copy that runs removes the old one; give it a minute.
n=0
while [ -d "$1" ] && running && [ "$n" -lt 600 ]; do sleep 0.1; n=$((n + 1)); done
[ -d "$1" ] && ! running || exit 0
# It ended before it took over: the old copy comes back, and with it its connector services.
rm -rf "$2" && mv "$0" "$2" && mv "$1" "$0" || exit 1
rm -rf "$2"
[ -n "${CLEAT_HOME:-}" ] || "$0/libexec/halyard/cleat" service repair
exec "$0/bin/halyard"
)");
}

std::optional<QString> replaceTree(const QString& newTree, const QString& root, const RenameFn& renameFn)
{
    // Without a test function the C library rename is used, which returns 0 on success and
    // otherwise sets errno, which both messages read.
    const RenameFn move = renameFn ? renameFn : RenameFn([](const char* a, const char* b) { return ::rename(a, b); });
    const QString previous = previousTree(root);
    // rename can't replace a non-empty folder, so a leftover previous copy is removed first.
    if (QFileInfo::exists(previous))
        QDir(previous).removeRecursively(); // left by an update whose new copy never started
    const QByteArray rootPath = QFile::encodeName(root), previousPath = QFile::encodeName(previous),
                     newPath = QFile::encodeName(newTree);
    if (move(rootPath.constData(), previousPath.constData()) != 0)
        return QStringLiteral("Halyard couldn't be moved aside: ") + QString::fromLocal8Bit(std::strerror(errno));
    if (move(newPath.constData(), rootPath.constData()) != 0) {
        // errno is saved first because the undoing rename below may change it.
        const int error = errno;
        move(previousPath.constData(), rootPath.constData());
        return QStringLiteral("The new Halyard couldn't be put in place: ")
            + QString::fromLocal8Bit(std::strerror(error));
    }
    return std::nullopt;
}

QString updatesFolder()
{
    // An unset, empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    const QString path = data + QStringLiteral("/halyard/updates");
    QDir().mkpath(path);
    // Owner-only permissions are set on every call, also on a folder that already existed.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return resolvedFolder(path);
}

QString resolvedFolder(const QString& path)
{
    // Unpacking refuses to pass through a symbolic link, and a home, ~/.local
    // or $XDG_DATA_HOME reached through one is common.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

QString makeWorkFolder(const QString& updates)
{
    // A random UUID names the folder. mkdir fails rather than reuse an existing folder, and the
    // caller then gets an empty string.
    const QString path = updates + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return {};
    return path;
}

} // namespace halyard::update
