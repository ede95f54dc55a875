// The connector's home on first use: settings.json with the default address.

#include "Home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Returns only the permission bits of the path, masked with 0777 so the file-type bits drop out,
// or -1 when stat fails. For example, a folder created with mode 0700 compares equal to 0700 here,
// whatever its type bits are.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace

// Each row points CLEAT_HOME into a fresh temporary folder, then lets cleat::homeDir() create or
// inspect the home there.
class TestHome : public QObject {
    Q_OBJECT
private slots:
    // Runs after every row. Without it, the last row's CLEAT_HOME would stay set for any later
    // test in the same process.
    void cleanup() { qunsetenv("CLEAT_HOME"); }

    void settingsOnFirstUse_data()
    {
        // The "dir" value puts a folder where settings.json should be, so the file can't be
        // written.
        QTest::addColumn<QString>("existing"); // settings.json before; "" = none, "dir" = a folder
        QTest::addColumn<QString>("home");     // sub-path of the temporary folder
        QTest::addColumn<QByteArray>("expected");
        // The home "a/b/cleat" doesn't exist yet, so homeDir must create every folder on the way
        // down.
        QTest::newRow("new home") << "" << "a/b/cleat" << QByteArray("127.0.0.1:7717");
        QTest::newRow("empty home") << "" << "." << QByteArray("127.0.0.1:7717");
        QTest::newRow("own address kept") << R"({"local_addr": "127.0.0.1:9000", "x": 1})" << "."
                                          << QByteArray("127.0.0.1:9000");
        // An empty expected address means localAddr() is not checked for that row.
        QTest::newRow("damaged file kept") << "{" << "." << QByteArray();
        QTest::newRow("a folder in the way") << "dir" << "." << QByteArray();
    }
    void settingsOnFirstUse()
    {
        QFETCH(QString, existing);
        QFETCH(QString, home);
        QFETCH(QByteArray, expected);
        QTemporaryDir tmp;
        // cleanPath folds "." into the temporary path itself. This lets the "." rows compare equal
        // to what homeDir returns, with no trailing "/.".
        const QString dir = QDir::cleanPath(tmp.path() + QLatin1Char('/') + home);
        const QString file = dir + QStringLiteral("/settings.json");
        if (existing == QLatin1String("dir")) {
            // mkpath on the file's own path turns settings.json into a directory.
            QVERIFY(QDir().mkpath(file));
        } else if (!existing.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(existing.toUtf8());
        }
        qputenv("CLEAT_HOME", dir.toUtf8());

        // This is the call that creates the home and writes settings.json, so it must come before
        // any of the checks below.
        QCOMPARE(cleat::homeDir(), dir);
        QCOMPARE(modeOf(dir), 0700);
        // Only a freshly written file is checked for mode 0600 and for holding exactly the one
        // local_addr key.
        if (existing.isEmpty()) {
            QCOMPARE(modeOf(file), 0600);
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            QCOMPARE(o, (QJsonObject{{"local_addr", QString::fromLatin1(expected)}}));
        } else if (existing != QLatin1String("dir")) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), existing.toUtf8()); // never rewritten
        }
        // Only checked when a usable address exists. A damaged file or a folder in the way leaves
        // expected empty.
        if (!expected.isEmpty())
            QCOMPARE(cleat::localAddr(), QString::fromLatin1(expected));
        // No temporary file is left behind.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                 existing == QLatin1String("dir") ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestHome)
#include "test_home.moc"
