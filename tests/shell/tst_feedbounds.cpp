// The welcome pages' two feeds and their icons come from outside: the real program with the
// local store serving them far too large (announced or endless) holds a bounded amount of
// memory, drops those replies, and still shows the feeds and icons that are sound.
#include "finditem.h"
#include "localstoreserver.h"
#include "mainwindow.h"
#include "peakmemory.h"
#include "realprogram.h"
#include "storecatalog.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int kXmlListModelReady = 1;
constexpr int kXmlListModelLoading = 2;
constexpr int kXmlListModelError = 3;
constexpr int kImageReady = 1;
constexpr int kImageError = 3;
const QString kRecommendFeed = QStringLiteral("/API/ZEZuzRecommend.aspx");
const QString kReviewFeed = QStringLiteral("/API/ZEZuzReview.aspx");
const QString kOversize = QStringLiteral("oversize=1610612736"); // 1.5 GiB announced
const QString kEndless = QStringLiteral("endless=1");
}

class TestFeedBounds : public QObject
{
    Q_OBJECT

    RealProgram m_program;
    qint64 m_before = 0;

    QQuickItem *root() const { return m_program.window()->mainView()->rootObject(); }
    QObject *recommendFeed() const { return root()->findChild<QObject *>(QStringLiteral("recommendedAppListModel")); }
    QObject *reviewFeed() const { return root()->findChild<QObject *>(QStringLiteral("helpModel")); }
    QQuickItem *tileIcon(int tile) const
    {
        return findItem(findItem(root(), QStringLiteral("disconnectTile%1").arg(tile)), QStringLiteral("appIcon"));
    }
    static QString iconPath(int tile) { return QStringLiteral("/icons/%1.png").arg(1001 + tile); }

    // The growth of the peak since the last reset, in kB, and the bound it must stay under:
    // the program's own working memory and room to spare, far below any of the replies.
    qint64 grown() const { return PeakMemory::peakKilobytes() - m_before; }
    static qint64 bound() { return 256 * 1024 + PeakMemory::sanitizerAllowanceKilobytes(); }
    void resetPeak()
    {
        QVERIFY(PeakMemory::reset());
        m_before = PeakMemory::peakKilobytes();
    }
    // The log line of a reply dropped, which must come in the running test.
    void expectDropped(const QString &path, const QString &why) const
    {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("reply from %1 dropped: %2").arg(m_program.server()->url(path).toString(), why)));
    }
    // True once every item's property has its value, or (so that a reader holding a reply
    // whole is not waited for until the machine runs out) once the peak is past the bound.
    bool settledOrTooLarge(const QList<std::pair<QObject *, int>> &items, const char *property) const
    {
        if (grown() > bound())
            return true;
        for (const auto &[item, value] : items) {
            if (!item || item->property(property).toInt() != value)
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_program.startStore());
        qunsetenv("QUILLON_SIMDEVICE_SCENARIO");
        // Both feeds wait until the window is up and the peak measured from there.
        m_program.server()->misbehave(kRecommendFeed, QStringLiteral("hold=feeds&") + kEndless);
        m_program.server()->misbehave(kReviewFeed, QStringLiteral("hold=feeds&") + kOversize);
        QVERIFY(m_program.openWindow());
        QVERIFY(root());
        QVERIFY(recommendFeed());
        QVERIFY(reviewFeed());
    }

    void cleanupTestCase() { m_program.close(); }

    // An endless recommended-apps feed and a review feed announcing 1.5 GiB: both dropped,
    // the tiles stay empty and the help links keep their placeholders.
    void oversizedFeedsAreDropped()
    {
        expectDropped(kRecommendFeed, QStringLiteral("more than 4194304 bytes"));
        expectDropped(kReviewFeed, QStringLiteral("it announces 1610612736 bytes, more than 4194304"));
        resetPeak();
        m_program.server()->release(QStringLiteral("feeds"));
        QTRY_VERIFY_WITH_TIMEOUT(
            settledOrTooLarge({{recommendFeed(), kXmlListModelError}, {reviewFeed(), kXmlListModelError}}, "status"),
            60000);
        QVERIFY2(grown() < bound(), qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown())));
        QCOMPARE(recommendFeed()->property("status").toInt(), kXmlListModelError);
        QCOMPARE(reviewFeed()->property("status").toInt(), kXmlListModelError);
        QVERIFY(!findItem(root(), QStringLiteral("tileRow"))->isVisible());
    }

    // Sound feeds whose icons are 512 MiB announced or endless: those icons are dropped, the
    // sound ones and both feeds still show.
    void oversizedIconsAreDropped()
    {
        m_program.server()->misbehave(kRecommendFeed, QString());
        m_program.server()->misbehave(kReviewFeed, QString());
        const QList<int> hostile{0, 1, 3, 4};
        for (int tile : hostile) {
            m_program.server()->misbehave(iconPath(tile), tile % 2 ? kEndless : QStringLiteral("oversize=536870912"));
            expectDropped(iconPath(tile),
                          tile % 2 ? QStringLiteral("more than 4194304 bytes")
                                   : QStringLiteral("it announces 536870912 bytes, more than 4194304"));
            // What the image shows for it: the reply was cancelled.
            // Qt's own texts are Chinese in the program: "Operation canceled".
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QML Image: 操作被取消$")));
        }
        resetPeak();
        QVERIFY(QMetaObject::invokeMethod(recommendFeed(), "reload"));
        QVERIFY(QMetaObject::invokeMethod(reviewFeed(), "reload"));
        QTRY_COMPARE_WITH_TIMEOUT(recommendFeed()->property("status").toInt(), kXmlListModelReady, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(reviewFeed()->property("status").toInt(), kXmlListModelReady, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(root(), QStringLiteral("tileRow"))->isVisible(), 10000);

        QList<std::pair<QObject *, int>> icons;
        for (int tile = 0; tile < 6; ++tile)
            icons.append({tileIcon(tile), hostile.contains(tile) ? kImageError : kImageReady});
        QTRY_VERIFY_WITH_TIMEOUT(settledOrTooLarge(icons, "status"), 60000);
        QVERIFY2(grown() < bound(), qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown())));
        for (int tile = 0; tile < 6; ++tile) {
            QCOMPARE(tileIcon(tile)->property("status").toInt(), icons.at(tile).second);
            QVERIFY(tileIcon(tile)->property("source").toUrl().path().endsWith(iconPath(tile)));
        }
        // The sound icons are decoded at the size they are shown.
        QCOMPARE(tileIcon(2)->property("sourceSize").toSize(), QSize(60, 60));
        QQuickItem *name = findItem(findItem(root(), QStringLiteral("disconnectTile2")), QStringLiteral("appName"));
        QCOMPARE(name->property("text").toString(), m_program.catalog()->apps().at(2).name);
        QCOMPARE(reviewFeed()->property("count").toInt(), 6);
    }

    // A feed redirected to a file on this computer is not read from there: the feed fails
    // and the tiles keep what they showed.
    void feedRedirectedToAFileIsNotRead()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath(QStringLiteral("feed.xml"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<AppItems><AppItem><ID>1</ID><Name>LOCAL FILE</Name></AppItem></AppItems>");
        file.close();
        const QString target = QUrl::fromLocalFile(local).toString();
        m_program.server()->misbehave(
            kRecommendFeed, QStringLiteral("movedto=") + QString::fromLatin1(QUrl::toPercentEncoding(target)));
        QVERIFY(QMetaObject::invokeMethod(recommendFeed(), "reload"));
        QTRY_VERIFY_WITH_TIMEOUT(recommendFeed()->property("status").toInt() != kXmlListModelLoading, 30000);
        QCOMPARE(recommendFeed()->property("status").toInt(), kXmlListModelError);
        QVERIFY(recommendFeed()->property("source").toUrl().path().endsWith(kRecommendFeed));
        QQuickItem *name = findItem(findItem(root(), QStringLiteral("disconnectTile0")), QStringLiteral("appName"));
        QVERIFY(name->property("text").toString() != QStringLiteral("LOCAL FILE"));
        m_program.server()->misbehave(kRecommendFeed, QString());
    }
};

QTEST_MAIN(TestFeedBounds)
#include "tst_feedbounds.moc"
