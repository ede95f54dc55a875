// Reading requests as bytes arrive, and reading their JSON bodies.

#include "HttpWire.h"
#include "RequestBody.h"

#include <QJsonArray>
#include <QTest>

using cleat::HttpLimits;
using cleat::RequestParser;
using State = RequestParser::State;

namespace {

// Feeds the bytes whole, or one at a time as a trickling client would.
RequestParser parse(const std::string& bytes, bool byteWise, HttpLimits limits = {})
{
    // Whole-buffer rows feed once; byte-wise rows stop at the first Failed, so the parser is never
    // fed after it fails. The parser is returned by value with its state.
    RequestParser p(limits);
    if (!byteWise) {
        p.feed(bytes);
        return p;
    }
    for (char c : bytes)
        if (p.feed(std::string_view(&c, 1)) == State::Failed)
            break;
    return p;
}

} // namespace

// Needed so State can be a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(State)

class HttpWire : public QObject {
    Q_OBJECT

private slots:
    // Per row: the status column is read only when the row fails, and body only when the request
    // ends in Done.
    void requests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("status"); // when failed
        QTest::addColumn<QByteArray>("body");

        // Besides GET, every row that ends Done or Head has no body, an unread status of 0, and an
        // empty body.
        const QByteArray get = "GET /api/status HTTP/1.1\r\nX-Cleat: t\r\n\r\n";
        QTest::newRow("get") << get << State::Done << 0 << QByteArray();
        QTest::newRow("empty lines before") << QByteArray("\r\n\nGET / HTTP/1.1\r\n\r\n") << State::Done << 0
                                            << QByteArray();
        QTest::newRow("bare LF lines") << QByteArray("GET / HTTP/1.0\nA: b\n\n") << State::Done << 0 << QByteArray();
        // Dropping the last CRLF leaves the head without its closing blank line, so the parser
        // must still be waiting in Head.
        QTest::newRow("head not finished") << get.left(get.size() - 2) << State::Head << 0 << QByteArray();
        QTest::newRow("content-length") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
                                        << State::Done << 0 << QByteArray("hello");
        // The length promises 6 bytes but only 5 came, so the parser waits in Body.
        QTest::newRow("body still coming") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello")
                                           << State::Body << 0 << QByteArray();
        // "Chunked" is matched without regard to case, the ";x=y" extension is skipped, and the
        // trailer after the 0 chunk is read and dropped. The chunks of 3 and 2 bytes give "hel" +
        // "lo" = "hello".
        QTest::newRow("chunked with extension and trailer")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n"
                          "3;x=y\r\nhel\r\n2\r\nlo\r\n0\r\nX-T: 1\r\n\r\n")
            << State::Done << 0 << QByteArray("hello");
        // 4194305 is 4 × 1024 × 1024 + 1, one byte past what the default limits allow, so it fails
        // with 413 before any body arrives.
        QTest::newRow("content-length past the limit")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n") << State::Failed << 413 << QByteArray();
        // Hex 400001 is the same 4194305 bytes, so one chunk past the limit also gets 413.
        QTest::newRow("chunk size past the limit")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400001\r\n") << State::Failed << 413
            << QByteArray();
        // Eighteen hex digits don't fit in 64 bits (sixteen at most), so this is a malformed 400
        // rather than a too-large 413.
        QTest::newRow("chunk size overflowing")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n")
            << State::Failed << 400 << QByteArray();
        // The size says 2, but "abc" runs on before the CRLF, so the chunk's end is not where it
        // claims.
        QTest::newRow("chunk not ending where it says")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n") << State::Failed << 400
            << QByteArray();
        // A request carrying both Content-Length and Transfer-Encoding is refused outright.
        QTest::newRow("both framings")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n")
            << State::Failed << 400 << QByteArray();
        // Two different values for the length are refused rather than one being picked.
        QTest::newRow("two different lengths")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n") << State::Failed << 400
            << QByteArray();
        // A sign is not accepted in the length, so "-1" is malformed.
        QTest::newRow("signed length") << QByteArray("POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << State::Failed
                                       << 400 << QByteArray();
        // Any coding besides chunked alone gets 501, even when chunked is last in the list.
        QTest::newRow("other transfer encoding")
            << QByteArray("POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n") << State::Failed << 501
            << QByteArray();
        // A continuation line starting with a space is refused rather than joined onto the header
        // before it.
        QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n") << State::Failed << 400
                                       << QByteArray();
        QTest::newRow("space in the target") << QByteArray("GET /a b HTTP/1.1\r\n\r\n") << State::Failed << 400
                                             << QByteArray();
        QTest::newRow("other protocol") << QByteArray("GET / HTTP/2.0\r\n\r\n") << State::Failed << 400 << QByteArray();
        // The head never ends, and at 17000 bytes it is already over the head limit, so 431 comes
        // without waiting for the blank line.
        QTest::newRow("head too large") << QByteArray("GET / HTTP/1.1\r\nA: ") + QByteArray(17000, 'a')
                                        << State::Failed << 431 << QByteArray();
    }
    // Every row runs twice, whole and then one byte at a time. The outcome must not depend on how
    // the bytes were split.
    void requests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(State, state);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        for (bool byteWise : {false, true}) {
            const RequestParser p = parse(bytes.toStdString(), byteWise);
            QCOMPARE(p.state(), state);
            if (state == State::Failed) {
                QCOMPARE(p.errorStatus(), status);
                // A failure must also carry reason text, not only a status.
                QVERIFY(!p.errorReason().empty());
            }
            if (state == State::Done)
                QCOMPARE(QByteArray::fromStdString(p.request().body), body);
        }
    }

    // One feed holds two requests. The first is ready at once, and next() moves to the second from
    // bytes already buffered, with no more feeding.
    void pipelinedRequestsAreReadInTurn()
    {
        RequestParser p;
        QCOMPARE(p.feed("GET /one?refresh=1&x=a%20b HTTP/1.1\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"),
                 State::Done);
        QCOMPARE(p.request().path, std::string("/one"));
        // The query string is split off the path, and %20 in a value decodes to a space.
        QCOMPARE(p.request().param("refresh"), std::string("1"));
        QCOMPARE(p.request().param("x"), std::string("a b"));
        p.next();
        QCOMPARE(p.state(), State::Done);
        QCOMPARE(p.request().path, std::string("/two"));
        QCOMPARE(p.request().body, std::string("ok"));
        p.next();
        // With nothing left in the buffer, next() goes back to waiting for a head, and started()
        // shows no bytes of a new request yet.
        QCOMPARE(p.state(), State::Head);
        QVERIFY(!p.started());
    }

    // wantsContinue is true once the head is read while the body is still owed. It is false after
    // the body completes, so the interim reply is asked for only once.
    void expectContinueIsAskedForOnce()
    {
        RequestParser p;
        p.feed("POST /a HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
        QVERIFY(p.wantsContinue());
        p.feed("ok");
        QCOMPARE(p.state(), State::Done);
        QVERIFY(!p.wantsContinue());
    }

    // HTTP/1.1 keeps the connection by default and HTTP/1.0 closes it. A Connection header
    // overrides either, and "Keep-Alive" is matched in mixed case.
    void keepAlive_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("keep");
        QTest::newRow("1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << true;
        QTest::newRow("1.1 close") << QByteArray("GET / HTTP/1.1\r\nConnection: close\r\n\r\n") << false;
        QTest::newRow("1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << false;
        QTest::newRow("1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n") << true;
    }
    void keepAlive()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, keep);
        RequestParser p;
        QCOMPARE(p.feed(head.toStdString()), State::Done);
        QCOMPARE(p.request().keepAlive(), keep);
    }

    // cleanText repairs the string in place (in is compared to out after the call) and returns
    // whether a NUL was found. The NUL itself is kept.
    void textIsCleaned_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("nul");
        // From UTF-16 units, since a literal can't hold a lone surrogate.
        const auto u = [](std::initializer_list<char16_t> units) { return QString(reinterpret_cast<const QChar*>(units.begin()), qsizetype(units.size())); };
        // hi followed by lo is a valid surrogate pair; fffd is the replacement each lone half
        // becomes.
        const char16_t hi = 0xD83D, lo = 0xDE00, fffd = 0xFFFD;
        QTest::newRow("plain") << u({'a', 'b'}) << u({'a', 'b'}) << false;
        QTest::newRow("pair kept") << u({'a', hi, lo}) << u({'a', hi, lo}) << false;
        QTest::newRow("lone high") << u({'a', hi, 'b'}) << u({'a', fffd, 'b'}) << false;
        QTest::newRow("lone high at the end") << u({'a', hi}) << u({'a', fffd}) << false;
        QTest::newRow("lone low") << u({lo, 'b'}) << u({fffd, 'b'}) << false;
        // A low unit before a high one pairs with nothing, so each becomes its own replacement.
        QTest::newRow("reversed pair") << u({lo, hi}) << u({fffd, fffd}) << false;
        QTest::newRow("NUL") << u({'a', 0}) << u({'a', 0}) << true;
    }
    void textIsCleaned()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QFETCH(bool, nul);
        QCOMPARE(cleat::cleanText(in), nul);
        QCOMPARE(in, out);
    }

    // RequestBody repairs lone surrogates in keys and values at any depth. A NUL anywhere, in an
    // array value or in a key, makes the body not ok. A top level that isn't an object fails with
    // the message shown.
    void bodiesAreCleanedThroughout()
    {
        cleat::RequestBody b(R"({"text":"x\ud800","list":[{"k\udc00":"\udbff"}]})");
        QVERIFY(b.ok());
        QCOMPARE(b.str("text"), QStringLiteral("x\uFFFD"));
        const QJsonObject inner = b.object().value(QLatin1String("list")).toArray().first().toObject();
        QCOMPARE(inner.value(QStringLiteral("k\uFFFD")).toString(), QStringLiteral("\uFFFD"));
        QVERIFY(!cleat::RequestBody(R"({"a":["\u0000"]})").ok());
        QVERIFY(!cleat::RequestBody(R"({"\u0000":1})").ok());
        QCOMPARE(cleat::RequestBody("[1]").error(), QStringLiteral("The body must be a JSON object."));
    }
};

QTEST_GUILESS_MAIN(HttpWire)
#include "test_http_wire.moc"
