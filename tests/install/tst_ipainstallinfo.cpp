/*
 * Checks one package record, IPAInstallInfo, from three sides: filled from an ipa built on the
 * spot, driven through its setters, and saved to and loaded from list XML. The helpers turn a
 * record into XML, XML into records, and a record into one comparable string, so the XML cases can
 * compare whole texts. A status has passing values used while the queue runs and lasting ones for
 * the file, and the cases pin how the first map to the second. The device library is made before
 * the first case and released after the last, as reading a package needs it.
 */
#include "cgbifixture.h"
#include "devicelibrary.h"
#include "ipabuilder.h"
#include "ipainstallinfo.h"
#include "plistfixture.h"
#include "recordingpresenter.h"
#include "serviceslot.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

#include <functional>

namespace {

// Writes no document start, so the result is a bare element that a caller must wrap in a root
// before reading it back. Auto formatting gives the leading line break and four-space indents that
// writesElement() expects.
QString xmlOf(const IPAInstallInfo &info)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    info.saveToXml(writer);
    return xml;
}

// Reads every DownloadedApp element of a list file into records.
QList<IPAInstallInfo *> readList(const QString &xml, QObject *parent, bool *xmlError = nullptr)
{
    QList<IPAInstallInfo *> records;
    QXmlStreamReader reader(xml);
    // The first element is taken as the root whatever its name, and the inner loop visits its
    // direct children. That holds only while loadFromXml() leaves the reader at the end of its own
    // element; stopping elsewhere would lose the records that follow.
    if (reader.readNextStartElement()) {
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("DownloadedApp")) {
                // The parent owns the record, so the returned pointers are valid only as long as
                // the caller's parent object lives.
                auto *info = new IPAInstallInfo(false, parent);
                info->loadFromXml(reader);
                records.append(info);
            } else {
                // Without the skip, the next call would step into this element's children or meet
                // its end tag and finish the loop early.
                reader.skipCurrentElement();
            }
        }
    }
    // Malformed XML ends the loops just as the root's end does, so only this flag tells a complete
    // list from a broken one.
    if (xmlError)
        *xmlError = reader.hasError();
    return records;
}

// Joins the eight saved fields in the order they are written. "a||7|||100||" is name a, no icon,
// size 7, no version or category, status 100, no path or identifier.
QString fieldsOf(const IPAInstallInfo *i)
{
    return QStringList{i->ipaName(),  i->icon(),      QString::number(i->size()),
                       i->version(),  i->category(),  QString::number(i->status()),
                       i->filePath(), i->identifier()}
        .join(QLatin1Char('|'));
}

} // namespace

class TestIpaInstallInfo : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // The reader's property lists go through the device bridge.
    void initTestCase() { ServiceSlot<DeviceLibrary>::make(); }
    void cleanupTestCase() { DeviceLibrary::releaseInstance(); }

    void fromGoodPackage()
    {
        const QString path = m_dir.filePath(QStringLiteral("演示.ipa"));
        QVERIFY(
            IpaBuilder()
                .add("iTunesMetadata.plist",
                     makePlist(QVariantMap{{"genre", "Games"}, {"softwareSupportedDeviceIds", QVariantList{9}}}, false))
                .add("Payload/Demo.app/Info.plist",
                     makePlist(QVariantMap{{"CFBundleDisplayName", QStringLiteral("演示")},
                                           {"CFBundleShortVersionString", "2.0"},
                                           {"CFBundleIdentifier", "com.example.demo"},
                                           {"MinimumOSVersion", "7.0"}},
                               true))
                .add("Payload/Demo.app/Icon.png", makeCgbiPng(makeTestImage(16, 16)))
                .write(path));
        // Must exist before the record, because the constructor itself reads the package and can
        // raise a box.
        RecordingPresenter presenter;
        QObject parent;
        auto *info = new IPAInstallInfo(path, true, &parent);
        QCOMPARE(info->status(), int(PackageReady));
        QCOMPARE(info->filePath(), path);
        QCOMPARE(info->ipaName(), QStringLiteral("演示"));
        QCOMPARE(info->property("ipaName").toString(), QStringLiteral("演示"));
        QCOMPARE(info->size(), QFileInfo(path).size());
        QCOMPARE(info->version(), QStringLiteral("2.0"));
        QCOMPARE(info->category(), QStringLiteral("Games"));
        QCOMPARE(info->minimumOS(), QStringLiteral("7.0"));
        QCOMPARE(info->supportPlatform(), QStringLiteral("iPad"));
        // The package holds the icon in the CgBI form of PNG, while icon() names an image that
        // plain QImage can load.
        QVERIFY(QImage(info->icon()).size() == QSize(16, 16));
        // Stays empty although Info.plist carries com.example.demo: the constructor does not take
        // the identifier from the package.
        QCOMPARE(info->identifier(), QString());
        QVERIFY(info->isUpdate());
        QVERIFY(!info->installNow());
        QVERIFY(presenter.boxes.isEmpty());
    }

    void fromDamagedPackage()
    {
        const QString path = m_dir.filePath("damaged.ipa");
        // Stored keeps the entry uncompressed, so changing its first byte spoils the contents and
        // not the archive's layout.
        QVERIFY(IpaBuilder().add("Payload/A.app/Info.plist", "plist", IpaBuilder::Stored).write(path));
        QVERIFY(IpaBuilder::corruptFirstDataByte(path, "Payload/A.app/Info.plist"));
        RecordingPresenter presenter;
        IPAInstallInfo info(path, false);
        // A damaged package still gives a record. It keeps its path, but its size stays 0 although
        // the file has bytes.
        QCOMPARE(info.status(), int(PackageDamaged));
        QCOMPARE(info.size(), 0);
        QCOMPARE(info.filePath(), path);
        QCOMPARE(presenter.boxes.size(), 1);
        QCOMPARE(presenter.boxes[0].title, QStringLiteral("安装"));
        QCOMPARE(presenter.boxes[0].content, QStringLiteral("IPA文件已损坏！"));
        QCOMPARE(presenter.boxes[0].style, 0);
    }

    void emptyRecord()
    {
        IPAInstallInfo info(false);
        QCOMPARE(info.status(), int(PackageReady));
        QCOMPARE(info.size(), 0);
        QCOMPARE(info.progress(), 0);
        QVERIFY(!info.isUpdate());
    }

    void settersSignalEveryCall()
    {
        using Setter = std::function<void(IPAInstallInfo &)>;
        // setStatus(), setUpdate() and setInstallNow() are not in the list because they signal
        // differently; they are checked after the loop.
        const QList<Setter> setters = {
            [](IPAInstallInfo &i) { i.setFilePath("/x.ipa"); }, [](IPAInstallInfo &i) { i.setIpaName("n"); },
            [](IPAInstallInfo &i) { i.setIdentifier("id"); },   [](IPAInstallInfo &i) { i.setSize(5); },
            [](IPAInstallInfo &i) { i.setIcon("i"); },          [](IPAInstallInfo &i) { i.setVersion("1"); },
            [](IPAInstallInfo &i) { i.setCategory("c"); },      [](IPAInstallInfo &i) { i.setAuthor("a"); },
            [](IPAInstallInfo &i) { i.setMinimumOS("6.0"); },   [](IPAInstallInfo &i) { i.setSupportPlatform("iPad"); },
            [](IPAInstallInfo &i) { i.setProgress(40); },
        };
        IPAInstallInfo info(false);
        QStringList order;
        connect(&info, &IPAInstallInfo::dataChanged, this, [&](IPAInstallInfo *sender) {
            QCOMPARE(sender, &info);
            order << "data";
        });
        connect(&info, &IPAInstallInfo::statusChanged, this, [&](int s) { order << QString::number(s); });
        for (const Setter &set : setters) {
            order.clear();
            set(info);
            set(info); // the same value again still signals
            QCOMPARE(order, QStringList({"data", "data"}));
        }
        order.clear();
        info.setStatus(2);
        info.setStatus(2);
        // statusChanged comes before dataChanged, so a listener to the status has run by the time
        // views are told to refresh.
        QCOMPARE(order, QStringList({"2", "data", "2", "data"}));
        order.clear();
        // These two flags change silently, so nothing that waits for dataChanged learns of them.
        info.setUpdate(true);
        info.setInstallNow(true);
        QVERIFY(order.isEmpty());
        QVERIFY(info.isUpdate() && info.installNow());
    }

    void writesElement()
    {
        IPAInstallInfo info(false);
        info.setIpaName(QStringLiteral("演示 <&>"));
        info.setIcon("http://127.0.0.1/icon.png");
        // Larger than 32 bits can hold (4294967295), so a narrowed size would show up in the text.
        info.setSize(123456789012);
        info.setVersion("1.2");
        info.setCategory("Games");
        // Author and minimum OS are set to prove that they are left out of the element.
        info.setAuthor("not written");
        info.setMinimumOS("6.0");
        info.setStatus(PackageInstalled);
        info.setFilePath(QStringLiteral("/下载/演示.ipa"));
        info.setIdentifier("com.example.demo");
        QCOMPARE(xmlOf(info),
                 QStringLiteral("\n<DownloadedApp>\n"
                                "    <Name>演示 &lt;&amp;&gt;</Name>\n"
                                "    <Icon>http://127.0.0.1/icon.png</Icon>\n"
                                "    <Size>123456789012</Size>\n"
                                "    <Version>1.2</Version>\n"
                                "    <Category>Games</Category>\n"
                                "    <Status>3</Status>\n"
                                "    <FilePath>/下载/演示.ipa</FilePath>\n"
                                "    <Identifier>com.example.demo</Identifier>\n"
                                "</DownloadedApp>"));
    }

    // Waiting (0) is written as ready (100), and a package caught uploading (1) or installing (2)
    // as failed (-200). The other values pass unchanged.
    void statusWrittenInLastingForm_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("written");
        QTest::newRow("waiting") << 0 << 100;
        QTest::newRow("uploading") << 1 << -200;
        QTest::newRow("installing") << 2 << -200;
        QTest::newRow("installed") << 3 << 3;
        QTest::newRow("ready") << 100 << 100;
        QTest::newRow("damaged") << -100 << -100;
        QTest::newRow("failed") << -200 << -200;
    }
    void statusWrittenInLastingForm()
    {
        QFETCH(int, status);
        QFETCH(int, written);
        IPAInstallInfo info(false);
        info.setStatus(status);
        // The spies are attached after setStatus(), so they count only what saving emits. The
        // mapping must touch the written text alone, leaving the record's own status and its
        // listeners undisturbed.
        QSignalSpy data(&info, &IPAInstallInfo::dataChanged);
        QSignalSpy changed(&info, &IPAInstallInfo::statusChanged);
        QVERIFY(xmlOf(info).contains(QStringLiteral("<Status>%1</Status>").arg(written)));
        QCOMPARE(info.status(), status);
        QCOMPARE(data.count() + changed.count(), 0);

        // A status in queue form in the file reads in its lasting form too.
        QObject parent;
        // The unmapped number goes straight into the file, so loading has to map it by itself: a 1
        // in the file reads as -200.
        const auto records =
            readList(QStringLiteral("<L><DownloadedApp><Status>%1</Status></DownloadedApp></L>").arg(status), &parent);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0]->status(), written);
    }

    void readsElements_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("fields");
        QTest::newRow("written order")
            << "<Name>演示</Name><Icon>i.png</Icon><Size>42</Size><Version>1.2</Version><Category>Games</Category>"
               "<Status>3</Status><FilePath>/下载/演示.ipa</FilePath><Identifier>com.x</Identifier>"
            << QStringLiteral("演示|i.png|42|1.2|Games|3|/下载/演示.ipa|com.x");
        QTest::newRow("other order, unknown text child")
            << "<Identifier>com.x</Identifier><Extra>dropped</Extra><FilePath>/下载/演示.ipa</FilePath>"
               "<Status>3</Status><Category>Games</Category><Version>1.2</Version><Size>42</Size>"
               "<Icon>i.png</Icon><Name>演示</Name>"
            << QStringLiteral("演示|i.png|42|1.2|Games|3|/下载/演示.ipa|com.x");
        // A missing child leaves the empty record's value, hence size 0 and status 100.
        QTest::newRow("no Size") << "<Name>a</Name>"
                                 << "a||0|||100||";
        // The whole text must be a number: "12kB" gives 0, not 12.
        QTest::newRow("Size and Status not numbers") << "<Size>12kB</Size><Status>ready</Status>"
                                                     << "||0|||100||";
        QTest::newRow("negative Size") << "<Size>-5</Size>"
                                       << "||0|||100||";
        // The unknown child has to be skipped with its whole subtree; the 7 shows that Size after
        // it is still found.
        QTest::newRow("unknown child with children")
            << "<Name>a</Name><Future><Deep><Deeper>x</Deeper></Deep></Future><Size>7</Size>"
            << "a||7|||100||";
        // The nested element's text is dropped while the text on both sides is kept: "a" and "c"
        // join to "ac".
        QTest::newRow("known child with a child element") << "<Name>a<b>x</b>c</Name><Size>7</Size>"
                                                          << "ac||7|||100||";
    }
    void readsElements()
    {
        QFETCH(QString, element);
        QFETCH(QString, fields);
        QObject parent;
        // Starts as true so that the check below passes only if readList() has really written the
        // result.
        bool error = true;
        const QString xml = "<DownloadedAppInfos><DownloadedApp>" + element
            + "</DownloadedApp><DownloadedApp><Name>next</Name><Size>1</Size></DownloadedApp></DownloadedAppInfos>";
        const auto records = readList(xml, &parent, &error);
        QVERIFY(!error);
        QCOMPARE(records.size(), 2);
        QCOMPARE(fieldsOf(records[0]), fields);
        // The element after it is still read.
        QCOMPARE(fieldsOf(records[1]), QStringLiteral("next||1|||100||"));
    }

    void roundTrip()
    {
        IPAInstallInfo info(false);
        info.setIpaName(QStringLiteral("微信 \"x\" & y"));
        info.setIcon(QStringLiteral("/缓存/图标.png"));
        info.setSize(3);
        info.setVersion("5.0.1");
        info.setCategory(QStringLiteral("社交"));
        // Failed is a lasting status and comes back unchanged; a waiting one would return as ready
        // and the two strings would differ.
        info.setStatus(PackageFailed);
        info.setFilePath(QStringLiteral("/下载/微信.ipa"));
        info.setIdentifier("com.tencent.x");
        QObject parent;
        // The added root is required: without it DownloadedApp itself would be taken as the root,
        // its children skipped, and no record returned.
        const auto records = readList("<L>" + xmlOf(info) + "</L>", &parent);
        QCOMPARE(records.size(), 1);
        QCOMPARE(fieldsOf(records[0]), fieldsOf(&info));
    }
};

// Runs on a core application without a window system, which is enough because QImage needs no GUI
// application.
QTEST_GUILESS_MAIN(TestIpaInstallInfo)
#include "tst_ipainstallinfo.moc"
