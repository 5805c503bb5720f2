// Writes the seed corpus of every fuzz target: FOLDER/<target>/<name>, made with the tests'
// own fixtures (packages, property lists, iOS PNGs) and small texts of the saved files.
#include "cgbifixture.h"
#include "ipabuilder.h"
#include "plistfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QVariantMap>

#include <arpa/inet.h>
#include <cstdio>

namespace {

// The corpus folder from the command line. main sets it before the first seed() or packageBytes()
// call, as both build their paths from it.
QString g_root;

// Makes the target's folder when it is missing and replaces a seed of the same name. A short write
// counts as a failure too and ends the program with status 1, so a partly written corpus is not
// reported as a success.
void seed(const char *target, const char *name, const QByteArray &bytes)
{
    const QString folder = g_root + QLatin1Char('/') + QLatin1String(target);
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// The builder writes to a path, so the archive takes a detour through a hidden file, which is
// removed once read. It lies beside the target folders, not in one, and so is no seed itself.
QByteArray packageBytes(const IpaBuilder &builder)
{
    const QString path = g_root + QStringLiteral("/.package.ipa");
    builder.write(path);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    file.remove();
    return bytes;
}

// Puts the body's length in front of it as four big-endian bytes: a body of 300 bytes starts with
// 00 00 01 2C.
QByteArray frame(const QByteArray &body)
{
    const uint32_t length = htonl(uint32_t(body.size()));
    return QByteArray(reinterpret_cast<const char *>(&length), 4) + body;
}

} // namespace

int main(int argc, char **argv)
{
    // Made before argc is looked at, because Qt takes its own options, such as -platform, out of
    // the argument list.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);

    // The icon names stand both in the flat list and in the nested CFBundleIcons dictionary, and
    // the display name is not ASCII.
    const QVariantMap info{
        {"CFBundleDisplayName", QStringLiteral("演示")},
        {"CFBundleName", "Demo"},
        {"CFBundleShortVersionString", "1.2"},
        {"CFBundleIdentifier", "com.example.demo"},
        {"MinimumOSVersion", "6.0"},
        {"CFBundleIconFiles", QStringList{"Icon.png", "Icon@2x.png"}},
        {"CFBundleIcons",
         QVariantMap{{"CFBundlePrimaryIcon", QVariantMap{{"CFBundleIconFiles", QStringList{"Icon"}}}}}}};
    const QVariantMap metadata{{"genre", "Games"}, {"softwareSupportedDeviceIds", QVariantList{1, 2, 9}}};
    const QByteArray cgbi = makeCgbiPng(makeTestImage(8, 8));
    CgbiOptions split;
    split.idatPieces = 3;
    CgbiOptions standard;
    standard.cgbi = false;

    // Packages as files, and the same readers behind a valid zip.
    IpaBuilder good;
    // One package covers both encodings: the metadata list is XML (false), Info.plist is binary
    // (true). The icon is stored without compression.
    good.add("iTunesMetadata.plist", makePlist(metadata, false))
        .add("Payload/Demo.app/Info.plist", makePlist(info, true))
        .add("Payload/Demo.app/Icon@2x.png", cgbi, IpaBuilder::Stored);
    seed("package", "good.ipa", packageBytes(good));
    IpaBuilder nested;
    // The watch app's Info.plist comes first, so the first entry with that file name is not the
    // one of the app itself.
    nested.add("Payload/Demo.app/Watch/W.app/Info.plist", makePlist(info, false))
        .add("Payload/Demo.app/Info.plist", makePlist(info, false));
    seed("package", "nested.ipa", packageBytes(nested));
    // Just the end record of a zip: 4 signature bytes and 18 zeros give its smallest size of 22
    // bytes, with no entries and no comment.
    seed("package", "empty-archive.ipa", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));

    // Parts the fields of an input: app list, metadata list, icon. 0xFF never occurs in UTF-8
    // text, but binary lists and images may contain it.
    const QByteArray sep(1, '\xff');
    seed("packageentries", "xml-lists", makePlist(info, false) + sep + makePlist(metadata, false) + sep + "icon");
    seed("packageentries", "binary-lists", makePlist(info, true) + sep + makePlist(metadata, true));
    // Two separators in a row leave the metadata field empty, so the icon is still the third
    // field.
    seed("packageentries", "icon", makePlist(info, false) + sep + sep + makeCgbiPng(makeTestImage(4, 4), standard));

    seed("cgbi", "cgbi.png", cgbi);
    seed("cgbi", "split.png", makeCgbiPng(makeTestImage(6, 5, true), split));
    seed("cgbi", "standard.png", makeCgbiPng(makeTestImage(3, 3), standard));

    seed("plist", "info.xml", makePlist(info, false));
    seed("plist", "info.bin", makePlist(info, true));
    seed("plist", "metadata.bin", makePlist(metadata, true));
    seed("plist", "nested.xml", nestedArrays(20, false));
    seed("plist", "nested.bin", nestedArrays(20, true));
    // Written by hand for the value kinds that info and metadata lack: a date, a negative real, a
    // boolean, raw data and a negative integer.
    seed("plist", "types.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
         "version=\"1.0\"><dict><key>d</key><date>2020-01-02T03:04:05Z</date>"
         "<key>r</key><real>-1.5</real><key>b</key><false/><key>x</key><data>AAEC</data><key>i</key>"
         "<integer>-7</integer></dict></plist>\n");

    const QVariantMap reply{{"Status", "Complete"}, {"PercentComplete", 40}, {"CurrentList", QVariantList{info}}};
    seed("servicemessage", "xml", frame(makePlist(reply, false)));
    seed("servicemessage", "binary", frame(makePlist(reply, true)));
    // Keeps the 4 length bytes and 26 bytes of the body. The length still counts the whole body,
    // so the reader meets the end of the stream early.
    seed("servicemessage", "short", frame(makePlist(reply, false)).left(30));

    // The identifier's & has to be escaped in XML, and the disk usage is beyond 32 bits, whose
    // largest value is 4294967295.
    const QVariantMap listedApp{{"CFBundleIdentifier", "com.a&b"},
                                {"CFBundleName", "名字 é"},
                                {"CFBundleVersion", "1.0"},
                                {"StaticDiskUsage", 123456789012LL},
                                {"UIFileSharingEnabled", true}};
    // The second entry is an empty dictionary: an app without even an identifier, though Total
    // counts it.
    const QVariantMap page{
        {"Status", "BrowsingApplications"}, {"Total", 2}, {"CurrentList", QVariantList{listedApp, QVariantMap{}}}};
    seed("devicereplies", "page.xml", makePlist(page, false));
    seed("devicereplies", "complete.xml", makePlist(QVariantMap{{"Status", "Complete"}}, false));
    seed("devicereplies", "icon.xml", makePlist(QVariantMap{{"pngData", QByteArray(700, '\x5a')}}, false));
    // 300 bytes give 400 base64 characters without padding. A line break and a tab then stand in
    // the middle of the text, before the 4 characters of the second piece.
    seed("devicereplies", "base64", QByteArray(300, 'A').toBase64() + "\n\t" + QByteArray("xyz").toBase64());

    // The first byte of a savedlists input goes with the kind of list behind it: 0 tasks, 1
    // downloaded apps, 2 settings, 3 folders, 4 written files. The numbers of this task agree:
    // 500000 of 1048576 bytes is 47.7 percent, hence Progress 47.
    seed(
        "savedlists", "tasks.xml",
        QByteArray(1, '\0')
            + "<?xml "
              "version=\"1.0\"?>\n<DownloadTasks><DownloadTask><Uuid>{6a1f0d4e-8d2c-4a51-9a36-0c1d2e3f4a5b}</Uuid>"
              "<Url>http://127.0.0.1:9/file/a.ipa</Url><Name>A &amp; B</Name><Identifier>com.a</Identifier>"
              "<Size>1048576</Size><Icon>http://127.0.0.1:9/a.png</Icon><Category>游戏</Category><Version>1.0</Version>"
              "<Progress>47</Progress><Status>3</Status><FilePath></FilePath><Downloader><Index>0</Index><Start>0</"
              "Start>"
              "<End>1048576</End><Downloaded>500000</Downloaded></Downloader></DownloadTask></DownloadTasks>\n");
    seed("savedlists", "downloaded.xml",
         QByteArray(1, '\1')
             + "<?xml version=\"1.0\"?>\n<DownloadedApps><DownloadedApp><Name>A</Name><Icon>i</Icon><Size>5</Size>"
               "<Version>1.0</Version><Category>c</Category><Status>0</Status><FilePath>/nonexistent/a.ipa</FilePath>"
               "<Identifier>com.a</Identifier></DownloadedApp></DownloadedApps>\n");
    seed("savedlists", "settings.xml",
         QByteArray(1, '\2')
             + "<?xml "
               "version=\"1.0\"?>\n<Settings><IsAutoRun>true</IsAutoRun><IsMinimizeWhenExit>false</IsMinimizeWhenExit>"
               "<ClientUpdateSetting>2</ClientUpdateSetting><AppUpdateSetting>1</AppUpdateSetting>"
               "<MaxDownloadingTaskCount>3</MaxDownloadingTaskCount><IsAutoContinueUnfinishedTask>false"
               "</IsAutoContinueUnfinishedTask></Settings>\n");

    // Fields marked as escaped hold % with four hex digits, as in %000D and %0025. The identifier
    // ends in %00, an escape with only two of its digits.
    seed("savedlists", "escaped.xml",
         QByteArray(1, '\1')
             + "<?xml version=\"1.0\"?>\n<DownloadedApps><DownloadedApp><Name escaped=\"1\">a%000Db%0025</Name>"
               "<Size>5</Size><FilePath escaped=\"1\">/nonexistent/dl%0001x/a.ipa</FilePath>"
               "<Identifier escaped=\"1\">com.%00</Identifier></DownloadedApp></DownloadedApps>\n");
    // Besides a plain folder there are the root itself, a name with an escape, and a path whose ..
    // leads to /b.
    seed("savedlists", "folders.xml",
         QByteArray(1, '\3')
             + "<?xml version=\"1.0\"?>\n<DownloadFolders><Folder>/nonexistent/dl</Folder><Folder>/</Folder>"
               "<Folder escaped=\"1\">/nonexistent/d%000Dl</Folder><Folder>/a/../b</Folder></DownloadFolders>\n");
    // The first record has every field. The second, of kind working, ends after the inode, with no
    // birth time, size, change time or digest.
    seed("savedlists", "written.xml",
         QByteArray(1, '\4')
             + "<?xml version=\"1.0\"?>\n<WrittenFiles><File><Path>/nonexistent/a.ipa</Path><Kind>package</Kind>"
               "<Device>2049</Device><Inode>12</Inode><Born>0</Born><Size>5</Size><Modified>1</Modified>"
               "<Digest>00</Digest></File><File><Path escaped=\"1\">/nonexistent/b%000D.ipa.tmp</Path>"
               "<Kind>working</Kind><Device>1</Device><Inode>2</Inode></File></WrittenFiles>\n");

    // Holds an encoded space in one address, a leading blank in the other, and a size with a
    // fraction.
    seed(
        "linkreply", "reply.xml",
        "<root><bundleID>com.ex.app</bundleID><downUrl>http://h/p/a%20b.ipa</downUrl><iconUrl> http://h/i.png</iconUrl>"
        "<name>名字</name><category>游戏类</category><version>1.0</version><company>Maker</company><size>12.5</size></"
        "root>");
    // The name's text sits in a child element instead of directly in the field.
    seed("linkreply", "nested.xml", "<root><name><b>x</b></name></root>");
    return 0;
}
