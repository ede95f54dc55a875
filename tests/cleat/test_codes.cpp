// The two spellings of a join code (pairing code and invitation): what each
// carries, and which damaged or ill-formed ones are refused and how.

#include "MeshFiles.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using cleat::JoinCode;

namespace {

// Fixed clock in seconds, passed to every make and read call so that expiry cases are exact.
constexpr qint64 kNow = 1'750'000'000;

const cleat::MeshCredentials& creds()
{
    // A function-local static built once on first use. Its key has kMeshKeyBytes bytes, unlike the
    // 16-byte key that refused_data expects to be refused.
    static const cleat::MeshCredentials c{QStringLiteral("m0123"), QStringLiteral("pw-1"),
                                          QByteArray(cleat::kMeshKeyBytes, '\x5a')};
    return c;
}

QString keyText(const QByteArray& key)
{
    // The key as invitation payloads carry it: base64url without '=' padding.
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QJsonObject goodPayload()
{
    // issued is 60 s before kNow, so the payload is fresh when read at kNow or at kNow + 60.
    return QJsonObject{{"relay", "https://relay.example.net"}, {"mesh", "mesh-1"}, {"key", keyText(creds().key)},
                       {"user", "m0123"}, {"pass", "pw-1"}, {"issued", kNow - 60}, {"inviter", "ABCD-1234"}};
}

// A version 1 pairing code, as cleat wrote them before codes carried the relay login and key.
QString oldPairingCode()
{
    QByteArray body;
    body += char(1);
    body += QByteArray::fromHex("684ee180"); // issued: kNow
    body += char(1);
    body += 'm';
    body += QByteArray::fromHex("0011");
    body += "https://r.example";
    body += QByteArray(8, '\x01');
    // The last four bytes of raw are the first four bytes of the SHA-256 of body.
    const QByteArray raw = body + QCryptographicHash::hash(body, QCryptographicHash::Sha256).left(4);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    // Packs bits most significant first into 5-bit groups, each mapped to one letter of the
    // alphabet, without padding: 2 bytes (16 bits) give three letters, and the last bit is shifted
    // left by four to make a fourth.
    for (const char c : raw) {
        buffer = (buffer << 8) | quint8(c);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // Leftover bits are padded with zeros on the right to fill one last letter.
    if (bits > 0)
        out += QLatin1Char(alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

QString withPayload(const char* key, const QJsonValue& value)
{
    QJsonObject o = goodPayload();
    // An undefined value removes the key and any other value replaces it, so only that one field
    // differs from goodPayload().
    if (value.isUndefined())
        o.remove(QLatin1String(key));
    else
        o.insert(QLatin1String(key), value);
    return cleat::invitationFromPayload(o);
}

QString flipped(QString code, qsizetype at)
{
    // Sets 'A', or 'B' where the character already was 'A', so the code always differs at that
    // position.
    code[at] = code[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return code;
}

} // namespace

class TestCodes : public QObject {
    Q_OBJECT

private slots:
    void bothKindsCarryRelayAndMesh_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("inviter");
        // Every row carries the same relay, mesh and credentials; only invitations name an
        // inviter, so the pairing code row expects an empty one.
        const QString relay = QStringLiteral("http://box.tail1234.ts.net:7718");
        const QString invite = cleat::makeInvitation(relay, QStringLiteral("m-42"), creds(), QStringLiteral("ABCD-1234"), kNow);
        QTest::newRow("pairing code") << cleat::makePairingCode(relay, QStringLiteral("m-42"), creds(), kNow) << QString();
        QTest::newRow("invitation") << invite << QStringLiteral("ABCD-1234");
        // Shell quotes around the code, and a line break followed by a space after character 30,
        // must both be ignored when reading.
        QTest::newRow("invitation in the shell's quotes") << QStringLiteral("'%1'").arg(invite)
                                                          << QStringLiteral("ABCD-1234");
        QTest::newRow("invitation wrapped by a terminal") << invite.left(30) + QStringLiteral("\n ") + invite.mid(30)
                                                          << QStringLiteral("ABCD-1234");
    }

    void bothKindsCarryRelayAndMesh()
    {
        QFETCH(QString, code);
        QFETCH(QString, inviter);
        QString error;
        // Read one minute after it was issued.
        const auto read = cleat::readJoinCode(code, kNow + 60, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->relay, QStringLiteral("http://box.tail1234.ts.net:7718"));
        QCOMPARE(read->mesh, QStringLiteral("m-42"));
        QCOMPARE(read->issuedAt, kNow);
        QCOMPARE(read->inviter, inviter);
        QCOMPARE(read->creds.user, creds().user);
        QCOMPARE(read->creds.password, creds().password);
        QCOMPARE(read->creds.key, creds().key);
    }

    // The inviter's text reaches a terminal: escape sequences, bidirectional
    // overrides and line breaks are taken out, the printable rest is kept.
    void inviterIsPlainText_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << "ABCD-1234" << "ABCD-1234";
        // Only the control characters go: ESC and BEL are dropped and the rest of each sequence
        // stays as printable text.
        QTest::newRow("escape sequences") << "\x1b]0;owned\x07" "AB\x1b[2JCD" << "]0;ownedAB[2JCD";
        // LF, CR and the Unicode line separator are all removed.
        QTest::newRow("line breaks") << "AB\nCD\r\u2028EF" << "ABCDEF";
        QTest::newRow("bidirectional override") << QString::fromUtf8("AB\u202eDC") << "ABDC";
        // 300 characters are cut to 64.
        QTest::newRow("kept short") << QString(300, 'x') << QString(64, 'x');
    }

    void inviterIsPlainText()
    {
        QFETCH(QString, sent);
        QFETCH(QString, shown);
        QString error;
        const auto read = cleat::readJoinCode(withPayload("inviter", sent), kNow + 60, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->inviter, shown);
    }

    void invitationsAreNeverAlike()
    {
        const auto make = [] { return cleat::makeInvitation("https://r.example", "m", creds(), "ABCD-1234", kNow); };
        // Two invitations with identical arguments and time must still differ.
        QVERIFY(make() != make());
        QVERIFY(make().startsWith(QLatin1String("cleat1_")));
        static const QRegularExpression urlSafe(QStringLiteral("^cleat1_[A-Za-z0-9_-]+$"));
        // Only letters, digits, '_' and '-' after the prefix.
        QVERIFY(urlSafe.match(make()).hasMatch()); // no quoting needed in a shell
    }

    void fingerprintIsStable()
    {
        const QString fp = cleat::inviterFingerprint(QStringLiteral("machine-1"), QStringLiteral("mesh-1"));
        // Two groups of four uppercase hex digits joined by '-'; the same for the same machine and
        // mesh, and different for another machine.
        static const QRegularExpression shape(QStringLiteral("^[0-9A-F]{4}-[0-9A-F]{4}$"));
        QVERIFY2(shape.match(fp).hasMatch(), qPrintable(fp));
        QCOMPARE(cleat::inviterFingerprint(QStringLiteral("machine-1"), QStringLiteral("mesh-1")), fp);
        QVERIFY(cleat::inviterFingerprint(QStringLiteral("machine-2"), QStringLiteral("mesh-1")) != fp);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("says");

        // Each row below changes one thing of a good invitation or pairing code, and is read at
        // kNow.
        const QString good = cleat::invitationFromPayload(goodPayload());
        const QString invalid = QStringLiteral("that invitation is not valid");
        // Index 9 is the third character after the seven-character 'cleat1_' prefix.
        QTest::newRow("a letter changed early") << flipped(good, 9) << invalid;
        QTest::newRow("a letter changed late") << flipped(good, good.size() - 2) << invalid;
        QTest::newRow("cut short") << good.left(good.size() - 5) << invalid;
        QTest::newRow("one letter more") << good + QStringLiteral("A") << invalid;
        // '+' belongs to standard base64 but not to base64url.
        QTest::newRow("a letter outside base64url") << good.left(20) + QStringLiteral("+") + good.mid(21) << invalid;
        QTest::newRow("prefix alone") << QStringLiteral("cleat1_") << invalid;
        // The same payload under another version prefix.
        QTest::newRow("another version") << QStringLiteral("cleat2_") + good.mid(7) << invalid;
        QTest::newRow("relay of another scheme") << withPayload("relay", "ftp://relay.example.net")
                                                 << QStringLiteral("its relay is not an http:// or https:// URL");
        QTest::newRow("relay without a host") << withPayload("relay", "https://")
                                              << QStringLiteral("its relay is not an http:// or https:// URL");
        QTest::newRow("no relay") << withPayload("relay", QJsonValue::Undefined) << QStringLiteral("names no relay");
        QTest::newRow("relay not a string") << withPayload("relay", 7) << QStringLiteral("names no relay");
        QTest::newRow("no mesh") << withPayload("mesh", QJsonValue::Undefined) << QStringLiteral("names no mesh");
        // A mesh of blanks only counts as no mesh.
        QTest::newRow("blank mesh") << withPayload("mesh", " ") << QStringLiteral("names no mesh");
        QTest::newRow("no issue time") << withPayload("issued", QJsonValue::Undefined) << invalid;
        // Issued 31 minutes before kNow.
        QTest::newRow("expired") << withPayload("issued", kNow - 31 * 60) << QStringLiteral("invitation has expired");
        QTest::newRow("pairing code changed")
            << flipped(cleat::makePairingCode("https://r.example", "m", creds(), kNow).toUpper(), 12)
            << QStringLiteral("that pairing code is not valid");
        QTest::newRow("expired pairing code") << cleat::makePairingCode("https://r.example", "m", creds(), kNow - 31 * 60)
                                              << QStringLiteral("pairing code has expired");
        // Must be refused with a message pointing to an older cleat rather than as invalid.
        QTest::newRow("pairing code of an older cleat") << oldPairingCode() << QStringLiteral("older cleat");
        QJsonObject old = goodPayload();
        // Without user and pass, the invitation is refused as one that carries no relay login.
        old.remove(QLatin1String("user"));
        old.remove(QLatin1String("pass"));
        QTest::newRow("invitation of an older Halyard") << cleat::invitationFromPayload(old)
                                                        << QStringLiteral("carries no relay login");
        // A 16-byte key instead of kMeshKeyBytes bytes.
        QTest::newRow("short mesh key") << withPayload("key", keyText(QByteArray(16, 'k')))
                                        << QStringLiteral("relay login or mesh key is damaged");
        QTest::newRow("empty relay password") << withPayload("pass", "")
                                              << QStringLiteral("relay login or mesh key is damaged");
    }

    void refused()
    {
        QFETCH(QString, code);
        QFETCH(QString, says);
        QString error;
        // Read at kNow, so among the well-formed rows only the expired ones fail because of their
        // issue time.
        QVERIFY(!cleat::readJoinCode(code, kNow, &error));
        QVERIFY2(error.contains(says), qPrintable(error));
        // Error messages stay on a single line.
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }
};

// Runs the test class with a plain core application, without a GUI.
QTEST_GUILESS_MAIN(TestCodes)
#include "test_codes.moc"
