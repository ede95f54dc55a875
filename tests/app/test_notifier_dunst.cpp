// The notifier against dunst, a real notification server, on a private
// session bus and its own Xvfb.

#include "E2eFixture.h"
#include "PrivateBus.h"

#include "app/Notifier.h"
#include "model/AppModel.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace halyard;

namespace {

Item question(const QString& id)
{
    Item i;
    i.id = id;
    i.agent = "a1";
    i.kind = "question";
    i.title = "Which store?";
    i.options = QList<Option>{{1, "In memory", std::nullopt}, {2, "On disk", std::nullopt}};
    return i;
}

MeshView mesh(const QList<Item>& items)
{
    MeshView v;
    MachineState ms;
    ms.machine.id = "m1";
    Agent otter;
    otter.id = "a1";
    otter.machine = "m1";
    otter.name = "otter";
    ms.agents = {otter};
    ms.inbox = items;
    v.machines << ms;
    return v;
}

} // namespace

class TestNotifierDunst : public QObject {
    Q_OBJECT

    test::E2eFixture m_e2e;

    // Runs dunstctl with the fixture's environment, so it talks to this test's dunst on the
    // private bus.
    QString dunstctl(const QStringList& args) { return test::run("dunstctl", args, m_e2e.env()); }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_e2e.startDisplay(test::E2eFixture::Extras::None), m_e2e.error());
        QVERIFY2(m_e2e.useSessionBus(), m_e2e.error());
        // The context menu's picker chooses the second answer.
        const QString pick = m_e2e.path("pick.sh");
        QFile script(pick);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // dunst's dmenu picker is this script. It passes on the first line containing "2. " from
        // the list it is given, which selects the second answer.
        script.write("#!/bin/sh\ngrep -m1 '2\\. '\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        QFile config(m_e2e.path("dunstrc"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // timeout 0 keeps notifications on screen, so the displayed counts below don't drop on
        // their own.
        config.write(QString("[global]\n    dmenu = %1\n    timeout = 0\n").arg(pick).toUtf8());
        config.close();
        QVERIFY2(m_e2e.spawn("dunst", {"-config", config.fileName()}), m_e2e.error());
        // The notifier is only used once dunst owns the notification service name on the private
        // bus.
        QTRY_VERIFY2_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications"),
            "dunst did not take org.freedesktop.Notifications on the private bus", 10000);
    }

    void cleanupTestCase()
    {
        m_e2e.stop();
    }

    void postsAnswersAndWithdraws()
    {
        // A settings file in the fixture's directory, with no "notify" key, so posting is on.
        auto settings = std::make_shared<QSettings>(m_e2e.path("halyard.conf"), QSettings::IniFormat);
        AppModel model;
        const Item q = question("q1");
        model.applyView(mesh({q}));
        Notifier notifier(model, nullptr, settings);
        QSignalSpy posted(&notifier, &Notifier::posted);
        notifier.postItems({q});
        QTRY_COMPARE(posted.size(), 1);
        // true as the second argument means dunst accepted the notification.
        QCOMPARE(posted.first().at(1).toBool(), true);
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QString("1"));

        // dunst lists the actions; the picker chooses "2. On disk".
        QProcess context;
        context.setProcessEnvironment(m_e2e.env());
        // dunstctl context is started without waiting, because it returns only after the picker
        // runs; the answer is checked on the model instead.
        context.start("dunstctl", {"context"});
        QTRY_COMPARE_WITH_TIMEOUT(model.pending().size(), 1, 10000);
        QCOMPARE(model.pending().first().label, QString("Answering otter · 2 On disk"));
        // The wait lets dunstctl exit before the process object goes away.
        context.waitForFinished(5000);
        // takeBack undoes the pending answer before the second post.
        QVERIFY(model.takeBack());

        notifier.postItems({question("q2")});
        QTRY_COMPARE(posted.size(), 2);
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QString("1"));
        // An empty set withdraws what is still shown, which dunst's displayed count confirms by
        // reaching 0.
        notifier.keepOnly({});
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QString("0"));
    }
};

HALYARD_PRIVATE_BUS_MAIN(TestNotifierDunst)
#include "test_notifier_dunst.moc"
