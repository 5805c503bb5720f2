/*
 * Builds small iOS packages on the fly, feeds them to IPAParser and compares what its accessors
 * return with hand-written expectations. The fixture helpers produce property lists and PNG bytes,
 * IpaBuilder turns them into an archive inside one temporary folder, and the parser reads that
 * file by path. Data-driven tests cover how lists and icons are chosen, while others damage the
 * archive, enlarge it or move it, or change the environment around the parser. The last tests
 * check isZipFile and filterInvalidZips. The device bridge made in initTestCase has to exist
 * before the first parse and is released after the last test.
 */
#include "cgbifixture.h"
#include "devicelibrary.h"
#include "ipabuilder.h"
#include "ipaparser.h"
#include "plistfixture.h"
#include "serviceslot.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Rows that pack this list expect genre "Games" and platforms "iPhone,iPod-Touch,iPad". The
// platforms follow from the first id, 1, as the rows with other id orders show.
const QByteArray MetadataXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>genre</key>\n"
    "\t<string>Games</string>\n"
    "\t<key>softwareSupportedDeviceIds</key>\n"
    "\t<array>\n"
    "\t\t<integer>1</integer>\n"
    "\t\t<integer>2</integer>\n"
    "\t\t<integer>9</integer>\n"
    "\t</array>\n"
    "\t<key>itemName</key>\n"
    "\t<string>Demo</string>\n"
    "</dict>\n"
    "</plist>\n";

QVariantMap demoInfo()
{
    return {
        {"CFBundleShortVersionString", "1.2"},
        {"CFBundleVersion", "1.2.0.7"},
        {"CFBundleDisplayName", QStringLiteral("演示")},
        {"CFBundleName", "Demo"},
        {"CFBundleIdentifier", "com.example.demo"},
        {"MinimumOSVersion", "6.0"},
        {"CFBundleIconFiles", QStringList{"Icon.png", "Icon@2x.png"}},
    };
}

// The order of ids matters, because the expected platforms depend on which id stands first. An
// empty list is valid input and must give no platforms.
QByteArray metadataWithIds(const QVariantList &ids)
{
    return makePlist(QVariantMap{{"genre", "Utilities"}, {"softwareSupportedDeviceIds", ids}}, true);
}

struct Entry
{
    QByteArray name;
    QByteArray data;
    // Rows that leave the method out are compressed. Tests that need an entry's bytes unchanged
    // inside the file ask for Stored.
    IpaBuilder::Method method = IpaBuilder::Deflated;
};
using Entries = QList<Entry>;

// Fields left as {} mean the parser must return an empty string for them, so a row states what
// must be absent as well as what must be found.
struct Expected
{
    QString name;
    QString version;
    QString minimumOS;
    QString platforms;
    QString genre;
    QImage icon; // null: no icon expected
};

} // namespace

// QTest::addColumn and QFETCH pass values through the meta-type system, which needs these
// declarations. The macro specialises a Qt template, so it has to stand outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(Expected)

class TestIpaParser : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Shared by writePackage and damagedPackages. One object runs all tests, so the growing number
    // keeps a later package from overwriting an earlier one.
    int m_count = 0;

    // Entries go into the archive in list order, which many rows rely on. Without a file name the
    // next number is used, so the first package is p1.ipa.
    QString writePackage(const Entries &entries, const QString &fileName = {})
    {
        IpaBuilder builder;
        for (const Entry &e : entries)
            builder.add(e.name, e.data, e.method);
        const QString path = m_dir.filePath(fileName.isEmpty() ? QStringLiteral("p%1.ipa").arg(++m_count) : fileName);
        // QVERIFY returns without a value and so cannot be used in a function that returns a path.
        // A failed write therefore aborts the whole run.
        if (!builder.write(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // QImage comparison is only meaningful between like formats, so both sides are brought to
    // RGBA8888 first. A file that cannot be decoded gives a null image, which never equals a real
    // icon.
    static QImage loadIcon(const QString &path)
    {
        QImage image(path);
        return image.convertToFormat(QImage::Format_RGBA8888);
    }

private slots:
    // The reader's property lists go through the device bridge.
    void initTestCase() { ServiceSlot<DeviceLibrary>::make(); }
    // Runs once after the last test, when no local parser is left that could still need the
    // bridge.
    void cleanupTestCase() { DeviceLibrary::releaseInstance(); }

    void readsPackages_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<Expected>("expected");

        const QImage iconImage = makeTestImage(120, 120);
        CgbiOptions split;
        // Spreads the image data over three IDAT chunks, so the reader must join them before it
        // can inflate the stream.
        split.idatPieces = 3;
        const QByteArray cgbi = makeCgbiPng(iconImage, split);
        CgbiOptions truncated;
        truncated.truncateStreamAt = 30;
        CgbiOptions standard;
        standard.cgbi = false;
        const QByteArray infoBinary = makePlist(demoInfo(), true);
        // The complete result, with platforms and genre coming from iTunesMetadata.plist and the
        // rest from the app. Rows without that metadata list clear those two fields.
        const Expected demo{QStringLiteral("演示"), "1.2", "6.0", "iPhone,iPod-Touch,iPad", "Games", iconImage};
        // Takes the expectation by value, so changing it leaves demo intact for the rows that
        // follow.
        auto without = [](Expected e, auto change) {
            change(e);
            return e;
        };
        // Starts from a fresh demoInfo() on each call and returns it as a binary list, so one
        // row's edits do not reach another.
        auto info = [](auto change) {
            QVariantMap map = demoInfo();
            change(map);
            return makePlist(map, true);
        };

        QTest::newRow("good") << Entries{{"iTunesMetadata.plist", MetadataXml},
                                         {"Payload/", {}},
                                         {"Payload/Demo.app/Info.plist", infoBinary},
                                         {"Payload/Demo.app/Icon@2x.png", cgbi}}
                              << demo;
        // Covers three variations at once: no compression, an XML list, and the icon placed before
        // the Info.plist that names it. The result must equal that of the first row.
        QTest::newRow("XML Info.plist, stored entries")
            << Entries{{"Payload/Demo.app/Icon@2x.png", cgbi, IpaBuilder::Stored},
                       {"Payload/Demo.app/Info.plist", makePlist(demoInfo(), false), IpaBuilder::Stored},
                       {"iTunesMetadata.plist", MetadataXml, IpaBuilder::Stored}}
            << demo;
        QTest::newRow("bundle name when the display name is empty")
            << Entries{{"Payload/Mail.app/Info.plist", info([](QVariantMap &m) {
                            m["CFBundleDisplayName"] = "";
                            m["CFBundleName"] = "Mail";
                            m.remove("CFBundleShortVersionString");
                        })}}
            << Expected{"Mail", "1.2.0.7", "6.0", {}, {}, {}};
        // Id 9 stands first and gives "iPad"; the 1 behind it must not add the iPhone platforms.
        QTest::newRow("iPad only") << Entries{{"iTunesMetadata.plist", metadataWithIds({9, 1})}}
                                   << Expected{{}, {}, {}, "iPad", "Utilities", {}};
        // The reverse case: 2 stands first and maps to nothing, and the 9 behind it is not
        // consulted, so the platforms stay empty.
        QTest::newRow("first device id unknown")
            << Entries{{"iTunesMetadata.plist", metadataWithIds({2, 9})}} << Expected{{}, {}, {}, {}, "Utilities", {}};
        QTest::newRow("no device ids") << Entries{{"iTunesMetadata.plist", metadataWithIds({})}}
                                       << Expected{{}, {}, {}, {}, "Utilities", {}};
        QTest::newRow("Chinese names") << Entries{{"Payload/演示程序.app/Info.plist", infoBinary},
                                                  {"Payload/演示程序.app/Icon@2x.png", cgbi},
                                                  {"Payload/演示程序.app/资源/说明.txt", "x"}}
                                       << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        // 8 bytes for "Payload/", 97 for the name and 15 for ".app/Info.plist" make 120. No icon
        // is packed, so none is expected.
        QTest::newRow("entry name of 120 bytes")
            << Entries{{"Payload/" + QByteArray(97, 'n') + ".app/Info.plist", infoBinary}}
            << without(demo, [](Expected &e) {
                   e.platforms = e.genre = {};
                   e.icon = {};
               });
        // Here 8 + 277 + 15 gives 300 bytes for the list, and the icon's name is one byte longer.
        // Both entries must still be matched by their full names.
        QTest::newRow("entry name of 300 bytes")
            << Entries{{"Payload/" + QByteArray(277, 'n') + ".app/Info.plist", infoBinary},
                       {"Payload/" + QByteArray(277, 'n') + ".app/Icon@2x.png", cgbi}}
            << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        const QByteArray watchInfo = makePlist(QVariantMap{{"CFBundleDisplayName", "Watch"},
                                                           {"CFBundleShortVersionString", "9.9"},
                                                           {"MinimumOSVersion", "2.0"}},
                                               true);
        const QImage watchImage = makeTestImage(40, 40, true);
        // The nested bundle's list and icon come between the main app's own entries. Neither may
        // replace the main values, so "Watch" and "9.9" must not appear.
        QTest::newRow("watch app after the main app")
            << Entries{{"Payload/Demo.app/Info.plist", infoBinary},
                       {"Payload/Demo.app/Watch/W.app/Info.plist", watchInfo},
                       {"Payload/Demo.app/Watch/W.app/Icon.png", makeCgbiPng(watchImage)},
                       {"Payload/Demo.app/Icon@2x.png", cgbi}}
            << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        // With the nested list read first, the main list must still win, so the choice cannot
        // simply be the first Info.plist found.
        QTest::newRow("watch app before the main app")
            << Entries{{"Payload/Demo.app/Watch/W.app/Info.plist", watchInfo},
                       {"Payload/Demo.app/Info.plist", infoBinary}}
            << without(demo, [](Expected &e) {
                   e.platforms = e.genre = {};
                   e.icon = {};
               });
        // A nested list is only a fallback: with no main list in the package, its values are used.
        QTest::newRow("only a nested list") << Entries{{"Payload/Demo.app/Watch/W.app/Info.plist", watchInfo}}
                                            << Expected{"Watch", "9.9", "2.0", {}, {}, {}};
        QTest::newRow("broken first icon, the next one is used")
            << Entries{{"Payload/Demo.app/Icon@2x.png", "not a png"},
                       {"Payload/Demo.app/Icon.png", cgbi},
                       {"Payload/Demo.app/Info.plist", infoBinary}}
            << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        QTest::newRow("icon names of Info.plist, last one broken")
            << Entries{{"Payload/Demo.app/Info.plist", info([](QVariantMap &m) {
                            m["CFBundleIconFiles"] = QStringList{"AppIcon.png", "AppIcon@2x.png"};
                        })},
                       {"Payload/Demo.app/AppIcon@2x.png", makeCgbiPng(iconImage, truncated)},
                       {"Payload/Demo.app/AppIcon.png", cgbi}}
            << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        // Both bundles hold an AppIcon.png and the nested one comes first. The main app's 120 by
        // 120 image must be chosen over the 40 by 40 one, although the list naming it is the last
        // entry.
        QTest::newRow("icon names of Info.plist, main app first")
            << Entries{{"Payload/Demo.app/Watch/W.app/AppIcon.png", makeCgbiPng(watchImage)},
                       {"Payload/Demo.app/AppIcon.png", cgbi},
                       {"Payload/Demo.app/Info.plist",
                        info([](QVariantMap &m) { m["CFBundleIconFiles"] = QStringList{"AppIcon.png"}; })}}
            << without(demo, [](Expected &e) { e.platforms = e.genre = {}; });
        // There is no list at all, so the icon is found by its file name alone. An ordinary PNG
        // must load as well as the CgBI kind.
        QTest::newRow("standard PNG icon") << Entries{{"Payload/Demo.app/Icon.png", makeCgbiPng(iconImage, standard)}}
                                           << Expected{{}, {}, {}, {}, {}, iconImage};
        // Values of an unexpected type count as absent and are not converted: genre 7 must not
        // become "7", nor may true become a version. The icon entry holds text, so nothing is left
        // to report.
        QTest::newRow("wrong value types")
            << Entries{{"iTunesMetadata.plist",
                        makePlist(QVariantMap{{"genre", 7}, {"softwareSupportedDeviceIds", "1"}}, true)},
                       {"Payload/Demo.app/Info.plist",
                        makePlist(QVariantMap{{"CFBundleDisplayName", 12},
                                              {"CFBundleName", QVariantList{"x"}},
                                              {"CFBundleShortVersionString", QVariantMap{{"a", "b"}}},
                                              {"CFBundleIconFiles", "Icon.png"},
                                              {"MinimumOSVersion", true}},
                                  true)},
                       {"Payload/Demo.app/Icon.png", "plain text"}}
            << Expected{};
        // Both lists are well formed, but their top level is an array, so there are no keys to
        // look up.
        QTest::newRow("lists that are no dictionaries")
            << Entries{{"iTunesMetadata.plist", makePlist(QVariantList{1, 2}, false)},
                       {"Payload/Demo.app/Info.plist", makePlist(QVariantList{"a"}, true)}}
            << Expected{};
        // One list is XML that ends before its tags are closed. The other is the eight-byte binary
        // header plus two bytes, too short to hold the trailer of a binary list.
        QTest::newRow("lists that are no property lists")
            << Entries{{"iTunesMetadata.plist", "<plist><dict><key>genre</key>"},
                       {"Payload/Demo.app/Info.plist", QByteArray("bplist00\xff\xff", 10)}}
            << Expected{};
        // Hostile lists are read as no list: nothing is taken from them, nothing aborts.
        const QByteArray nul("A\0B", 3);
        QTest::newRow("NUL inside a string and a key")
            << Entries{{"iTunesMetadata.plist", dictionaryWithRawStrings(nul, "Games", true)},
                       {"Payload/Demo.app/Info.plist", dictionaryWithRawStrings("CFBundleDisplayName", nul, false)}}
            << Expected{};
        // Deep nesting can exhaust the stack of a reader that calls itself for each level, so both
        // the XML and the binary form are tried.
        QTest::newRow("lists nested 300000 deep")
            << Entries{{"iTunesMetadata.plist", nestedArrays(300000, true)},
                       {"Payload/Demo.app/Info.plist", nestedArrays(300000, false)}}
            << Expected{};
        QTest::newRow("XML lists behind a byte-order mark")
            << Entries{{"iTunesMetadata.plist", "\xEF\xBB\xBF" + MetadataXml},
                       {"Payload/Demo.app/Info.plist", "\xEF\xBB\xBF" + makePlist(demoInfo(), false)},
                       {"Payload/Demo.app/Icon@2x.png", cgbi}}
            << demo;
        // More nested bundles' icons than the reader tries, all before the main app's own.
        Entries manyBundles;
        const QByteArray otherIcon = makeCgbiPng(makeTestImage(40, 40, true));
        // All 70 icons are valid images of 40 by 40, so taking one of them by mistake shows up as
        // a wrong picture instead of a missing one.
        for (int i = 0; i < 70; ++i)
            manyBundles.append({"Payload/Demo.app/Watch/W" + QByteArray::number(i) + ".app/Icon.png", otherIcon});
        manyBundles.append({"Payload/Demo.app/Info.plist", infoBinary});
        manyBundles.append({"Payload/Demo.app/Icon@2x.png", cgbi});
        QTest::newRow("main icon after 70 nested bundles' icons")
            << manyBundles << Expected{QStringLiteral("演示"), "1.2", "6.0", {}, {}, iconImage};
        // An archive with nothing in it still parses successfully and leaves all fields empty.
        QTest::newRow("no entries") << Entries{} << Expected{};
    }
    void readsPackages()
    {
        QFETCH(Entries, entries);
        QFETCH(Expected, expected);
        const QString path = writePackage(entries);
        IPAParser parser;
        // Must succeed for all rows, including those with unusable lists or icons: the return
        // value tells whether the archive could be read, not whether anything was found.
        QVERIFY(parser.parse(path));
        QCOMPARE(parser.size(), QFileInfo(path).size());
        QCOMPARE(parser.name(), expected.name);
        QCOMPARE(parser.version(), expected.version);
        QCOMPARE(parser.minimumOSVersion(), expected.minimumOS);
        QCOMPARE(parser.supportedPlatforms(), expected.platforms);
        QCOMPARE(parser.genre(), expected.genre);
        // An absent icon must show as an empty path. Otherwise the file has to lie directly in the
        // parser's own folder and match pixel by pixel.
        if (expected.icon.isNull()) {
            QCOMPARE(parser.icon(), QString());
        } else {
            QVERIFY(!parser.icon().isEmpty());
            QCOMPARE(QFileInfo(parser.icon()).absolutePath(), parser.tempDir().absolutePath());
            QCOMPARE(loadIcon(parser.icon()), expected.icon.convertToFormat(QImage::Format_RGBA8888));
        }
    }

    void artworkKeptAsItIsAndNeverNamedAfterTheApp()
    {
        const QImage artwork = makeTestImage(64, 64);
        QByteArray png;
        {
            // The inner scope destroys the buffer before png is used, so the bytes are complete
            // when they are packed.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            artwork.save(&buffer, "PNG");
        }
        QVariantMap info = demoInfo();
        // A display name that would climb out of the folder if it were used in a file name. It
        // must come back unchanged from name() but leave no trace in the icon path.
        info["CFBundleDisplayName"] = "../../evil";
        const QString path = writePackage({{"Payload/Demo.app/Info.plist", makePlist(info, true)},
                                           {"iTunesArtwork", png},
                                           {"Payload/Demo.app/Icon@2x.png", makeCgbiPng(makeTestImage(8, 8))}});
        IPAParser parser;
        QVERIFY(parser.parse(path));
        QCOMPARE(parser.name(), QStringLiteral("../../evil"));
        // The suffix is .bmp even though the content is PNG. Loading still works because QImage
        // also detects the format from the content.
        QVERIFY(parser.icon().endsWith(QLatin1String(".bmp")));
        QVERIFY(!parser.icon().contains(QLatin1String("evil")));
        QCOMPARE(QFileInfo(parser.icon()).absolutePath(), parser.tempDir().absolutePath());
        QFile saved(parser.icon());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The artwork is preferred to the 8 by 8 app icon and is written out byte for byte, with
        // no decoding and encoding in between.
        QCOMPARE(saved.readAll(), png);
        QCOMPARE(loadIcon(parser.icon()), artwork.convertToFormat(QImage::Format_RGBA8888));
    }

    void iconFilesOfSeveralReaders()
    {
        // Same display name, different packages: two icon files.
        const QString first = writePackage({{"Payload/A.app/Info.plist", makePlist(demoInfo(), true)},
                                            {"Payload/A.app/Icon.png", makeCgbiPng(makeTestImage(16, 16))}});
        const QString second = writePackage({{"Payload/A.app/Info.plist", makePlist(demoInfo(), true)},
                                             {"Payload/A.app/Icon.png", makeCgbiPng(makeTestImage(20, 20))}});
        // Held by pointer so that the readers can be destroyed one at a time while the others stay
        // alive. a and c read the same package, b another one.
        auto a = std::make_unique<IPAParser>();
        auto b = std::make_unique<IPAParser>();
        auto c = std::make_unique<IPAParser>();
        QVERIFY(a->parse(first) && b->parse(second) && c->parse(first));
        QVERIFY(a->icon() != b->icon());
        QCOMPARE(QImage(b->icon()).size(), QSize(20, 20));
        // Copied now, because a is gone by the time the folder's removal is checked.
        const QString folder = a->tempDir().absolutePath();
        QVERIFY(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)));

        // A reader going away leaves the icons that others still show.
        a.reset();
        QVERIFY(QFile::exists(c->icon()));
        QVERIFY(QFile::exists(b->icon()));
        b.reset();
        c.reset();
        // Only when the last of the three readers is gone must the folder disappear.
        QVERIFY(!QFileInfo::exists(folder));
    }

    void noIconFolder()
    {
        // The cache folder cannot be made: no icon, but the package still reads.
        const QString path = writePackage({{"Payload/A.app/Info.plist", makePlist(demoInfo(), true)},
                                           {"Payload/A.app/Icon.png", makeCgbiPng(makeTestImage(16, 16))}});
        const QByteArray cache = qgetenv("XDG_CACHE_HOME");
        const QString blocker = m_dir.filePath("not-a-folder");
        // Opening for writing creates an empty regular file. No folder can be made beneath it,
        // which makes the cache location unusable.
        QFile(blocker).open(QIODevice::WriteOnly);
        qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker));
        IPAParser parser;
        // The variable is restored straight after construction, so only the constructor sees the
        // blocked location. Restoring it before the checks also keeps a failure here from
        // affecting later tests.
        qputenv("XDG_CACHE_HOME", cache);
        QVERIFY(parser.parse(path));
        QCOMPARE(parser.name(), QStringLiteral("演示"));
        QCOMPARE(parser.icon(), QString());
    }

    void leavesTheCurrentFolderAlone()
    {
        const QString path = writePackage(
            {{"iTunesMetadata.plist", MetadataXml}, {"Payload/A.app/Info.plist", makePlist(demoInfo(), true)}});
        QTemporaryDir cwd;
        // Takes away write permission, so a reader that unpacks into the current folder fails. The
        // listing below also catches stray files when the user is one whom permissions do not
        // stop.
        QVERIFY(QFile::setPermissions(cwd.path(),
                                      QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::ExeOther));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(cwd.path()));
        IPAParser parser;
        // The result is kept and checked only after the old folder is restored, because a failing
        // QVERIFY returns at once and would leave the process in the temporary folder.
        const bool ok = parser.parse(path);
        QDir::setCurrent(previous);
        QVERIFY(ok);
        QCOMPARE(parser.genre(), QStringLiteral("Games"));
        QCOMPARE(parser.name(), QStringLiteral("演示"));
        QCOMPARE(QDir(cwd.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // Gives the owner write permission back before cwd goes out of scope and removes the
        // folder.
        QFile::setPermissions(cwd.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void damagedPackages_data()
    {
        QTest::addColumn<QString>("damage");
        // False where parse() must reject the whole package, true where only Info.plist is given
        // up because of its size.
        QTest::addColumn<bool>("parses");
        QTest::newRow("end of directory cut off") << "eocd" << false;
        QTest::newRow("CRC mismatch in Info.plist") << "crc" << false;
        QTest::newRow("CRC mismatch in the icon") << "crc-icon" << false;
        QTest::newRow("Info.plist declares 4 GB") << "4gb" << true;
        QTest::newRow("Info.plist declares less than its stream") << "short-declared" << false;
        QTest::newRow("256 MiB of zeros as Info.plist") << "bomb" << true;
        QTest::newRow("text file") << "text" << false;
        QTest::newRow("missing file") << "missing" << false;
    }
    void damagedPackages()
    {
        QFETCH(QString, damage);
        QFETCH(bool, parses);
        IpaBuilder builder;
        builder.add("iTunesMetadata.plist", MetadataXml);
        const QByteArray infoName = "Payload/Demo.app/Info.plist";
        if (damage == "bomb" || damage == "short-declared") {
            quint32 crc = 0;
            // 256ull << 20 is 268,435,456 bytes of output from a small deflate stream. The call
            // fills in crc, so it has to come before the entry is added.
            const QByteArray zeros = IpaBuilder::deflatedZeros(256ull << 20, &crc);
            builder.addRawDeflated(infoName, zeros, 256ull << 20, crc);
        } else {
            // Stored, so that corruptFirstDataByte changes the content itself and the fault shows
            // as a CRC mismatch, not as a broken deflate stream. The icon below is stored for the
            // same reason.
            builder.add(infoName, makePlist(demoInfo(), true), IpaBuilder::Stored);
        }
        builder.add("Payload/Demo.app/Icon.png", makeCgbiPng(makeTestImage(16, 16)), IpaBuilder::Stored);
        const QString path = m_dir.filePath(QStringLiteral("damaged-%1.ipa").arg(++m_count));
        QVERIFY(builder.write(path));

        // Damage is done to the finished file. "bomb" has no branch, since its package is already
        // as wanted when written, and 22 bytes is the length of an end record without a comment.
        if (damage == "eocd")
            QVERIFY(IpaBuilder::truncateTail(path, 22));
        else if (damage == "crc")
            QVERIFY(IpaBuilder::corruptFirstDataByte(path, infoName));
        else if (damage == "crc-icon")
            QVERIFY(IpaBuilder::corruptFirstDataByte(path, "Payload/Demo.app/Icon.png"));
        else if (damage == "4gb")
            QVERIFY(IpaBuilder::patchDeclaredSize(path, infoName, 0xfffffff0u));
        else if (damage == "short-declared")
            QVERIFY(IpaBuilder::patchDeclaredSize(path, infoName, 4096));
        else if (damage == "text") {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
            text.write("just some text\n");
        } else if (damage == "missing")
            QVERIFY(QFile::remove(path));

        IPAParser parser;
        QCOMPARE(parser.parse(path), parses);
        if (parses) {
            // The unusable list is skipped; the rest of the package is read.
            QCOMPARE(parser.name(), QString());
            // Genre and icon come from the entries before and after Info.plist, which proves that
            // reading went on past the skipped one.
            QCOMPARE(parser.genre(), QStringLiteral("Games"));
            QVERIFY(!parser.icon().isEmpty());
        }
    }

    void manyEntries_data()
    {
        QTest::addColumn<bool>("zip64");
        QTest::newRow("zip64 end records") << true;
        QTest::newRow("count 0xffff only") << false;
    }
    void manyEntries()
    {
        // Beyond 65,535 entries, with Info.plist last.
        QFETCH(bool, zip64);
        IpaBuilder builder;
        builder.setZip64(zip64);
        // With Info.plist this makes 70,001 entries, more than the 16-bit count of a plain end
        // record can hold. A reader that trusted that count would stop before the last entry, and
        // the version would be empty.
        for (int i = 0; i < 70000; ++i)
            builder.add("Payload/Demo.app/f" + QByteArray::number(i), {}, IpaBuilder::Stored);
        builder.add("Payload/Demo.app/Info.plist", makePlist(demoInfo(), true));
        const QString path = m_dir.filePath("many.ipa");
        QVERIFY(builder.write(path));
        IPAParser parser;
        QVERIFY(parser.parse(path));
        QCOMPARE(parser.version(), QStringLiteral("1.2"));
    }

    void archiveAfterOtherBytes()
    {
        // A stub in front of the archive shifts every offset the directory records.
        IpaBuilder builder;
        // Filler entries with differing letters: i = 49 gives 49 % 26 = 23, an 'x'. A read at the
        // wrong offset would land in other content.
        for (int i = 0; i < 50; ++i)
            builder.add("Payload/Demo.app/f" + QByteArray::number(i), QByteArray(100, char('a' + i % 26)),
                        IpaBuilder::Stored);
        builder.add("iTunesMetadata.plist", MetadataXml);
        builder.add("Payload/Demo.app/Info.plist", makePlist(demoInfo(), true));
        builder.add("Payload/Demo.app/Icon.png", makeCgbiPng(makeTestImage(16, 16)), IpaBuilder::Stored);
        const QString path = m_dir.filePath(QStringLiteral("stub.ipa"));
        QVERIFY(builder.write(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The archive has to be in memory before the file is reopened, because Truncate discards
        // what is on disk.
        const QByteArray archive = file.readAll();
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An entry recorded at offset 0 now starts at 4096, so the reader has to work out the
        // shift and add it to the recorded offsets.
        file.write(QByteArray(4096, '\x7f') + archive);
        file.close();

        IPAParser parser;
        QVERIFY(parser.parse(path));
        QCOMPARE(parser.version(), QStringLiteral("1.2"));
        QCOMPARE(parser.genre(), QStringLiteral("Games"));
        QCOMPARE(QImage(parser.icon()).size(), QSize(16, 16));
    }

    void zipTest_data()
    {
        QTest::addColumn<QString>("fileName");
        // Doubles as an instruction: a null array asks for a real package, "dir", "fifo" and "-"
        // ask for a folder, a FIFO or no file, and anything else is written as it is.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("isZip");
        QTest::newRow("package") << "good.ipa" << QByteArray() << true;
        QTest::newRow("Chinese path") << QStringLiteral("中文/演示 包.ipa") << QByteArray() << true;
        QTest::newRow("text named .ipa") << "text.ipa" << QByteArray("hello\n") << false;
        // QByteArray("") is empty but not null, which is what separates this row from those that
        // ask for a package.
        QTest::newRow("empty file") << "empty.ipa" << QByteArray("") << false;
        QTest::newRow("missing") << "missing.ipa" << QByteArray("-") << false;
        QTest::newRow("folder") << "folder.ipa" << QByteArray("dir") << false;
        QTest::newRow("FIFO") << "fifo.ipa" << QByteArray("fifo") << false;
        // The four signature bytes and 18 zero bytes form a complete 22-byte end record, the
        // smallest valid archive.
        QTest::newRow("archive without entries")
            << "empty-archive.ipa" << QByteArray("PK\x05\x06" + QByteArray(18, '\0')) << true;
    }
    void zipTest()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, contents);
        QFETCH(bool, isZip);
        const QString path = m_dir.filePath(QStringLiteral("zips/") + fileName);
        QDir().mkpath(QFileInfo(path).absolutePath());
        // isNull and not isEmpty, or the empty-file row would get a package.
        if (contents.isNull()) {
            QVERIFY(IpaBuilder().add("Payload/A.app/Info.plist", "x").write(path));
        } else if (contents == "dir") {
            QVERIFY(QDir().mkpath(path));
        } else if (contents == "fifo") {
            // Opening a FIFO for reading normally blocks until a writer appears, so isZipFile has
            // to answer false without waiting for one.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (contents != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        QCOMPARE(isZipFile(path), isZip);
    }

    void filtersInvalidZips()
    {
        const QString good = writePackage({{"a", "b"}});
        const QString bad = m_dir.filePath("bad.ipa");
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a zip");
        file.close();
        const QString missing = m_dir.filePath("missing.ipa");
        // The function returns the paths that are not archives, in input order. The valid path is
        // given twice and must be left out both times, while the missing file counts as invalid.
        QCOMPARE(filterInvalidZips({bad, good, missing, good}), QStringList({bad, missing}));
        QCOMPARE(filterInvalidZips({}), QStringList());
    }
};

// Runs with a QCoreApplication, so no display is needed; QImage works without a GUI application.
QTEST_GUILESS_MAIN(TestIpaParser)
#include "tst_ipaparser.moc"
