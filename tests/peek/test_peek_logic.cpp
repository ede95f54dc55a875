// The peek's record and pure derivations, as tables.

#include "peek/PeekData.h"
#include "peek/PeekLogic.h"

#include <QDateTime>
#include <QtTest>

using namespace halyard;
using namespace halyard::peek;

// Registers std::optional<PeekData> as a meta-type.
Q_DECLARE_METATYPE(std::optional<PeekData>)

class TestPeekLogic : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a body, whether decodePeekData accepts it, and the message count when it
    // does. Keys are optional, unknown keys are ignored and null counts as absent. A wrong type,
    // or a message or subagent missing a required field, rejects the whole record.
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("messages");

        QTest::newRow("whole record") << QByteArray(R"({"messages":[{"role":"me","text":"hi","ts":1700000000000},
            {"role":"assistant","text":"yo"}],"subagents":[{"description":"d","started":5}],
            "model":"m","branch":"b","screen":"s"})") << true << 2;
        QTest::newRow("empty object") << QByteArray("{}") << true << 0;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"extra":[1,2],"messages":[{"role":"tool","text":"x","mood":3}]})")
                                              << true << 1;
        QTest::newRow("null keys are absent") << QByteArray(R"({"model":null,"messages":[{"role":"me","text":"a","ts":null}]})")
                                              << true << 1;
        QTest::newRow("message without role") << QByteArray(R"({"messages":[{"text":"x"}]})") << false << 0;
        QTest::newRow("message without text") << QByteArray(R"({"messages":[{"role":"me"}]})") << false << 0;
        QTest::newRow("ts as text") << QByteArray(R"({"messages":[{"role":"me","text":"x","ts":"5"}]})") << false << 0;
        QTest::newRow("ts not whole") << QByteArray(R"({"messages":[{"role":"me","text":"x","ts":1.5}]})") << false << 0;
        QTest::newRow("subagent without start") << QByteArray(R"({"subagents":[{"description":"d"}]})") << false << 0;
        QTest::newRow("subagent description a number") << QByteArray(R"({"subagents":[{"description":4,"started":1}]})")
                                                       << false << 0;
        QTest::newRow("messages not a list") << QByteArray(R"({"messages":{"role":"me"}})") << false << 0;
        QTest::newRow("model a number") << QByteArray(R"({"model":5})") << false << 0;
        QTest::newRow("screen a list") << QByteArray(R"({"screen":["a"]})") << false << 0;
        QTest::newRow("a list, not an object") << QByteArray("[]") << false << 0;
        QTest::newRow("broken JSON") << QByteArray(R"({"messages":[)") << false << 0;
        QTest::newRow("not JSON at all") << QByteArray("Internal Server Error") << false << 0;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(int, messages);
        const auto d = decodePeekData(json);
        QCOMPARE(d.has_value(), ok);
        if (d)
            QCOMPARE(d->messageCount(), messages);
    }

    // Every field survives decoding. The same record with its keys in another order decodes equal,
    // so PeekData equality follows content, not key order.
    void wholeRecordKeepsEveryField()
    {
        const auto d = decodePeekData(R"({"messages":[{"role":"me","text":"hi","ts":1700000000000}],
            "subagents":[{"description":"lint","started":42}],"model":"gpt-5","branch":"main","screen":"$ ls"})");
        QVERIFY(d);
        QCOMPARE(d->messages->first(), (PeekMsg{"me", "hi", 1700000000000}));
        QCOMPARE(d->subagents->first(), (PeekSub{"lint", 42}));
        QCOMPARE(*d->model, QString("gpt-5"));
        QCOMPARE(*d->branch, QString("main"));
        QCOMPARE(*d->screen, QString("$ ls"));
        QCOMPARE(*decodePeekData(R"({"model":"gpt-5","branch":"main","screen":"$ ls","subagents":[{"description":"lint",
            "started":42}],"messages":[{"text":"hi","role":"me","ts":1700000000000}]})"), *d);
    }

    // The identity is role, ts (0 when absent) and text, joined by |. The text is cut to 40
    // characters, so the 60 x's come out as 40.
    void identity()
    {
        const QString long60 = QString(60, QChar('x'));
        QCOMPARE(messageIdentity({"me", "hello", 1700000000123}), QString("me|1700000000123|hello"));
        QCOMPARE(messageIdentity({"tool", long60, std::nullopt}), "tool|0|" + QString(40, QChar('x')));
    }

    // Rows pin shortModelName. A trailing date or codex piece falls away, the first word is
    // capitalised and two trailing numbers join with a dot. The order with numbers first yields "3
    // 5", and "claude-" comes back unchanged.
    void shortModel_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::newRow("sonnet") << "claude-sonnet-4-5" << "Sonnet 4.5";
        QTest::newRow("opus with a date") << "claude-opus-4-1-20250805" << "Opus 4.1";
        QTest::newRow("gpt") << "gpt-5" << "Gpt 5";
        QTest::newRow("one piece") << "o3" << "O3";
        QTest::newRow("old naming") << "claude-3-5-sonnet-20241022" << "3 5";
        QTest::newRow("nothing left") << "claude-" << "claude-";
        QTest::newRow("codex") << "gpt-5-codex" << "Gpt 5";
    }

    void shortModel()
    {
        QFETCH(QString, model);
        QFETCH(QString, name);
        QCOMPARE(shortModelName(model), name);
    }

    // Under a minute shows seconds; under an hour, minutes and seconds; beyond that, hours and
    // minutes. 4500 s is 75 minutes, so 1h 15m, and a start after now clamps to 0s.
    void elapsed_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("42 s") << qint64(42) << "42s";
        QTest::newRow("59 s") << qint64(59) << "59s";
        QTest::newRow("60 s") << qint64(60) << "1m 0s";
        QTest::newRow("185 s") << qint64(185) << "3m 5s";
        QTest::newRow("3600 s") << qint64(3600) << "1h 0m";
        QTest::newRow("4500 s") << qint64(4500) << "1h 15m";
        QTest::newRow("in the future") << qint64(-30) << "0s";
    }

    void elapsed()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // The start is now minus the row's seconds, so negative seconds put it in the future.
        const qint64 now = 1'780'000'000'000;
        QCOMPARE(elapsedText(now - seconds * 1000, now), text);
    }

    // The panel is 520 by 560. It sits 8 left of a right-half anchor (1454 - 528 = 926) or 8 right
    // of a left-half one (66 + 400 + 8 = 474), centred on pointer y (500 - 280 = 220). It is kept
    // 8 inside the frame: pointer 40 gives top 38, and pointer 1070 gives top 1080 - 8 - 560 =
    // 512.
    void placement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<double>("pointerY");
        QTest::addColumn<QRectF>("frame");
        const QRectF right(1454, 200, 400, 500);
        const QRectF left(66, 200, 400, 500);
        // Visible frame (0, 30, 1920, 1050): top 30, bottom 1080.
        QTest::newRow("right half: to the list's left") << right << 500.0 << QRectF(1454 - 528, 220, 520, 560);
        QTest::newRow("left half: to the list's right") << left << 500.0 << QRectF(474, 220, 520, 560);
        QTest::newRow("near the top: 8 below it") << right << 40.0 << QRectF(926, 38, 520, 560);
        QTest::newRow("near the bottom: 8 above it") << right << 1070.0 << QRectF(926, 1080 - 8 - 560, 520, 560);
    }

    void placement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(double, pointerY);
        QFETCH(QRectF, frame);
        QCOMPARE(panelFrame(anchor, QRectF(0, 30, 1920, 1050), pointerY), frame);
    }

    // An anchor is matched to the screen it lies on. The one at x -900 lies on neither screen and
    // gets the first screen's frame here; no screens give nullopt.
    void screenOfTheAnchor()
    {
        const QList<ScreenArea> screens{{QRectF(0, 0, 1920, 1080), QRectF(0, 30, 1920, 1050)},
                                        {QRectF(1920, 0, 1280, 1024), QRectF(1920, 0, 1280, 1000)}};
        QCOMPARE(*visibleFrameFor(QRectF(2500, 100, 400, 300), screens), QRectF(1920, 0, 1280, 1000));
        QCOMPARE(*visibleFrameFor(QRectF(-900, 100, 400, 300), screens), QRectF(0, 30, 1920, 1050));
        QVERIFY(!visibleFrameFor(QRectF(0, 0, 10, 10), {}));
    }

    // A send counts as confirmed by a me message with the same trimmed text whose ts is absent or
    // close enough. 4 s before the send passes and 6 s before fails, so the cutoff lies between
    // them.
    void confirmation_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("tsOffsetMs"); // from the send; INT64_MIN: no ts
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("4 s before") << "me" << "hello" << qint64(-4000) << true;
        QTest::newRow("no time") << "me" << "hello" << std::numeric_limits<qint64>::min() << true;
        QTest::newRow("6 s before") << "me" << "hello" << qint64(-6000) << false;
        QTest::newRow("spaces around it") << "me" << "  hello\n" << qint64(1000) << true;
        QTest::newRow("the agent saying it") << "assistant" << "hello" << qint64(1000) << false;
        QTest::newRow("other text") << "me" << "hello there" << qint64(1000) << false;
    }

    void confirmation()
    {
        QFETCH(QString, role);
        QFETCH(QString, text);
        QFETCH(qint64, tsOffsetMs);
        QFETCH(bool, confirmed);
        // A fixed send time; INT64_MIN in the table leaves ts unset.
        const qint64 at = QDateTime(QDate(2026, 5, 1), QTime(12, 0, 10)).toMSecsSinceEpoch();
        PeekMsg m{role, text, std::nullopt};
        if (tsOffsetMs != std::numeric_limits<qint64>::min())
            m.ts = at + tsOffsetMs;
        PeekData data;
        data.messages = QList<PeekMsg>{m};
        QCOMPARE(isConfirmed(Outgoing{QUuid::createUuid(), "hello", at}, data), confirmed);
    }

    // One me message without a ts confirms both hello sends, whatever their times, leaving only
    // bye unconfirmed.
    void oneMessageConfirmsTwoOfTheSameText()
    {
        PeekData data;
        data.messages = QList<PeekMsg>{{"me", "hello", std::nullopt}};
        const Outgoing a{QUuid::createUuid(), "hello", 1000}, b{QUuid::createUuid(), "hello", 2000},
            c{QUuid::createUuid(), "bye", 2000};
        QCOMPARE(unconfirmed({a, b, c}, data), QList<Outgoing>{c});
    }

    // Limits start at 40, then grow by 60 and stop at 400. More can be loaded only when the record
    // holds as many messages as the limit asked for: 40 messages at limit 40 yes, at 100 no. No
    // data or no messages means no.
    void limits()
    {
        QList<int> seen;
        for (int limit = kFirstLimit, i = 0; i < 8; ++i, limit = nextLimit(limit))
            seen << limit;
        QCOMPARE(seen, (QList<int>{40, 100, 160, 220, 280, 340, 400, 400}));
        PeekData d;
        d.messages = QList<PeekMsg>(40, PeekMsg{"me", "x", std::nullopt});
        QVERIFY(canLoadMore(d, 40));
        QVERIFY(!canLoadMore(d, 100));
        QVERIFY(!canLoadMore(std::nullopt, 40));
        QVERIFY(!canLoadMore(PeekData{}, 40));
    }

    // The subtitle is the source's label, the last folder of cwd (a trailing slash is ignored) and
    // the status text. "on" plus the machine name is added for m2, not m1. Blocked reads "needs
    // you" and working gets an ellipsis. Only the two app sources get an open-in label.
    void texts_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("openIn");
        QTest::newRow("tarn, here, working") << "" << "m1" << "working" << "tmux · shop · working…" << "";
        QTest::newRow("codex app elsewhere") << "Codex app" << "m2" << "done" << "Codex app · shop on laptop · done"
                                             << "Open in Codex";
        QTest::newRow("claude app") << "Claude app" << "m1" << "blocked" << "Claude Code app · shop · needs you"
                                    << "Open in Claude";
        QTest::newRow("another terminal") << "iTerm" << "m1" << "idle" << "Terminal · shop · idle" << "";
    }

    void texts()
    {
        QFETCH(QString, source);
        QFETCH(QString, machine);
        QFETCH(QString, status);
        QFETCH(QString, subtitle);
        QFETCH(QString, openIn);
        MeshView view;
        MachineState m1, m2;
        m1.machine = {"m1", "desk", "linux", true, true};
        m2.machine = {"m2", "laptop", "linux", true, false};
        view.machines << m1 << m2;
        Agent a;
        a.machine = machine;
        a.cwd = "/home/dev/shop/";
        a.status = status;
        if (!source.isEmpty())
            a.source = source;
        QCOMPARE(peek::subtitle(a, view), subtitle);
        QCOMPARE(peek::openInLabel(a.source), openIn);
    }

    // Zero subagents gives the plain working text; one and more pick the singular and plural
    // forms.
    void working()
    {
        QCOMPARE(workingText(0), QString("Working…"));
        QCOMPARE(workingText(1), QString("Waiting on 1 background task"));
        QCOMPARE(workingText(3), QString("Waiting on 3 background tasks"));
    }

    // Inline markdown becomes escaped HTML in a pre-wrap span. Only paired marks format, and
    // underscores do nothing. A link shows only its label, newlines become <br>, and a backslash
    // keeps a star literal.
    void markdown_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("html");
        QTest::newRow("bold, italic, code") << "**a** *b* `c<d>`" << "<b>a</b> <i>b</i> <code>c&lt;d&gt;</code>";
        QTest::newRow("a link shows its label") << "see [the docs](https://x.y/z)" << "see the docs";
        QTest::newRow("lines and spaces kept") << "a  b\nc" << "a  b<br>c";
        QTest::newRow("unpaired marks stay") << "2 * 3 and **open" << "2 * 3 and **open";
        QTest::newRow("snake_case stays") << "my_var_name" << "my_var_name";
        QTest::newRow("markup is text") << "<b>not bold</b> & co" << "&lt;b&gt;not bold&lt;/b&gt; &amp; co";
        QTest::newRow("escaped star") << "\\*not italic\\*" << "*not italic*";
    }

    void markdown()
    {
        QFETCH(QString, text);
        QFETCH(QString, html);
        QCOMPARE(inlineMarkdownHtml(text), "<span style=\"white-space:pre-wrap\">" + html + "</span>");
    }

    // firstToBuild picks where building starts below the given end index: at most kRowBatch rows,
    // fewer when long texts use up a size budget. Of 10 rows of 3000 characters, only the last two
    // fit.
    void rowBatches()
    {
        const QList<PeekMsg> small(100, PeekMsg{"me", "short", std::nullopt});
        QCOMPARE(firstToBuild(small, 100), 100 - kRowBatch);
        QCOMPARE(firstToBuild(small, 10), 0);
        QList<PeekMsg> big(10, PeekMsg{"assistant", QString(3000, QChar('a')), std::nullopt});
        QCOMPARE(firstToBuild(big, 10), 8); // two fit the budget
        big.last().text = QString(50'000, QChar('b'));
        QCOMPARE(firstToBuild(big, 10), 8); // a huge one counts as its shown part
        QCOMPARE(firstToBuild(big, 0), 0);
    }

    // A 100-character run gets two zero-width spaces (0x200B) as break chances. Removing them
    // restores the text, and short words get none.
    void longRunsGetBreakChances()
    {
        QCOMPARE(breakLongRuns("short words stay"), QString("short words stay"));
        const QString run(100, QChar('x'));
        const QString broken = breakLongRuns("a " + run);
        QCOMPARE(broken.count(QChar(0x200B)), 2);
        QCOMPARE(QString(broken).remove(QChar(0x200B)), "a " + run);
    }

    // clipText keeps the first kMaxShownChars characters and appends how many were dropped.
    // clipScreen keeps kMaxScreenLines lines, each kMaxScreenColumns plus one characters long.
    void hugeTextsAreCut()
    {
        const QString big(200'000, QChar('a'));
        const QString shown = clipText(big);
        QVERIFY(shown.startsWith(QString(kMaxShownChars, QChar('a'))));
        QVERIFY(shown.endsWith(QString("(%1 more characters)").arg(200000 - kMaxShownChars)));
        QStringList rows(500, QString(500, QChar('#')));
        const QStringList screen = clipScreen(rows.join('\n')).split('\n');
        QCOMPARE(screen.size(), kMaxScreenLines);
        QCOMPARE(screen.first().size(), kMaxScreenColumns + 1);
    }
};

QTEST_MAIN(TestPeekLogic)
#include "test_peek_logic.moc"
