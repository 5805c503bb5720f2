// The members the documents use (contract.txt) exist on the real classes behind the context
// properties and on the recording fakes, in the form the documents use them; so the fakes cannot
// drift from the program and the documents cannot ask for something the program lacks.

#include "operationthread.h"
#include "qmlfakes.h"
#include "serviceslot.h"

#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "installedappmodel.h"
#include "ipainstalllistmodel.h"
#include "mainwindow.h"
#include "mobiledevicemanager.h"
#include "msgbox.h"
#include "settings.h"
#include "userinfogatherer.h"
#include "vdeviceinfo.h"
#include "webwidget.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QtTest>

namespace {
// The real class behind each context property; null while the program has none yet.
const QMetaObject *realClass(const QString &context)
{
    // Built once, on the first call. Static meta-objects are enough to look up methods and
    // properties, so none of these classes has to be created here. A name that is not in the table
    // gives null, which member() reports.
    static const QHash<QString, const QMetaObject *> classes = {
        {QStringLiteral("window"), &MainWindow::staticMetaObject},
        {QStringLiteral("dialog"), &MsgBox::staticMetaObject},
        {QStringLiteral("settings"), &Settings::staticMetaObject},
        {QStringLiteral("downloadManager"), &DownloadManager::staticMetaObject},
        {QStringLiteral("downloadingTasksModel"), &DownloadTasksListModel::staticMetaObject},
        {QStringLiteral("ipaInstallInfoModel"), &IPAInstallListModel::staticMetaObject},
        {QStringLiteral("mobileDeviceManager"), &MobileDeviceManager::staticMetaObject},
        {QStringLiteral("devInfo"), &VDeviceInfo::staticMetaObject},
        {QStringLiteral("installedAppModel"), &InstalledAppModel::staticMetaObject},
        {QStringLiteral("downloadedAppModel"), &DownloadedAppModel::staticMetaObject},
        {QStringLiteral("webWidget"), &WebWidget::staticMetaObject},
        {QStringLiteral("userInfo"), &UserInfoGatherer::staticMetaObject},
    };
    return classes.value(context);
}

// Role names of the real list models.
QList<QByteArray> realRoles(const QString &context)
{
    // Role names come from a virtual method and are not part of the meta-object, so a live model
    // is needed here, unlike in realClass(). A context that is no list model leaves the pointer
    // null and gives an empty list.
    const QAbstractItemModel *model = nullptr;
    // A static local is constructed when the function first runs, which is after initTestCase()
    // has made the services.
    static DownloadTasksListModel tasks;
    if (context == QLatin1String("downloadingTasksModel"))
        model = &tasks;
    else if (context == QLatin1String("downloadedAppModel"))
        model = ServiceSlot<DownloadedAppModel>::make();
    else if (context == QLatin1String("installedAppModel"))
        model = ServiceSlot<InstalledAppModel>::make();
    else if (context == QLatin1String("ipaInstallInfoModel"))
        model = ServiceSlot<IPAInstallListModel>::make();
    return model ? model->roleNames().values() : QList<QByteArray>();
}

// Looks for one member in a meta-object and returns an empty string when it fits, otherwise the
// reason. Fakes and real classes go through the same code, so both are held to the same rule. The
// argument count matters only for the kind "call".
QString check(const QMetaObject *meta, const QString &member, const QString &kind, int arguments)
{
    if (kind == QLatin1String("call")) {
        // Collects each signature with the right name, even the rejected ones, so that the message
        // can tell a missing method from one with other parameters.
        QStringList seen;
        // methodCount() includes inherited methods, so a member declared in a base class is found
        // too.
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod m = meta->method(i);
            if (QString::fromLatin1(m.name()) != member)
                continue;
            seen.append(QString::fromLatin1(m.methodSignature()));
            // A signal or a private method does not satisfy a call, even when its name and
            // parameter count fit.
            if (m.methodType() == QMetaMethod::Signal || m.access() == QMetaMethod::Private)
                continue;
            // Overloads are told apart by their number of parameters, not by type. For a method
            // with default arguments moc also lists the shorter forms, so f(int, int = 0) fits a
            // call with one argument or with two.
            if (m.parameterCount() == arguments)
                return {};
        }
        return seen.isEmpty() ? QStringLiteral("no method %1").arg(member)
                              : QStringLiteral("no callable %1 with %2 argument(s) among %3")
                                    .arg(member)
                                    .arg(arguments)
                                    .arg(seen.join(QLatin1Char(' ')));
    }
    const int index = meta->indexOfProperty(member.toLatin1().constData());
    if (index < 0)
        return QStringLiteral("no property %1").arg(member);
    const QMetaProperty p = meta->property(index);
    if (kind == QLatin1String("read"))
        return {};
    // A binding is evaluated again only when the property notifies. A constant property needs no
    // signal, because its value never changes.
    if (kind == QLatin1String("bind"))
        return p.hasNotifySignal() || p.isConstant() ? QString() : QStringLiteral("%1 has no NOTIFY").arg(member);
    // A written property needs a setter and also a NOTIFY signal, so one that is writable but
    // silent is refused here although "read" would accept it.
    if (kind == QLatin1String("write")) {
        if (!p.isWritable())
            return QStringLiteral("%1 is not writable").arg(member);
        return p.hasNotifySignal() ? QString() : QStringLiteral("%1 has no NOTIFY").arg(member);
    }
    // A misspelt kind in the contract fails instead of passing unchecked.
    return QStringLiteral("unknown kind %1").arg(kind);
}
}

class TestQmlContract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program makes these before the lists the documents see.
        ServiceSlot<Settings>::make();
        ServiceSlot<OperationThread>::make();
        ServiceSlot<MobileDeviceManager>::make();
    }

    // Turns each contract line into a row: context, member, kind and, for calls, the number of
    // arguments. Blank lines and lines starting with # are skipped. "window showDialog call 3"
    // becomes a call with three arguments; without the last field value(3) is an empty string,
    // which toInt() turns into 0.
    void member_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("arguments");
        QFile file(QStringLiteral(QUILLON_CONTRACT_FILE));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        int rows = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QStringList f = line.split(spaces, Qt::SkipEmptyParts);
            // A line with fewer than three fields has to stop here, because the at() calls below
            // require those indexes to exist.
            QVERIFY2(f.size() >= 3, qPrintable(line));
            // The whole line is the row's name, so a failure shows which contract entry it belongs
            // to.
            QTest::newRow(qPrintable(line)) << f.at(0) << f.at(1) << f.at(2) << f.value(3).toInt();
            ++rows;
        }
        // A contract without entries would check nothing, so it counts as a failure.
        QVERIFY(rows > 0);
    }
    void member()
    {
        QFETCH(QString, context);
        QFETCH(QString, member);
        QFETCH(QString, kind);
        QFETCH(int, arguments);
        // Checked before the fake is fetched, because its meta-object is used below without
        // another test.
        QVERIFY2(QmlFakes::contextNames().contains(context), qPrintable(QStringLiteral("no fake for ") + context));

        QmlFakes fakes;
        QObject *fake = fakes.object(context);
        // Roles are compared through the models themselves and end the test here, since check()
        // knows only methods and properties. The cast gives null for a fake that is no item model,
        // and the && keeps it from being used.
        if (kind == QLatin1String("role")) {
            const auto *fakeModel = qobject_cast<QAbstractItemModel *>(fake);
            QVERIFY2(fakeModel && fakeModel->roleNames().values().contains(member.toLatin1()), "fake lacks the role");
            QVERIFY2(realRoles(context).contains(member.toLatin1()), "real model lacks the role");
            return;
        }
        // The fake is checked first and the real class second. The prefix of the message says
        // which of the two departs from the contract.
        const QString fakeProblem = check(fake->metaObject(), member, kind, arguments);
        QVERIFY2(fakeProblem.isEmpty(), qPrintable(QStringLiteral("fake: ") + fakeProblem));
        const QMetaObject *real = realClass(context);
        QVERIFY2(real, qPrintable(QStringLiteral("no real class named for ") + context));
        const QString realProblem = check(real, member, kind, arguments);
        QVERIFY2(realProblem.isEmpty(), qPrintable(QStringLiteral("real: ") + realProblem));
    }
};

QTEST_MAIN(TestQmlContract)
#include "tst_qmlcontract.moc"
