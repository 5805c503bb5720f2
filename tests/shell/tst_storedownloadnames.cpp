// A store page that starts two downloads by itself (two frames on ":mavik*" links, no click),
// through the whole program: the store browser, the link replies, the download manager and
// the downloaded list. One package's name is the other's working name; the one that ends
// first must take neither that file nor that name, and each record names its own package.
#include "downloadedappmodel.h"
#include "downloadmanager.h"
#include "downloadtaskslistmodel.h"
#include "ipainstallinfo.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "packagebytes.h"
#include "recordingpresenter.h"
#include "serviceslot.h"
#include "settings.h"
#include "testfiles.h"
#include "webwidget.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using TestFiles::readAll;

namespace {
// Both packages have this same length, so only their content, made from different seeds, can show
// that one was written over the other.
constexpr qint64 kSize = 65536;

struct Package
{
    QString id;
    QString path; // on the server, with its query
    quint32 seed;
};
} // namespace

class TestStoreDownloadNames : public QObject
{
    Q_OBJECT

    LocalStoreServer *m_server = nullptr;
    // Made only after the server listens and the environment names it, and shared by both data
    // rows, so the downloaded list of the first row is still there in the second.
    MainWindow *m_window = nullptr;
    QTemporaryDir m_dir;
    // Filled by each row before it navigates. The link route reads this list when a request comes
    // in, so one route set up at the start serves the packages of the current row.
    QList<Package> m_packages;

    DownloadedAppModel *downloaded() { return ServiceSlot<DownloadedAppModel>::make(); }
    QString folder() const { return m_dir.filePath(QStringLiteral("downloads")); }

private slots:
    void initTestCase()
    {
        m_server = new LocalStoreServer(this);
        // The link replies: each names its package on the built-in /file/ endpoint.
        m_server->addRoute(QStringLiteral("/Link.aspx"), [this](const StoreRequest &request) {
            const QString id = request.queryValue(QStringLiteral("id"));
            // The comparison is exact: an id that still carried the ":mavik*" suffix would match
            // no package and fall through to the 404.
            for (const Package &p : std::as_const(m_packages)) {
                if (p.id != id)
                    continue;
                // The address holds "&" between its query parts, which would make the XML
                // malformed if it were not escaped. The two-argument arg() replaces in one pass,
                // so nothing inside the address is taken for a place marker.
                const QString body =
                    QStringLiteral("<root><downUrl>%1</downUrl><name>%2</name><category>ga</category>"
                                   "<version>1</version><company>c</company><bundleID>com.%2</bundleID></root>")
                        .arg(m_server->url(p.path).toString().toHtmlEscaped(), p.id);
                return StoreResponse::text(200, "text/xml; charset=utf-8", body.toUtf8());
            }
            return LocalStoreServer::errorPage(404);
        });
        // The page starts both downloads as it loads.
        m_server->addRoute(QStringLiteral("/twodownloads.html"), [](const StoreRequest &request) {
            const QString a = request.queryValue(QStringLiteral("a"));
            const QString b = request.queryValue(QStringLiteral("b"));
            const QString page =
                QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>two</title></head><body>"
                               "<iframe src=\"/Link.aspx?id=%1:mavik*\"></iframe>"
                               "<iframe src=\"/Link.aspx?id=%2:mavik*\"></iframe></body></html>")
                    .arg(a, b);
            return StoreResponse::text(200, "text/html; charset=utf-8", page.toUtf8());
        });
        QVERIFY(m_server->listen());
        // The port is known only once the server listens, and the window must find both addresses
        // set when it is built.
        qputenv("TESSALY_STORE_URL", m_server->baseUrl().toString().toUtf8());
        qputenv("TESSALY_API_URL", m_server->baseUrl().toString().toUtf8());

        m_window = new MainWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // Keeps installing out of the test, which waits only for the downloads and expects no
        // message box.
        ServiceSlot<Settings>::make()->setIsInstallAfterDownload(false);
    }

    void cleanupTestCase()
    {
        // The window goes while the server, a child of this object, still exists, so requests open
        // at shutdown do not lose their other end first.
        m_window->quitApp();
        delete m_window;
        m_window = nullptr;
    }

    void workingNameIsNotTaken_data()
    {
        QTest::addColumn<QString>("slowName"); // downloads until the other is listed
        QTest::addColumn<QString>("fastName");
        QTest::addColumn<QString>("slowFinal");
        QTest::addColumn<QString>("fastFinal");
        // The slow download works in game.ipa.tmp, which is the fast package's own name. The fast
        // one gives way, with " (1)" put before its last suffix: "game.ipa (1).tmp".
        QTest::newRow("game.ipa beside game.ipa.tmp") << "game.ipa"
                                                      << "game.ipa.tmp"
                                                      << "game.ipa"
                                                      << "game.ipa (1).tmp";
        // With nothing after /file/ in its address, the slow package is saved as Varnel and works
        // in Varnel.tmp, again the fast package's name.
        QTest::newRow("no name beside Varnel.tmp") << ""
                                                   << "Varnel.tmp"
                                                   << "Varnel"
                                                   << "Varnel (1).tmp";
    }
    void workingNameIsNotTaken()
    {
        QFETCH(QString, slowName);
        QFETCH(QString, fastName);
        QFETCH(QString, slowFinal);
        QFETCH(QString, fastFinal);
        // Gives "game" for the first row and "non" for the second ("no n" without its space), so
        // ids and folders differ between rows and an earlier record cannot satisfy a later wait.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).left(4).remove(QLatin1Char(' '));
        const QString slowId = QStringLiteral("slow") + tag;
        const QString fastId = QStringLiteral("fast") + tag;
        // The gethold key makes the server keep the slow package's GET waiting until release() is
        // called with the same id.
        m_packages = {
            {slowId, QStringLiteral("/file/%1?size=%2&seed=7&gethold=%3").arg(slowName).arg(kSize).arg(slowId), 7},
            {fastId, QStringLiteral("/file/%1?size=%2&seed=9").arg(fastName).arg(kSize), 9},
        };
        const QString downloads = folder() + QLatin1Char('/') + tag;
        QVERIFY(QDir().mkpath(downloads));
        ServiceSlot<Settings>::make()->setIpaSavingPath(downloads);
        RecordingPresenter presenter;
        // Must exist before the page loads, or an early signal would be missed.
        QSignalSpy held(m_server, &LocalStoreServer::requestHeld);

        m_window->webWidget()->Navigate(
            m_server->url(QStringLiteral("/twodownloads.html?a=%1&b=%2").arg(slowId, fastId)).toString());
        // The order forces the clash: the slow request is already waiting at the server, the fast
        // package is then listed as finished, and only after that may the slow one complete.
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(QStringLiteral("com.") + fastId, QStringLiteral("1")), 30000);
        m_server->release(slowId);
        QTRY_VERIFY_WITH_TIMEOUT(downloaded()->contains(QStringLiteral("com.") + slowId, QStringLiteral("1")), 30000);
        // A listed record is not enough: the task list must be empty too before the folder is
        // examined.
        QTRY_COMPARE_WITH_TIMEOUT(ServiceSlot<DownloadManager>::make()->tasksModel()->rowCount(), 0, 10000);

        const IPAInstallInfo *slow = downloaded()->find(QStringLiteral("com.") + slowId, QStringLiteral("1"));
        const IPAInstallInfo *fast = downloaded()->find(QStringLiteral("com.") + fastId, QStringLiteral("1"));
        QCOMPARE(slow->filePath(), QDir(downloads).filePath(slowFinal));
        QCOMPARE(fast->filePath(), QDir(downloads).filePath(fastFinal));
        QCOMPARE(readAll(slow->filePath()), PackageBytes::bytes(kSize, 7));
        QCOMPARE(readAll(fast->filePath()), PackageBytes::bytes(kSize, 9));
        // Hidden files are included so that a leftover working file fails the comparison. Sorted
        // by name, the slow file comes first, because its name is the beginning of the other's.
        QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{slowFinal, fastFinal}));
        QVERIFY(presenter.boxes.isEmpty());
    }
};

QTEST_MAIN(TestStoreDownloadNames)
#include "tst_storedownloadnames.moc"
