/*
 * Checks Talk's pure text helpers with no controller or window: how a typed line is matched to an
 * agent to give the status line, the placeholder and empty-state texts for a target, the caption
 * and mark for each chat-entry state, and how long text is shortened for display. Agents come from
 * a local helper, and the data-driven tests pair each input with the exact string expected, so any
 * wording change shows up here.
 */
#include "talk/TalkText.h"

#include <QtTest>

using namespace halyard;

namespace {

// The id is the name with "-id" appended; the source, when present, decides which sentence
// whereItGoes uses for that agent.
Agent agent(const QString& name, std::optional<QString> source, const QString& title = {})
{
    Agent a;
    a.id = name + "-id";
    a.name = name;
    a.title = title;
    a.source = std::move(source);
    return a;
}

} // namespace

class TestTalkText : public QObject {
    Q_OBJECT

private slots:
    // A name counts only in exact case, directly before a colon with no space; leading colons are
    // skipped, and a bare name with no colon still matches. Source "tarn" or none means "Talking
    // to"; Codex app, Claude app and other terminals each get their own sentence.
    void whereItGoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("empty") << "" << "Talking to Halyard";
        QTest::newRow("no name") << "add a dark mode toggle" << "Talking to Halyard";
        QTest::newRow("tarn agent") << "otter: run the tests" << "Talking to otter";
        QTest::newRow("no source counts as tarn") << "plain: hi" << "Talking to plain";
        QTest::newRow("space before the colon") << "otter : run the tests" << "Talking to Halyard";
        QTest::newRow("leading colons dropped") << "::otter: hi" << "Talking to otter";
        QTest::newRow("name alone, no colon") << "otter" << "Talking to otter";
        QTest::newRow("case matters") << "Otter: hi" << "Talking to Halyard";
        QTest::newRow("Codex app") << "lynx: hi" << "Sending goes to lynx through Codex";
        QTest::newRow("Claude app") << "wren: hi" << "wren is in the Claude app; answer it there";
        QTest::newRow("another terminal") << "kite: hi" << "Sending moves kite into tmux";
        QTest::newRow("only colons") << ":::" << "Talking to Halyard";
    }
    void whereItGoes()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        // One agent for each kind of source, with kitty standing for any other terminal.
        const QList<Agent> agents{agent("otter", QString("tarn")), agent("plain", std::nullopt),
                                  agent("lynx", QString("Codex app")), agent("wren", QString("Claude app")),
                                  agent("kite", QString("kitty"))};
        QCOMPARE(talk::whereItGoes(text, agents), line);
    }

    void aLongPasteIsReadQuickly()
    {
        // Only the part before the first colon matters, however long the rest.
        const QString text = "otter:" + QString(200000, QLatin1Char(':'));
        QCOMPARE(talk::whereItGoes(text, {agent("otter", QString("tarn"))}), QString("Talking to otter"));
    }

    // The placeholder uses the agent's title when it has one and falls back to its name; with no
    // target it invites a command.
    void targetTexts()
    {
        QCOMPARE(talk::placeholder(std::nullopt), QString("Type a command…"));
        QCOMPARE(talk::placeholder(agent("otter", std::nullopt, "Fix login")), QString("Message Fix login…"));
        QCOMPARE(talk::placeholder(agent("otter", std::nullopt)), QString("Message otter…"));
        QCOMPARE(talk::emptyStateBody(agent("otter", std::nullopt, "Fix login")),
                 QString("It goes straight to otter, word for word."));
        QVERIFY(talk::emptyStateBody(std::nullopt).startsWith("Halyard sends it to the agent already on that work"));
    }

    void captionsAndMarks_data()
    {
        // Enum values are stored as int in the data table and cast back inside the test.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("mark");
        using S = ChatEntry::State;
        using M = talk::LineMark;
        // Only Undoable and Waiting carry a caption; Failed alone gets a cross, Answer gets no
        // mark, and every other state gets a check.
        QTest::newRow("undoable") << int(S::Undoable) << "Sending… esc to take it back" << int(M::Check);
        QTest::newRow("waiting") << int(S::Waiting) << "Finding the right agent" << int(M::Check);
        QTest::newRow("ok") << int(S::Ok) << "" << int(M::Check);
        QTest::newRow("failed") << int(S::Failed) << "" << int(M::Cross);
        QTest::newRow("answer") << int(S::Answer) << "" << int(M::None);
    }
    void captionsAndMarks()
    {
        QFETCH(int, state);
        QFETCH(QString, caption);
        QFETCH(int, mark);
        QCOMPARE(talk::meCaption(ChatEntry::State(state)), caption);
        QCOMPARE(int(talk::cleatMark(ChatEntry::State(state))), mark);
    }

    // Short text is left alone; long text keeps its first talk::kShownChars characters, then an
    // ellipsis, and ends with a count of the characters left out, written with a thousands
    // separator.
    void shownText()
    {
        QCOMPARE(talk::shownText("short"), QString("short"));
        const QString longText(102400, QLatin1Char('a'));
        const QString shown = talk::shownText(longText);
        QVERIFY(shown.startsWith(QString(talk::kShownChars, QLatin1Char('a')) + "…"));
        QVERIFY(shown.endsWith("(100,400 more characters)"));
        // Never cut an emoji in half.
        const QString emoji = QString(talk::kShownChars - 1, QLatin1Char('a')) + QString::fromUtf8("😀") + "tail";
        QVERIFY(!talk::shownText(emoji).contains(QChar(0xFFFD)));
        QVERIFY(!talk::shownText(emoji).at(talk::kShownChars - 1).isHighSurrogate());
    }
};

QTEST_MAIN(TestTalkText)
#include "test_talk_text.moc"
