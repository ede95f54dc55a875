// The usage answer read whole or not at all, and the texts drawn from it.

#include "pop/Usage.h"

#include <QTest>

using namespace halyard;

class TestUsage : public QObject {
    Q_OBJECT
private slots:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("groups");
        QTest::newRow("empty groups") << QByteArray(R"({"groups": []})") << true << 0;
        QTest::newRow("full") << QByteArray(R"({"groups": [{"name": "Codex", "plan": "Pro", "rows": [
            {"label": "5-hour window", "left": 62, "resets": 1780000000000}, {"label": "Weekly", "left": 12}]}]})")
                              << true << 1;
        QTest::newRow("error and no rows") << QByteArray(R"({"groups": [{"name": "Claude", "error": "No sign-in"}]})")
                                           << true << 1;
        QTest::newRow("unknown keys ignored") << QByteArray(R"({"v": 2, "groups": [{"name": "X", "extra": {}}]})")
                                              << true << 1;
        QTest::newRow("mistyped plan counts as absent") << QByteArray(R"({"groups": [{"name": "X", "plan": 3}]})")
                                                        << true << 1;
        QTest::newRow("no groups") << QByteArray(R"({})") << false << 0;
        QTest::newRow("groups not an array") << QByteArray(R"({"groups": {}})") << false << 0;
        QTest::newRow("group without name") << QByteArray(R"({"groups": [{"plan": "Pro"}]})") << false << 0;
        QTest::newRow("name a number") << QByteArray(R"({"groups": [{"name": 7}]})") << false << 0;
        QTest::newRow("row without left") << QByteArray(R"({"groups": [{"name": "X", "rows": [{"label": "w"}]}]})")
                                          << false << 0;
        QTest::newRow("left a string") << QByteArray(R"({"groups": [{"name": "X", "rows": [{"label": "w", "left": "5"}]}]})")
                                       << false << 0;
        QTest::newRow("left a fraction") << QByteArray(R"({"groups": [{"name": "X", "rows": [{"label": "w", "left": 5.5}]}]})")
                                         << false << 0;
        QTest::newRow("row not an object") << QByteArray(R"({"groups": [{"name": "X", "rows": [3]}]})") << false << 0;
        QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false << 0;
        QTest::newRow("empty body") << QByteArray() << false << 0;
    }
    void decode()
    {
        QFETCH(QByteArray, body);
        const auto data = decodeUsage(body);
        QTEST(data.has_value(), "readable");
        if (data)
            QTEST(int(data->groups.size()), "groups");
    }

    void decodedValues()
    {
        const auto data = decodeUsage(R"({"groups": [{"name": "Codex", "plan": "Pro", "rows": [
            {"label": "Weekly", "left": 140, "resets": "soon"}]}]})");
        QVERIFY(data);
        const auto& row = data->groups[0].rows[0];
        QCOMPARE(row.left, 100); // a percentage, whatever was sent
        QCOMPARE(row.resets, std::nullopt);
        QCOMPARE(data->groups[0].plan, QStringLiteral("Pro"));
    }

    void resetTexts_data()
    {
        QTest::addColumn<qint64>("inMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("gone") << qint64(-5000) << "0m";
        QTest::newRow("under a minute") << qint64(59'999) << "0m";
        QTest::newRow("minutes") << qint64(59 * 60'000 + 59'000) << "59m";
        QTest::newRow("an hour") << qint64(3600'000) << "1h 0m";
        QTest::newRow("hours and minutes") << qint64(2 * 3600'000 + 5 * 60'000 + 30'000) << "2h 5m";
        QTest::newRow("a day and three hours") << qint64(86400'000LL + 3 * 3600'000 + 59 * 60'000) << "1d 3h";
    }
    void resetTexts()
    {
        QFETCH(qint64, inMs);
        const qint64 now = 1'780'000'000'000;
        QTEST(resetText(now + inMs, now), "text");
    }

    void rowsAndColours()
    {
        const qint64 now = 1'780'000'000'000;
        QCOMPARE(usageRowDetail({"Weekly", 40, std::nullopt}, now), QStringLiteral("40% left"));
        QCOMPARE(usageRowDetail({"Weekly", 40, now + 7200'000}, now), QStringLiteral("40% left · 2h 0m"));
        QVERIFY(usageLow(14));
        QVERIFY(!usageLow(15));
        QCOMPARE(usageGroupColor("Claude"), (Rgb{0.851, 0.467, 0.341}));
        QCOMPARE(usageGroupColor("claude"), (Rgb{0.55, 0.66, 0.82}));
    }
};

QTEST_GUILESS_MAIN(TestUsage)
#include "test_usage.moc"
