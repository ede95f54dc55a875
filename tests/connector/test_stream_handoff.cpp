/*
 * Tests StreamHandoff, a queue between a producer that puts mesh views, receipts and link states
 * and a taker that drains everything waiting with take(). put returns true for the first put after
 * construction or after a take, and false for the puts that follow it before the next take. A
 * newer view replaces any waiting view and takes the place of its own put. Receipts keep their
 * order but are capped by count and by total text size, with the oldest dropped and counted, while
 * link states are never dropped. The last test runs put and take on two threads.
 */
#include "connector/StreamHandoff.h"

#include <QtTest>

#include <thread>

using namespace halyard;

namespace {

// Only me is set, and names() reads it back as the view's label.
MeshView view(const QString& me)
{
    MeshView v;
    v.me = me;
    return v;
}

// Receipt for request req with the second field true, the third empty and text as its body; the
// bounds test makes text large to reach the byte cap.
Receipt receipt(const QString& req, const QString& text = QStringLiteral("ok"))
{
    return Receipt{req, true, std::nullopt, text};
}

// "view:me", "receipt:req", "link:N" for each entry, in order.
QStringList names(const QList<StreamHandoff::Entry>& entries)
{
    QStringList out;
    for (const auto& e : entries) {
        // Entry is a variant of the three kinds; anything that is neither a link state nor a
        // receipt is read as a MeshView.
        if (const auto* s = std::get_if<LinkState>(&e))
            out << QStringLiteral("link:%1").arg(int(*s));
        else if (const auto* r = std::get_if<Receipt>(&e))
            out << "receipt:" + r->req;
        else
            out << "view:" + std::get<MeshView>(e).me;
    }
    return out;
}

} // namespace

class TestStreamHandoff : public QObject {
    Q_OBJECT
private slots:
    void newestViewTakesTheLatestPlace()
    {
        StreamHandoff handoff;
        QVERIFY(handoff.put(view("a")));
        QVERIFY(!handoff.put(receipt("r1")));
        QVERIFY(!handoff.put(view("b")));
        QVERIFY(!handoff.put(LinkState::Offline));
        QVERIFY(!handoff.put(receipt("r2")));
        QVERIFY(!handoff.put(view("c")));
        // Views a and b are gone: c replaced them and sits where it was put, after r2, while the
        // receipts and the link keep their order. Offline prints as 2.
        QCOMPARE(names(handoff.take()), (QStringList{"receipt:r1", "link:2", "receipt:r2", "view:c"}));
        QVERIFY(handoff.take().isEmpty());
        // Taking makes the next put wake the taker again.
        QVERIFY(handoff.put(LinkState::Connecting));
        QVERIFY(!handoff.put(LinkState::Online));
        QCOMPARE(names(handoff.take()), (QStringList{"link:0", "link:1"}));
    }

    // count receipts of textChars characters each are put after one link state; kept is how many
    // receipts the take must return.
    void receiptsAreBounded_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("textChars");
        QTest::addColumn<int>("kept");
        QTest::newRow("under the count") << 200 << 10 << 200;
        QTest::newRow("over the count") << 300 << 10 << int(StreamHandoff::kMaxReceipts);
        // 20 MB each (UTF-16): three fit in 64 MB.
        QTest::newRow("over the bytes") << 5 << 10'000'000 << 3;
    }

    void receiptsAreBounded()
    {
        QFETCH(int, count);
        QFETCH(int, textChars);
        QFETCH(int, kept);
        StreamHandoff handoff;
        const QString text(textChars, QLatin1Char('x'));
        handoff.put(LinkState::Online);
        for (int i = 0; i < count; ++i)
            handoff.put(receipt(QString::number(i), text));
        const QStringList got = names(handoff.take());
        QCOMPARE(got.size(), kept + 1);
        QCOMPARE(got.first(), "link:1"); // links are never dropped
        QCOMPARE(got.last(), QStringLiteral("receipt:%1").arg(count - 1)); // the newest kept
        // The oldest receipts go first: with 300 puts and a cap of K, receipts 300-K to 299
        // survive, so the one right after the link is count - kept.
        QCOMPARE(got[1], QStringLiteral("receipt:%1").arg(count - kept));
        // Zero for the under-the-count row, where every receipt is kept.
        QCOMPARE(handoff.droppedReceipts(), qsizetype(count - kept));
    }

    // A producer far faster than the taker: the taker never sees a view older
    // than one it already saw, and ends on the last.
    void acrossThreads()
    {
        StreamHandoff handoff;
        constexpr int kViews = 20000;
        std::thread producer([&] {
            for (int i = 1; i <= kViews; ++i)
                handoff.put(view(QString::number(i)));
            handoff.put(LinkState::Offline);
        });
        int last = 0;
        bool done = false;
        while (!done) {
            // A view can be replaced before the taker sees it, so numbers may skip but must never
            // repeat or go back.
            for (const auto& e : handoff.take()) {
                if (std::holds_alternative<LinkState>(e)) {
                    // Offline is put last, so seeing it means no further view will come; continue
                    // rather than break still checks the rest of this batch.
                    done = true;
                    continue;
                }
                const int n = std::get<MeshView>(e).me.toInt();
                QVERIFY(n > last);
                last = n;
            }
        }
        producer.join();
        // View 20000 is put before Offline and nothing replaces it afterwards, so it must be the
        // last view seen.
        QCOMPARE(last, kViews);
    }
};

QTEST_GUILESS_MAIN(TestStreamHandoff)
#include "test_stream_handoff.moc"
