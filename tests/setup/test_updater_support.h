/*
 * Support code for the updater tests: it makes certificates, runs an HTTPS server, writes tarballs
 * and builds signed release trees. makeCertificates writes a throw-away authority and a server
 * certificate into a folder, and UpdateServer loads its key pair from that same folder, so the
 * certificates must be made before the server is built. writeSignedTree lays out a ReleaseFiles
 * tree, hashes it into MANIFEST and signs it. entriesOf reads that tree back as TarEntry values,
 * and writeTarGz packs them, possibly after a test has added or changed entries. Each TarEntry
 * name is written exactly as given, so the archive holds whatever paths the test chose.
 */
#pragma once

// What the updater's tests serve and install: a loopback HTTPS server with a
// throw-away certificate authority, release tarballs written entry by entry
// (so a test can put "../evil" or a link out in one), and signed trees.

#include "SigningKey.h"
#include "setup/UpdaterFiles.h"

#include <QDir>
#include <QFile>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace halyard::test {

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost, made with the openssl tool in `dir`.
inline bool makeCertificates(const QString& dir)
{
    QFile ext(dir + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly))
        return false;
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    // The steps depend on their order: the first makes ca.key and ca.pem, the second makes
    // server.key and server.csr, and the third signs the request with the authority. -nodes leaves
    // both keys unencrypted so the server can load them without a passphrase.
    const QList<QStringList> steps{
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
         "-out", "ca.pem", "-days", "2", "-subj", "/CN=Halyard test authority", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out",
         "server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    for (const QStringList& args : steps) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start("openssl", args);
        // A step that runs longer than 30 seconds, cannot start, or exits non-zero stops the
        // chain, and the later steps never run.
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return false;
    }
    return true;
}

// Serves fixed answers by path over HTTPS on 127.0.0.1 and counts requests.
class UpdateServer {
public:
    // One canned reply; a path with no Answer gets a bare 404.
    struct Answer {
        int status = 200;
        std::string body;
        std::string location; // a redirect's target
    };

    // Reads server.pem and server.key from certDir, so makeCertificates(certDir) must already have
    // succeeded.
    explicit UpdateServer(const QString& certDir)
        : m_server(QFile::encodeName(certDir + "/server.pem").constData(),
                   QFile::encodeName(certDir + "/server.key").constData())
    {
        // Runs on the server's own threads, so every map it touches is guarded by m_mutex, the
        // same mutex that set, hits and userAgent take on the test thread.
        m_server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            // Hits and the User-Agent are recorded before the lookup, so requests for unknown
            // paths are counted too.
            ++m_hits[req.path];
            m_agents[req.path] = req.get_header_value("User-Agent");
            const auto it = m_answers.find(req.path);
            if (it == m_answers.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            // The Location header is sent only when a target is set, so a plain 200 carries no
            // such header.
            if (!it->second.location.empty())
                res.set_header("Location", it->second.location);
            res.set_content(it->second.body, "application/octet-stream");
        });
        // Port 0 is never requested; the server binds any free port on loopback only, and the port
        // stays non-positive if binding fails.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the listener thread is accepting, so a request sent right after construction
        // cannot race the start-up; when binding failed it does not wait, because the server would
        // never run.
        while (m_port > 0 && !m_server.is_running())
            std::this_thread::yield();
    }
    ~UpdateServer()
    {
        // stop() must come before join(), because listen_after_bind() only returns once the server
        // is stopped.
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    QString url(const QString& path, const QString& host = "127.0.0.1") const
    {
        return QString("https://%1:%2%3").arg(host).arg(m_port).arg(path);
    }
    // A later set for the same path replaces the earlier answer, so a test can change a reply
    // between requests.
    void set(const std::string& path, Answer answer)
    {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    int hits(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }
    // Only the User-Agent of the most recent request to that path is kept; the result is empty if
    // the path was never requested.
    std::string userAgent(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_agents.find(path);
        return it == m_agents.end() ? std::string() : it->second;
    }

private:
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
    // mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_hits;
    std::map<std::string, std::string> m_agents;
};

// One entry of a test tarball.
struct TarEntry {
    // Stored verbatim in the archive, so "../x" or an absolute path goes in unchanged.
    QString name;
    QByteArray data;
    // Used for regular files and hard links; symbolic links always get 0777.
    int mode = 0644;
    // When non-empty, this takes precedence over hardlink and data size.
    QString symlink;  // a symbolic link to this target
    QString hardlink; // a hard link to this entry
};

// Writes a gzip-compressed pax tar at path and returns false if opening, any header, any data
// write or the final close fails.
inline bool writeTarGz(const QString& path, const QList<TarEntry>& entries)
{
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK;
    for (const TarEntry& e : entries) {
        if (!ok)
            break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        // A symbolic link gets no size; a hard-link entry is typed as a regular file that names
        // its target and also carries no size; only a plain file gets size set to data.size().
        if (!e.symlink.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.symlink.toUtf8().constData());
            archive_entry_set_perm(entry, 0777);
        } else if (!e.hardlink.isEmpty()) {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.hardlink.toUtf8().constData());
            archive_entry_set_perm(entry, e.mode);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, e.mode);
            archive_entry_set_size(entry, e.data.size());
        }
        // Data is written only when non-empty, and the write counts as good only when every byte
        // is taken; the first failure stops the loop.
        ok = archive_write_header(a, entry) == ARCHIVE_OK
            && (e.data.isEmpty() || archive_write_data(a, e.data.constData(), size_t(e.data.size())) == e.data.size());
        archive_entry_free(entry);
    }
    // close is evaluated before ok, so the archive is still closed and freed after an earlier
    // failure, and its result is combined with that failure.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The files of a release tree, named from its top folder.
struct ReleaseFiles {
    // Defaults that a test can replace: the tree is written under this folder name, and bin/ and
    // libexec/ entries become executable.
    QString top = "halyard-1.5.0";
    QMap<QString, QByteArray> files{
        {"bin/halyard", "#!/bin/sh\necho new halyard\n"},
        {"libexec/halyard/cleat", "#!/bin/sh\necho new cleat\n"},
        {"VERSION", "version=1.5.0\nid=dev.cleat.halyard\n"},
    };
};

// Writes the files under dir/top, with MANIFEST and MANIFEST.sig by `key`.
inline QString writeSignedTree(const QString& dir, const ReleaseFiles& release, const SigningKey& key)
{
    // Returns dir/top; existing files at the same paths are overwritten.
    const QString tree = dir + "/" + release.top;
    for (auto it = release.files.begin(); it != release.files.end(); ++it) {
        const QString path = tree + "/" + it.key();
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(it.value());
        f.close();
        // Qt permission flags: files under bin/ and libexec/ get read and execute for everyone
        // plus owner write, the rest get read plus owner write; entriesOf later turns the owner
        // execute bit back into 0755 or 0644.
        f.setPermissions(it.key().startsWith("bin/") || it.key().startsWith("libexec/")
                             ? QFile::Permissions(0x7555)
                             : QFile::Permissions(0x6444));
    }
    // The manifest is computed before MANIFEST and MANIFEST.sig are written, so neither covers
    // itself; the signature is over exactly these manifest bytes.
    const QByteArray manifest = update::manifestOf(tree);
    QFile m(tree + "/MANIFEST");
    m.open(QIODevice::WriteOnly);
    m.write(manifest);
    QFile s(tree + "/MANIFEST.sig");
    s.open(QIODevice::WriteOnly);
    s.write(key.sign(manifest));
    return tree;
}

// The tarball entries of a tree written by writeSignedTree, as packaged.
inline QList<TarEntry> entriesOf(const QString& dir, const QString& top)
{
    // Names are taken relative to dir, so each one begins with top, for example
    // "halyard-1.5.0/bin/halyard", which matches the layout of a packaged release.
    QList<TarEntry> entries;
    const QDir base(dir);
    QStringList files;
    // Hidden files are included, and MANIFEST and MANIFEST.sig are picked up along with the
    // release files.
    QDirIterator it(dir + "/" + top, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << base.relativeFilePath(it.next());
    // Sorting gives a fixed entry order whatever order the directory walk returns.
    files.sort();
    for (const QString& name : files) {
        QFile f(dir + "/" + name);
        f.open(QIODevice::ReadOnly);
        // The mode depends only on the owner execute bit; the link fields stay empty, so each
        // entry is a plain file.
        entries.append({name, f.readAll(), (f.permissions() & QFile::ExeOwner) ? 0755 : 0644, {}, {}});
    }
    return entries;
}

} // namespace halyard::test
