/*
 * Tests the connector's record decoders, its encoder and its event-stream line reader with Qt
 * Test. Most decoding rows feed the same bytes to two decoders: decodeMeshView reads a
 * std::string_view and decodeMeshViewQt reads a QByteArray. Both must accept or reject each row as
 * expected, and when they accept, their values must be equal. Inputs are made by swapping one
 * piece of text in the mesh_small.json fixture or by adding fields to a minimal empty mesh, so
 * each row changes a single thing. Round-trip tests pass encode output to the other decoder, and
 * the reader tests feed chunks and collect (event, data) pairs, including what finish() flushes.
 */
#include "connector/EventStreamReader.h"
#include "connector/JsonText.h"
#include "connector/Records.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QtTest>

using namespace halyard;

namespace {

// Returns the whole fixture file and stops the run with qFatal if it cannot be opened, so a
// missing fixture never shows up as a decoding result.
QByteArray fixture(const char* name)
{
    // HALYARD_FIXTURES is joined to "/" inside QStringLiteral, so it must expand to a string
    // literal.
    QFile f(QStringLiteral(HALYARD_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return f.readAll();
}

// The fixture with one piece of text replaced; fails loudly if the piece is gone.
QByteArray meshWith(const QByteArray& from, const QByteArray& to)
{
    // Every call rereads the fixture, so rows never share an edited copy.
    QByteArray json = fixture("mesh_small.json");
    // Without this check, a fixture edit that removes `from` would quietly turn a rejection row
    // into a test of the unchanged fixture.
    if (!json.contains(from))
        qFatal("fixture lacks %s", from.constData());
    // QByteArray::replace changes every occurrence of `from`, not only the first.
    return json.replace(from, to);
}

// The smallest mesh both decoders accept: no machines, nothing online, all flags false.
// emptyMeshWith drops its closing brace and appends ",fields}", so "\"x\":1" gives
// ...,"primary":false,"x":1}.
const QByteArray kEmptyMesh =
    R"({"me":"m","machines":[],"online":[],"connected":false,"smart":false,"primary":false})";

// The empty mesh with more fields at its end.
QByteArray emptyMeshWith(const QByteArray& fields) { return kEmptyMesh.chopped(1) + ',' + fields + '}'; }

// A value nested in `levels` arrays.
QByteArray nested(int levels) { return QByteArray(levels, '[') + "1" + QByteArray(levels, ']'); }

// Depth rows are sized from the decoder's own limit. The root object is one level, so "x":
// nested(kLimit - 1) brings the total to exactly kLimit.
constexpr int kLimit = jsontext::kMaxDepth;

} // namespace

// Each decoding slot has a _data table of rows. The test slot fetches the row's columns and checks
// both decoders against the expected outcome.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    // Every row runs through both decoders: they must agree.
    void meshDecoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Whether both decoders must produce a value; false means both must return an empty
        // optional.
        QTest::addColumn<bool>("decodes");

        QTest::newRow("fixture") << fixture("mesh_small.json") << true;
        QTest::newRow("empty mesh") << kEmptyMesh << true;
        // Optional keys may be left out as well as written null.
        QTest::newRow("relay_error absent") << meshWith(R"("relay_error": null,)", "") << true;
        QTest::newRow("subagents absent") << meshWith(R"("subagents": null,)", "") << true;
        QTest::newRow("folders null") << meshWith(R"("folders": ["/home/ada/src"])", R"("folders": null)") << true;
        // Keys the records do not know are skipped whatever value they hold, nested objects
        // included.
        QTest::newRow("unknown keys, any value")
            << meshWith(R"("pane": "%3",)", R"("pane": "%3", "colour": {"deep": [1.5, "x", null, true]},)") << true;
        // Integer fields take a sign.
        QTest::newRow("negative int") << meshWith(R"("seq": 7,)", R"("seq": -7,)") << true;

        // From here on every row must be rejected by both decoders.
        QTest::newRow("agent without status") << meshWith(R"("status": "done",)", "") << false;
        QTest::newRow("required null") << meshWith(R"("me": "m-desk")", R"("me": null)") << false;
        QTest::newRow("machine missing") << meshWith(R"("machine": {)", R"("host": {)") << false;
        // An integer field takes only integer syntax: 2.0, 1.5 and 2e0 are all refused, even
        // though 2.0 and 2e0 are whole numbers.
        QTest::newRow("int written 2.0") << meshWith(R"("subagents": 2,)", R"("subagents": 2.0,)") << false;
        QTest::newRow("int written 1.5") << meshWith(R"("subagents": 2,)", R"("subagents": 1.5,)") << false;
        QTest::newRow("int written 2e0") << meshWith(R"("subagents": 2,)", R"("subagents": 2e0,)") << false;
        QTest::newRow("int64 written x.0")
            << meshWith(R"("since": 1780000000000,)", R"("since": 1780000000000.0,)") << false;
        // 9223372036854775808 is 2^63, one past the largest signed 64-bit value.
        QTest::newRow("int64 overflow")
            << meshWith(R"("since": 1780000000000,)", R"("since": 9223372036854775808,)") << false;
        // The integer rule still holds for a field nested inside an inbox item's option list.
        QTest::newRow("option number 1.0 deep inside")
            << meshWith(R"({"n": 1, "label": "Yes")", R"({"n": 1.0, "label": "Yes")") << false;
        QTest::newRow("int as string") << meshWith(R"("seq": 42,)", R"("seq": "42",)") << false;
        QTest::newRow("bool as string") << meshWith(R"("connected": true,)", R"("connected": "true",)") << false;
        QTest::newRow("string as number") << meshWith(R"("name": "ci",)", R"("name": 5,)") << false;
        QTest::newRow("string as fraction") << meshWith(R"("name": "ci",)", R"("name": 0.5,)") << false;
        QTest::newRow("optional of wrong type") << meshWith(R"("brain": "rules",)", R"("brain": 5,)") << false;
        QTest::newRow("optional bool as string")
            << meshWith(R"("recommended": true)", R"("recommended": "yes")") << false;
        QTest::newRow("replies not an array")
            << meshWith(R"("replies": ["Keep the newest five"],)", R"("replies": {},)") << false;
        QTest::newRow("null array element") << meshWith(R"("online": ["m-desk"],)", R"("online": [null],)") << false;
        QTest::newRow("number in string array") << meshWith(R"("online": ["m-desk"],)", R"("online": [1],)") << false;
        // The machines array must hold objects.
        QTest::newRow("machines not objects") << QByteArray(kEmptyMesh).replace(R"("machines":[])", R"("machines":[1])") << false;
        // Skipped values must still be valid JSON; the empty element between commas fails.
        QTest::newRow("malformed unknown value")
            << meshWith(R"("pane": "%3",)", R"("pane": "%3", "colour": [1,,2],)") << false;
        // Nothing but whitespace may follow the root value.
        QTest::newRow("trailing text") << kEmptyMesh + " x" << false;
        // Cuts the fixture off after 300 bytes, inside the document.
        QTest::newRow("truncated") << fixture("mesh_small.json").left(300) << false;
        QTest::newRow("array at root") << QByteArray("[]") << false;
        QTest::newRow("string at root") << QByteArray(R"("mesh")") << false;
        QTest::newRow("empty input") << QByteArray() << false;
        // A 0xFF byte never occurs in valid UTF-8.
        QTest::newRow("invalid UTF-8") << meshWith(R"("name": "ci",)", "\"name\": \"c\xff\",") << false;
    }

    void meshDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        // The view is given an explicit length, so it covers exactly the array's bytes.
        const auto fast = decodeMeshView(std::string_view(json.constData(), size_t(json.size())));
        const auto qt = decodeMeshViewQt(json);
        // Each decoder is checked against the row on its own, so a failure names the decoder that
        // differs.
        QCOMPARE(fast.has_value(), decodes);
        QCOMPARE(qt.has_value(), decodes);
        // Values are compared only when a value is expected; otherwise there is nothing to
        // dereference.
        if (decodes)
            QVERIFY(*fast == *qt);
    }

    // Inputs the two parsers would read differently on their own. "brain" is
    // the decoded brain text when it matters.
    void decodersAgree_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("brain");
        // U+FFFD, the replacement character, used where a text holds half a surrogate pair.
        const QString fffd(QChar(0xFFFD));

        // A repeated key is refused even when both copies carry the same value.
        QTest::newRow("repeated known key") << emptyMeshWith(R"("brain":"a","brain":"a")") << false << "";
        QTest::newRow("repeated key, first of wrong type") << emptyMeshWith(R"("brain":1,"brain":"a")") << false << "";
        QTest::newRow("repeated required key") << QByteArray(kEmptyMesh).replace(R"("me":"m")", R"("me":"m","me":"n")") << false << "";
        QTest::newRow("repeated key spelt with an escape") << emptyMeshWith(R"("brain":"a","br\u0061in":"b")") << false << "";
        QTest::newRow("repeated unknown key") << emptyMeshWith(R"("x":1,"x":2)") << false << "";
        // Repeats count inside an object at any depth, even under a skipped key.
        QTest::newRow("repeated key inside an unknown value") << emptyMeshWith(R"("x":{"a":1,"a":1})") << false << "";
        // Only keys within one object clash; the same name in sibling or nested objects is
        // allowed.
        QTest::newRow("same key in sibling objects") << emptyMeshWith(R"("x":[{"a":1},{"a":1}],"y":{"a":{"a":1}})") << true << "";
        QTest::newRow("repeated agent key") << meshWith(R"("pane": "%3",)", R"("pane": "%3", "pane": "%3",)") << false << "";

        // One leading byte-order mark is skipped; a second one, or one anywhere else, is refused.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + emptyMeshWith(R"("brain":"b")") << true << "b";
        QTest::newRow("two byte-order marks") << "\xEF\xBB\xBF\xEF\xBB\xBF" + kEmptyMesh << false << "";
        QTest::newRow("byte-order mark inside") << kEmptyMesh.chopped(1) + "\xEF\xBB\xBF}" << false << "";

        // Raw control characters are refused in every string: known values, skipped values and key
        // names alike.
        QTest::newRow("raw tab in a string") << emptyMeshWith("\"brain\":\"a\tb\"") << false << "";
        QTest::newRow("raw control under an unknown key") << emptyMeshWith("\"x\":\"\x01\"") << false << "";
        QTest::newRow("raw newline in a key") << emptyMeshWith("\"x\ny\":1") << false << "";
        QTest::newRow("unknown escape") << emptyMeshWith("\"brain\":\"it\\'s\"") << false << "";
        QTest::newRow("short \\u escape") << emptyMeshWith(R"("brain":"\u12")") << false << "";
        // Written as escapes, control characters and even NUL are accepted and decoded.
        QTest::newRow("escaped control") << emptyMeshWith(R"("brain":"a\u0001\t")") << true << "a\x01\t";
        QTest::newRow("escaped NUL") << emptyMeshWith(R"("brain":"\u0000")") << true << QString(QChar(0));

        // Each unpaired half of a surrogate pair in a value becomes one U+FFFD, and the text
        // around it is kept.
        QTest::newRow("lone high surrogate") << emptyMeshWith(R"("brain":"a\ud800b")") << true << "a" + fffd + "b";
        QTest::newRow("lone low surrogate") << emptyMeshWith(R"("brain":"\uDC00")") << true << fffd;
        QTest::newRow("high then a letter") << emptyMeshWith(R"("brain":"\ud800\u0041")") << true << fffd + "A";
        // The first high half has no low half after it, so it alone is replaced; the second high
        // half pairs with the low one.
        QTest::newRow("two highs") << emptyMeshWith(R"("brain":"\ud83d\ud83d\ude00")") << true << fffd + QString::fromUtf8("😀");
        QTest::newRow("low then high") << emptyMeshWith(R"("brain":"\udc00\ud800")") << true << fffd + fffd;
        QTest::newRow("a pair") << emptyMeshWith(R"("brain":"\ud83d\ude00")") << true << QString::fromUtf8("😀");
        // The escaped backslash ends the escape, so "ud800" stays as plain text.
        QTest::newRow("escaped backslash before u") << emptyMeshWith(R"("brain":"\\ud800")") << true << "\\ud800";
        // In key names a lone surrogate is refused, while under an unknown key's value it is
        // accepted.
        QTest::newRow("lone surrogate in a key") << emptyMeshWith(R"("\ud800":1,"\udbff":2)") << false << "";
        QTest::newRow("lone surrogate in an unknown value") << emptyMeshWith(R"("x":["\udfff"])") << true << "";

        // Numbers outside the double range are accepted when they sit where no field reads them.
        QTest::newRow("1e400 under an unknown key") << emptyMeshWith(R"("x":1e400,"y":[-1E+400],"z":{"w":1e-400})") << true << "";
        QTest::newRow("huge integer under an unknown key") << emptyMeshWith(R"("x":123456789012345678901234567890)") << true << "";
        // Where an integer field reads the number, an out-of-range value is refused.
        QTest::newRow("1e400 as an int") << meshWith(R"("seq": 42,)", R"("seq": 1e400,)") << false << "";
        // JSON number grammar applies even to skipped values: no leading zero, bare minus,
        // trailing dot or trailing letters.
        QTest::newRow("leading zero under an unknown key") << emptyMeshWith(R"("x":01)") << false << "";
        QTest::newRow("bare minus under an unknown key") << emptyMeshWith(R"("x":-)") << false << "";
        QTest::newRow("trailing dot") << emptyMeshWith(R"("x":1.)") << false << "";
        QTest::newRow("number with letters") << emptyMeshWith(R"("x":1x)") << false << "";

        // Arrays and objects both count toward the depth limit.
        QTest::newRow("nesting at the limit") << emptyMeshWith("\"x\":" + nested(kLimit - 1)) << true << "";
        QTest::newRow("nesting past the limit") << emptyMeshWith("\"x\":" + nested(kLimit)) << false << "";
        QTest::newRow("objects past the limit")
            << emptyMeshWith("\"x\":" + QByteArray("{\"a\":").repeated(kLimit) + "1" + QByteArray(kLimit, '}')) << false << "";
        // An agent sits at depth 5: root, machines, machine state, agents, agent.
        QTest::newRow("inside an agent, at the limit")
            << meshWith(R"("pane": "%3",)", "\"pane\": \"%3\", \"x\": " + nested(kLimit - 5) + ",") << true << "";
        // One level deeper than the row above, which puts it past the limit.
        QTest::newRow("inside an agent, past the limit")
            << meshWith(R"("pane": "%3",)", "\"pane\": \"%3\", \"x\": " + nested(kLimit - 4) + ",") << false << "";
        QTest::newRow("1024 levels") << emptyMeshWith("\"x\":" + nested(1024)) << false << "";
        // A long run of unclosed brackets is refused by both decoders.
        QTest::newRow("100000 levels, unclosed") << emptyMeshWith("\"x\":" + QByteArray(100000, '[')) << false << "";
        // The limit also applies where a known field expects a string.
        QTest::newRow("deep in a known key") << emptyMeshWith("\"brain\":" + nested(2000)) << false << "";
    }

    void decodersAgree()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, brain);
        const auto fast = decodeMeshView(std::string_view(json.constData(), size_t(json.size())));
        const auto qt = decodeMeshViewQt(json);
        QCOMPARE(fast.has_value(), decodes);
        QCOMPARE(qt.has_value(), decodes);
        // Rejected rows have no values to compare.
        if (!decodes)
            return;
        QVERIFY(*fast == *qt);
        // An empty brain column means the text is not checked, which is why rows expecting no
        // particular brain pass "".
        if (!brain.isEmpty())
            QCOMPARE(fast->brain.value_or(QString()), brain);
    }

    // Reads the fixture with the fast decoder only and checks chosen values at each level of the
    // record.
    void fixtureValues()
    {
        const QByteArray json = fixture("mesh_small.json");
        const auto view = decodeMeshView(std::string_view(json.constData(), size_t(json.size())));
        QVERIFY(view);
        QCOMPARE(view->me, "m-desk");
        QCOMPARE(view->online, QStringList{"m-desk"});
        QVERIFY(!view->relayError); // null is absent
        QCOMPARE(view->machines.size(), 2);

        const MachineState& desk = view->machines[0];
        QCOMPARE(desk.seq, Q_INT64_C(42));
        QVERIFY(desk.machine.canRoute);
        QCOMPARE(desk.machine.folders, QStringList{"/home/ada/src"});
        QCOMPARE(desk.agents.size(), 2);
        QCOMPARE(desk.agents[0].since, Q_INT64_C(1780000000000));
        // subagentCount gives the stored count when present and 0 when subagents is absent, as the
        // next two checks show.
        QCOMPARE(desk.agents[0].subagentCount(), Q_INT64_C(2));
        QVERIFY(!desk.agents[1].subagents);
        QCOMPARE(desk.agents[1].subagentCount(), Q_INT64_C(0));
        QVERIFY(desk.agents[1].readOnly == QString("Runs in another terminal"));

        // The first inbox item of the first machine is a question with two options.
        const Item& question = desk.inbox[0];
        QVERIFY(question.isQuestion());
        QCOMPARE(question.options->size(), 2);
        QCOMPARE(question.options->at(0).label, "Yes"); // connector order kept
        QVERIFY(question.options->at(0).recommended == true);
        QVERIFY(!question.options->at(1).recommended);

        // The second machine leaves out folders, and its first item has neither options nor body.
        const MachineState& build = view->machines[1];
        QVERIFY(!build.machine.folders);
        QVERIFY(!build.inbox[0].options);
        QVERIFY(!build.inbox[0].body);
    }

    void receiptDecoding_data()
    {
        // A receipt needs req, ok and text; agent may be missing or null; unknown keys are
        // skipped.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("full") << fixture("receipt_ok.json") << true;
        QTest::newRow("without agent") << QByteArray(R"({"req":"r","ok":false,"text":"No such agent."})") << true;
        QTest::newRow("agent null") << QByteArray(R"({"req":"r","ok":true,"agent":null,"text":""})") << true;
        QTest::newRow("unknown key") << QByteArray(R"({"req":"r","ok":true,"text":"t","ms":1.5})") << true;
        QTest::newRow("ok as string") << QByteArray(R"({"req":"r","ok":"true","text":"t"})") << false;
        QTest::newRow("ok as number") << QByteArray(R"({"req":"r","ok":1,"text":"t"})") << false;
        QTest::newRow("text missing") << QByteArray(R"({"req":"r","ok":true})") << false;
        QTest::newRow("req null") << QByteArray(R"({"req":null,"ok":true,"text":"t"})") << false;
        QTest::newRow("agent of wrong type") << QByteArray(R"({"req":"r","ok":true,"agent":7,"text":"t"})") << false;
        // Key matching is exact, so "Req" does not count as req and the required key is missing.
        QTest::newRow("keys are case-sensitive") << QByteArray(R"({"Req":"r","ok":true,"text":"t"})") << false;
    }

    void receiptDecoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const auto fast = decodeReceipt(std::string_view(json.constData(), size_t(json.size())));
        const auto qt = decodeReceiptQt(json);
        QCOMPARE(fast.has_value(), decodes);
        QCOMPARE(qt.has_value(), decodes);
        if (decodes)
            QVERIFY(*fast == *qt);
    }

    void receiptValues()
    {
        // The string literal converts to std::string_view directly.
        const auto r = decodeReceipt(R"({"req":"r-1","ok":true,"text":"Done.","extra":[]})");
        QVERIFY(r);
        QCOMPARE(r->req, "r-1");
        QVERIFY(r->ok);
        QVERIFY(!r->agent);
        QCOMPARE(r->text, "Done.");
    }

    void escapesAndUnicodeAgree()
    {
        const QByteArray json = kEmptyMesh.chopped(1) + ",\"brain\":\"caf\\u00e9 \\\"q\\\" \\n ✓ 😀\"}";
        const auto fast = decodeMeshView(std::string_view(json.constData(), size_t(json.size())));
        QVERIFY(fast);
        QCOMPARE(*fast->brain, QString::fromUtf8("café \"q\" \n ✓ 😀"));
        QVERIFY(*fast == *decodeMeshViewQt(json));
    }

    void encodeThenDecodeIsIdentity()
    {
        // Decoding with the Qt decoder and re-decoding with the fast one also checks that the two
        // decoders agree on encoded output.
        const auto original = decodeMeshViewQt(fixture("mesh_small.json"));
        QVERIFY(original);
        const QByteArray text = encode(*original);
        QVERIFY(!text.contains("relay_error")); // absent optionals are left out
        const auto again = decodeMeshView(std::string_view(text.constData(), size_t(text.size())));
        QVERIFY(again);
        QVERIFY(*again == *original);
        // Equal records must hash equally, or QSet and QHash lookups would miss them.
        QCOMPARE(qHash(*again), qHash(*original));

        // Fields in aggregate order: req, ok, agent, text.
        const Receipt receipt{"r-9", true, std::nullopt, "ok"};
        QVERIFY(decodeReceiptQt(encode(receipt)) == receipt);
    }

    // Half a surrogate pair in a text becomes U+FFFD on the wire; whole pairs stay.
    void encodeWritesNoLoneSurrogate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");
        const QChar high(0xD800), low(0xDC00);
        QTest::newRow("lone high") << QString("a") + high + "b" << QByteArray("a\\uFFFDb");
        QTest::newRow("lone low") << QString(low) << QByteArray("\\uFFFD");
        QTest::newRow("low then high") << QString(low) + high << QByteArray("\\uFFFD\\uFFFD");
        QTest::newRow("a pair") << QString::fromUtf8("😀") << QByteArray("😀");
        QTest::newRow("a backslash and u") << QString("\\ud800") << QByteArray("\\\\ud800");
    }
    void encodeWritesNoLoneSurrogate()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        const QByteArray json = encode(Receipt{"r", false, std::nullopt, text});
        // The exact output puts the keys in the order ok, req, text, not the struct's order, and
        // leaves out the absent agent.
        QCOMPARE(json, "{\"ok\":false,\"req\":\"r\",\"text\":\"" + written + "\"}");
        // Every encoded result must also be accepted by the fast decoder.
        QVERIFY(decodeReceipt(std::string_view(json.constData(), size_t(json.size()))));
    }

    void hashSeesEveryLevel()
    {
        // Two copies of the fixture plus two changed versions go into a set, and three distinct
        // entries must remain.
        const auto view = decodeMeshViewQt(fixture("mesh_small.json"));
        MeshView deepChange = *view;
        (*deepChange.machines[0].inbox[0].options)[1].recommended = false; // absent -> false
        MeshView optionalChange = *view;
        // An empty string is a present value, so it must differ from the absent relayError in both
        // equality and hash.
        optionalChange.relayError = QString();
        const QSet<MeshView> set{*view, *view, deepChange, optionalChange};
        QCOMPARE(set.size(), 3);
    }

    void qtValuesFollowTheSameRules()
    {
        // The QJsonValue-level decoders follow the same rules: a fractional integer is refused,
        // and a whole number is accepted.
        QJsonObject option{{"n", 1.5}, {"label", "x"}};
        QVERIFY(!optionFromJson(option));
        option["n"] = 3;
        QCOMPARE(optionFromJson(option)->n, Q_INT64_C(3));
        // A null recommended is read as absent.
        option["recommended"] = QJsonValue::Null;
        QVERIFY(!optionFromJson(option)->recommended);
        // An array where an object is expected is refused.
        QVERIFY(!optionFromJson(QJsonArray{option}));
        // A default QJsonValue is null, and a receipt cannot be null.
        QVERIFY(!receiptFromJson(QJsonValue()));
    }

    // The stream's line reader: chunks in, (event, data) pairs out.
    void lineReader_data()
    {
        // Each expected event is written "name|data".
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("events"); // "name|data"

        QTest::newRow("event then data") << QByteArrayList{"event: view\ndata: {}\n"} << QStringList{"view|{}"};
        QTest::newRow("CRLF") << QByteArrayList{"event: view\r\ndata: {}\r\n"} << QStringList{"view|{}"};
        QTest::newRow("CR only") << QByteArrayList{"event: view\rdata: {}\r"} << QStringList{"view|{}"};
        // Each nonempty data line dispatches at once; the event name applies to the first one
        // only, so the second arrives as "message".
        QTest::newRow("CRLF split across chunks")
            << QByteArrayList{"event: view\r", "\ndata: a\r", "\n", "data: b\n"} << QStringList{"view|a", "message|b"};
        QTest::newRow("no space after colon") << QByteArrayList{"event:receipt\ndata:{}\n"} << QStringList{"receipt|{}"};
        QTest::newRow("spaces and tabs trimmed")
            << QByteArrayList{"event: \tview \t\ndata:\t {\"a\": 1} \n"} << QStringList{"view|{\"a\": 1}"};
        // Data with no event name before it is dispatched as "message".
        QTest::newRow("data alone is a message") << QByteArrayList{"data: x\n"} << QStringList{"message|x"};
        QTest::newRow("event resets after each data")
            << QByteArrayList{"event: view\ndata: a\ndata: b\n"} << QStringList{"view|a", "message|b"};
        // Lines starting with ':' and fields other than event and data, such as id, produce
        // nothing.
        QTest::newRow("blank lines and comments skipped")
            << QByteArrayList{"event: receipt\n\n\r\n: keep-alive\nid: 4\ndata: r\n"} << QStringList{"receipt|r"};
        // Data that is empty or only whitespace dispatches nothing and keeps the pending event
        // name for the next data line.
        QTest::newRow("empty data dispatches nothing")
            << QByteArrayList{"event: view\ndata:\ndata:  \ndata: y\n"} << QStringList{"view|y"};
        QTest::newRow("line split across chunks")
            << QByteArrayList{"eve", "nt: view\nda", "ta: {\"a\"", ":1}", "\n"} << QStringList{"view|{\"a\":1}"};
        // A last line with no line end is delivered by finish().
        QTest::newRow("unended last line counts at the end") << QByteArrayList{"data: tail"} << QStringList{"message|tail"};
        // A line without a colon is ignored, even if it starts with a known field name.
        QTest::newRow("field name needs its colon") << QByteArrayList{"data x\nevent view\n"} << QStringList{};
    }

    void lineReader()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, events);
        EventStreamReader reader;
        QStringList got;
        // Collects each event as "name|data" in the order the reader returns them.
        const auto take = [&](const QList<EventStreamReader::Event>& out) {
            for (const auto& e : out)
                got << QString::fromUtf8(e.name + '|' + e.data);
        };
        for (const QByteArray& chunk : chunks)
            take(reader.feed(chunk));
        // Without finish() an unended last line would never be delivered.
        take(reader.finish());
        QCOMPARE(got, events);
    }

    // A line past the limit is dropped whole and ends the reading; the limit
    // counts the line's bytes without its line end.
    void lineReaderLimit_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("overflowed");

        // "data: 12" is 8 bytes, exactly the limit of 8; the CRLF is not counted.
        QTest::newRow("at the limit") << QByteArrayList{"data: 12\r\n"} << QStringList{"message|12"} << false;
        // "data: 123" is 9 bytes, one past the limit.
        QTest::newRow("one past") << QByteArrayList{"data: 123\n"} << QStringList{} << true;
        // Overflow is detected from the buffered bytes, before any line end arrives.
        QTest::newRow("past it before any line end") << QByteArrayList{"data: 1234567"} << QStringList{} << true;
        // The pieces add up to "data: 12345", 11 bytes, across three chunks.
        QTest::newRow("past it across chunks") << QByteArrayList{"data:", " 1234", "5\n"} << QStringList{} << true;
        // After the long line, "data: b" in the same chunk and "data: c" in the next chunk produce
        // no events.
        QTest::newRow("earlier events kept, later ones never read")
            << QByteArrayList{"data: a\ndata: 123456789\ndata: b\n", "data: c\n"} << QStringList{"message|a"} << true;
        // One 400-byte chunk of 7-byte lines does not overflow, since the limit applies to each
        // line.
        QTest::newRow("many short lines") << QByteArrayList{QByteArray("data: 1\n").repeated(50)}
                                         << QStringList(50, "message|1") << false;
    }

    void lineReaderLimit()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QStringList, events);
        QFETCH(bool, overflowed);
        // Limit of 8 bytes per line, line end not counted.
        EventStreamReader reader(8);
        QStringList got;
        for (const QByteArray& chunk : chunks)
            for (const auto& e : reader.feed(chunk))
                got << QString::fromUtf8(e.name + '|' + e.data);
        // Checked before finish(), so the flag reflects the fed chunks alone; finish() must then
        // add nothing for an overflowed reader.
        QCOMPARE(reader.overflowed(), overflowed);
        for (const auto& e : reader.finish())
            got << QString::fromUtf8(e.name + '|' + e.data);
        QCOMPARE(got, events);
    }
};

// Generates main() with a non-GUI QCoreApplication that runs every private slot of TestRecords.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
