/*
 * Unit tests for the functions that turn a connector's HTTP status and optional body into results:
 * phone and browser pairing, web app state, invitations, ssh host lists, install text and job
 * progress. The same file also tests host-name checks, QR-scannable links and spotting a newly
 * joined machine. Each data-driven slot pairs an _data table with a slot that fetches a row and
 * compares. In string columns "-" stands for an absent optional and is compared through
 * value_or("-"). Status 0 with kNoAnswer models a connector that gave no answer at all.
 */
#include "pairing/PairingAnswers.h"
#include "pairing/SshHost.h"

#include <QtTest>

using namespace halyard;

namespace {

// Wraps literal text as a present body for functions that take std::optional<QByteArray>.
std::optional<QByteArray> body(const char* text) { return QByteArray(text); }
// An absent body, which is not the same as a present but empty one.
const std::optional<QByteArray> kNoAnswer;

} // namespace

class TestPairingAnswers : public QObject {
    Q_OBJECT

private slots:
    // Expected mapping: 200 gives the url if every value in the object is a string; 409 gives
    // localOnly plus the trimmed body as the error; other statuses give the trimmed body as the
    // error.
    void phonePair_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("url");      // "-" for none
        QTest::addColumn<bool>("localOnly");
        QTest::addColumn<QString>("error");    // "-" for none
        QTest::newRow("200 with url") << 200 << QByteArray("{\"url\":\"cleat://pair?c=1\",\"browser_url\":\"https://a/#p\"}")
                                      << "cleat://pair?c=1" << false << "-";
        QTest::newRow("200 without url") << 200 << QByteArray("{\"browser_url\":\"x\"}") << "-" << false << "-";
        // The url itself is a string, but the number under "n" still drops it: one non-string
        // value discards the whole answer. browserPair below expects the opposite.
        QTest::newRow("a non-string value drops the url") << 200 << QByteArray("{\"url\":\"cleat://p\",\"n\":1}") << "-"
                                                           << false << "-";
        QTest::newRow("409") << 409 << QByteArray("Your relay only runs on this computer.\n") << "-" << true
                             << "Your relay only runs on this computer.";
        QTest::newRow("503 trimmed") << 503 << QByteArray("  No mesh is set up yet.\r\n") << "-" << false
                                     << "No mesh is set up yet.";
        // An empty 500 body gives an error that is present but blank (""), not an absent one
        // ("-").
        QTest::newRow("500 empty body") << 500 << QByteArray() << "-" << false << "";
        // An invalid byte in the body becomes the Unicode replacement character instead of failing
        // the decode.
        QTest::newRow("bad UTF-8 replaced") << 500 << QByteArray("bad \xff byte") << "-" << false
                                            << QString::fromUtf8("bad \xef\xbf\xbd byte");
    }
    void phonePair()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, url);
        QFETCH(bool, localOnly);
        QFETCH(QString, error);
        const PhonePairResult r = phonePairResult(status, answer);
        QCOMPARE(r.url.value_or("-"), url);
        QCOMPARE(r.localOnly, localOnly);
        QCOMPARE(r.error.value_or("-"), error);
    }

    // Every answer function called with status 0 and no body. The phone result gets a blank error,
    // whereas webapp, browser pairing and invitations name the connector. The install text
    // prefixes "Error: ", and hosts and shareError come back empty.
    void noAnswerAtAll()
    {
        QCOMPARE(phonePairResult(0, kNoAnswer).error, QString());
        QCOMPARE(webAppResult(0, kNoAnswer).error, QStringLiteral("The connector isn't running."));
        QCOMPARE(browserPairResult(0, kNoAnswer).error, QStringLiteral("The connector isn't running."));
        QCOMPARE(inviteResult(0, kNoAnswer).error, QStringLiteral("The connector isn't running."));
        QCOMPARE(sshInstallText(0, kNoAnswer), QStringLiteral("Error: The connector isn't running."));
        QVERIFY(sshHostsFrom(0, kNoAnswer).isEmpty());
        QCOMPARE(shareError(0, kNoAnswer), QString());
    }

    // decodes says whether decodeWebAppState returns a value. The tailscale column expects true
    // when the key is missing, and isPrivate expects false. Any known key with the wrong JSON
    // type, a non-object, or non-JSON rejects the whole answer, while unknown keys are ignored.
    void webAppState_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("tailscale");
        QTest::addColumn<bool>("isPrivate");
        QTest::newRow("empty object: defaults") << QByteArray("{}") << true << true << false;
        QTest::newRow("all keys") << QByteArray("{\"private\":true,\"private_url\":\"https://p\",\"public_url\":\"https://q\","
                                                "\"url\":\"https://p\",\"error\":\"\",\"tailscale\":false,\"tailscale_error\":\"no\"}")
                                  << true << false << true;
        QTest::newRow("unknown keys ignored") << QByteArray("{\"extra\":[1,2]}") << true << true << false;
        QTest::newRow("private as a string") << QByteArray("{\"private\":\"yes\"}") << false << true << false;
        QTest::newRow("url as a number") << QByteArray("{\"url\":3}") << false << true << false;
        QTest::newRow("not an object") << QByteArray("[true]") << false << true << false;
        QTest::newRow("not JSON") << QByteArray("<html>") << false << true << false;
    }
    void webAppState()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, decodes);
        QFETCH(bool, tailscale);
        QFETCH(bool, isPrivate);
        const auto s = decodeWebAppState(answer);
        QCOMPARE(s.has_value(), decodes);
        if (s) {
            QCOMPARE(s->tailscale, tailscale);
            QCOMPARE(s->isPrivate, isPrivate);
        }
        // Through the result: an undecodable 200 gives neither state nor error.
        const WebAppResult r = webAppResult(200, answer);
        QCOMPARE(r.state.has_value(), decodes);
        QVERIFY(!r.error);
    }

    // With status 200 a missing or non-string browser_url still gives a present link, just an
    // empty one, and other values may be of any type. Non-200 gives the body as the error.
    void browserPair_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("link"); // "-" for none
        QTest::addColumn<QString>("error");
        QTest::newRow("200 with browser_url") << 200 << QByteArray("{\"url\":\"c\",\"browser_url\":\"https://b/#pair=1\"}")
                                              << "https://b/#pair=1" << "-";
        QTest::newRow("200 without browser_url: empty link") << 200 << QByteArray("{\"url\":\"c\"}") << "" << "-";
        QTest::newRow("200 browser_url not a string") << 200 << QByteArray("{\"browser_url\":1}") << "" << "-";
        QTest::newRow("200 other values need not be strings") << 200 << QByteArray("{\"n\":1,\"browser_url\":\"https://b\"}")
                                                              << "https://b" << "-";
        QTest::newRow("409") << 409 << QByteArray("refused") << "-" << "refused";
    }
    void browserPair()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, link);
        QFETCH(QString, error);
        const BrowserPairResult r = browserPairResult(status, answer);
        QCOMPARE(r.link.value_or("-"), link);
        QCOMPARE(r.error.value_or("-"), error);
    }

    // A 200 needs every field, steps as strings only, and an integral expires. Otherwise the
    // invitation is dropped with a "couldn't be read" error. 409 sets localOnly without an error.
    // 503 uses the trimmed body, but a blank 500 body names the connector instead.
    void invite_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hasInvite");
        QTest::addColumn<bool>("localOnly");
        QTest::addColumn<QString>("error"); // "-" for none
        // The expires value is checked below to survive as a 64-bit integer.
        const QByteArray whole = "{\"invite\":\"cleat1_x\",\"fingerprint\":\"AB-CD\",\"command\":\"c\",\"prompt\":\"p\","
                                 "\"steps\":[\"a\",\"b\"],\"expires\":1780000000000}";
        QTest::newRow("200 whole") << 200 << whole << true << false << "-";
        QTest::newRow("200 missing steps") << 200 << QByteArray("{\"invite\":\"i\",\"fingerprint\":\"f\",\"command\":\"c\","
                                                               "\"prompt\":\"p\",\"expires\":1}")
                                           << false << false << "The connector's invitation couldn't be read.";
        QTest::newRow("200 step not a string") << 200 << QByteArray(whole).replace("[\"a\",\"b\"]", "[1]") << false
                                               << false << "The connector's invitation couldn't be read.";
        QTest::newRow("200 expires fractional") << 200 << QByteArray(whole).replace("1780000000000", "1.5") << false
                                                << false << "The connector's invitation couldn't be read.";
        QTest::newRow("200 empty body") << 200 << QByteArray() << false << false
                                        << "The connector's invitation couldn't be read.";
        QTest::newRow("409") << 409 << QByteArray("relay only here") << false << true << "-";
        QTest::newRow("503") << 503 << QByteArray("No mesh is set up yet.\n") << false << false
                             << "No mesh is set up yet.";
        QTest::newRow("500 empty") << 500 << QByteArray("  ") << false << false << "The connector isn't running.";
    }
    void invite()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, hasInvite);
        QFETCH(bool, localOnly);
        QFETCH(QString, error);
        const InviteResult r = inviteResult(status, answer);
        QCOMPARE(r.invite.has_value(), hasInvite);
        QCOMPARE(r.localOnly, localOnly);
        QCOMPARE(r.error.value_or("-"), error);
        if (hasInvite) {
            QCOMPARE(r.invite->steps, (QStringList{"a", "b"}));
            QCOMPARE(r.invite->expires, 1780000000000LL);
        }
    }

    // Only a 200 whose body is a JSON array of strings gives hosts. A mixed array, an object
    // wrapping the array, or another status all give an empty list.
    void sshHosts()
    {
        QCOMPARE(sshHostsFrom(200, body("[\"a\",\"b.example\"]")), (QStringList{"a", "b.example"}));
        QVERIFY(sshHostsFrom(200, body("[\"a\",1]")).isEmpty());
        QVERIFY(sshHostsFrom(200, body("{\"hosts\":[\"a\"]}")).isEmpty());
        QVERIFY(sshHostsFrom(404, body("[\"a\"]")).isEmpty());
    }

    // The output comes first, then "Error: " plus the error on a new line. A body that parses as
    // JSON is used whatever the status. A non-JSON 200 gives "", while a non-JSON refusal gives
    // "Error: " plus the trimmed body.
    void sshInstallAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("output and error") << 200 << QByteArray("{\"output\":\"line 1\\nline 2\",\"error\":\"it broke\"}")
                                          << "line 1\nline 2\nError: it broke";
        QTest::newRow("only error") << 200 << QByteArray("{\"error\":\"it broke\"}") << "Error: it broke";
        QTest::newRow("only output") << 200 << QByteArray("{\"output\":\"done\"}") << "done";
        QTest::newRow("neither") << 200 << QByteArray("{}") << "";
        QTest::newRow("unparsable 200") << 200 << QByteArray("garbage") << "";
        QTest::newRow("plain-text refusal") << 400 << QByteArray("\"-oProxyCommand=x\" isn't a plain host name.\n")
                                            << "Error: \"-oProxyCommand=x\" isn't a plain host name.";
        QTest::newRow("status not looked at for JSON") << 500 << QByteArray("{\"output\":\"o\"}") << "o";
    }
    void sshInstallAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        QCOMPARE(sshInstallText(status, answer), text);
    }

    // sshJobFrom needs a 200 and a job field. sshProgressFrom needs a 200 and a boolean done; a
    // string "yes" or a plain-text 404 gives nothing.
    void sshFollow()
    {
        QCOMPARE(sshJobFrom(200, body("{\"job\":\"ab12\"}"))->id, QStringLiteral("ab12"));
        QVERIFY(!sshJobFrom(200, body("{\"output\":\"o\"}")));
        QVERIFY(!sshJobFrom(400, body("{\"job\":\"ab12\"}")));
        const auto p = sshProgressFrom(200, body("{\"output\":\"o\",\"error\":\"\",\"done\":true}"));
        QVERIFY(p && p->done);
        QVERIFY(!sshProgressFrom(200, body("{\"done\":\"yes\"}")));
        QVERIFY(!sshProgressFrom(404, body("There's no such installation.")));
    }

    // The rows show these rules. Empty names, a leading dash, spaces, quotes, shell characters,
    // line breaks and non-ASCII letters are refused. user@host passes only when the config lists
    // it. Being listed does not rescue an option-like name or a 300-character name, and 253
    // characters still pass.
    void hostNames_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain") << "build-box" << QStringList() << true;
        QTest::newRow("dotted") << "vps.example.net" << QStringList() << true;
        QTest::newRow("address") << "127.0.0.1" << QStringList() << true;
        QTest::newRow("empty") << "" << QStringList() << false;
        QTest::newRow("an option") << "-oProxyCommand=touch /tmp/x" << QStringList() << false;
        QTest::newRow("an option even from the config") << "-oProxyCommand=x" << QStringList{"-oProxyCommand=x"}
                                                        << false;
        QTest::newRow("leading dash") << "-x" << QStringList() << false;
        QTest::newRow("space") << "build box" << QStringList() << false;
        QTest::newRow("single quote") << "box'; rm -rf ~" << QStringList() << false;
        QTest::newRow("double quote") << "\"box\"" << QStringList() << false;
        QTest::newRow("semicolon") << "box;id" << QStringList() << false;
        QTest::newRow("dollar") << "$(id)" << QStringList() << false;
        QTest::newRow("line break") << "box\nother" << QStringList() << false;
        QTest::newRow("unicode") << QString::fromUtf8("bücher-box") << QStringList() << false;
        QTest::newRow("user@host is not plain") << "me@box" << QStringList() << false;
        QTest::newRow("user@host from the config") << "me@box" << QStringList{"me@box"} << true;
        QTest::newRow("300 characters") << QString(300, 'a') << QStringList() << false;
        QTest::newRow("300 characters even from the config") << QString(300, 'a') << QStringList{QString(300, 'a')}
                                                             << false;
        QTest::newRow("253 characters") << QString(253, 'a') << QStringList() << true;
    }
    void hostNames()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, config);
        QFETCH(bool, accepted);
        const auto problem = sshHostProblem(host, config);
        // A problem is expected exactly when the host is refused; its text is printed, or
        // "accepted" when there is none.
        QVERIFY2(problem.has_value() != accepted, qPrintable(problem.value_or("accepted")));
        if (problem)
            QVERIFY(!problem->contains(QLatin1Char('\n')) || host.contains(QLatin1Char('\n')));
    }

    // Only well-formed links with a scheme qualify. The 10 KB row is refused for its length alone,
    // and a control character is refused too.
    void scannable_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("ok");
        QTest::newRow("app link") << "cleat://pair?relay=https%3A%2F%2Fr&code=1" << true;
        QTest::newRow("web link") << "https://app.example/#pair=1" << true;
        QTest::newRow("not a URL") << "hello there" << false;
        QTest::newRow("no scheme") << "example.com/pair" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("10 KB") << "https://a.example/" + QString(10240, 'x') << false;
        QTest::newRow("control character") << "https://a.example/\x01" << false;
    }
    void scannable()
    {
        QFETCH(QString, link);
        QFETCH(bool, ok);
        QCOMPARE(scannableLink(link), ok);
    }

    // newMachine returns the first machine, in mesh order, whose id isn't in the known list, or
    // nothing when all are known. An empty known list makes the first machine new.
    void newMachineIsFirstUnknown()
    {
        const QList<MachineSeen> mesh{{"m1", "one"}, {"m2", "two"}, {"m3", "three"}};
        QCOMPARE(newMachine(mesh, {"m1"})->name, QStringLiteral("two"));
        QCOMPARE(newMachine(mesh, {"m1", "m2"})->id, QStringLiteral("m3"));
        QVERIFY(!newMachine(mesh, {"m1", "m2", "m3"}));
        QCOMPARE(newMachine(mesh, {})->id, QStringLiteral("m1"));
    }
};

QTEST_GUILESS_MAIN(TestPairingAnswers)
#include "test_pairing_answers.moc"
