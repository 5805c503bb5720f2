// The skin: every image the manifest lists opens from the resources at its size, every image a
// document names (literally or through the tool-bar and category name patterns) is listed, no
// document file is left out of the resources, and no image is committed.

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {
// One manifest line. The path is either relative to the interface's image folder or starts with
// "tray:", and it serves unchanged as the key in every lookup; the size is in pixels.
struct Entry
{
    QString path;
    QSize size;
};

// Read from the environment at each call, and empty when the variable is unset. initTestCase fails
// in that case, so no test function goes on to build paths from an empty root.
QString sourceDir()
{
    return qEnvironmentVariable("QUILLON_SOURCE_DIR");
}

// Parses the manifest anew at each call, skipping blank lines and lines that start with '#'. A
// file that can't be opened gives an empty list, over which the loops below would pass without
// checking anything; initTestCase therefore demands at least one entry.
QList<Entry> manifest()
{
    QList<Entry> entries;
    QFile file(sourceDir() + QStringLiteral("/qml/skin/manifest.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entries;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = line.split(spaces, Qt::SkipEmptyParts);
        // value() gives an empty string for a missing field and toInt() gives 0 for text that is
        // no number, so a bad line still becomes an entry. "a.png 16" becomes 16 x 0, a size no
        // loaded image has, and its row fails. Fields after the third are ignored.
        entries.append({f.value(0), QSize(f.value(1).toInt(), f.value(2).toInt())});
    }
    return entries;
}

// The paths alone, for lookups. A set hides duplicates, so manifestListsEachPathOnce walks the
// list itself.
QSet<QString> manifestPaths()
{
    QSet<QString> paths;
    for (const Entry &e : manifest())
        paths.insert(e.path);
    return paths;
}

// Turns a manifest path into the resource to open. "tray:a/b.png" loses its five-character prefix
// and becomes ":/a/b.png", while "a/b.png" goes under the interface's Images folder.
QString resourcePath(const QString &manifestPath)
{
    if (manifestPath.startsWith(QLatin1String("tray:")))
        return QStringLiteral(":/") + manifestPath.mid(5);
    return QStringLiteral(":/qml/Quillon_Desk/Images/") + manifestPath;
}

// Searches the compiled-in resources, not the source tree, so a document missing there is not
// scanned for image names; everyDocumentFileIsInTheResources catches that case. Sorting keeps
// failure messages in a fixed order.
QStringList documents()
{
    QStringList found;
    QDirIterator it(QStringLiteral(":/qml/Quillon_Desk"), {QStringLiteral("*.qml"), QStringLiteral("*.js")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    found.sort();
    return found;
}
}

class TestSkin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!sourceDir().isEmpty(), "QUILLON_SOURCE_DIR not set");
        QVERIFY(manifest().size() > 0);
    }

    void everyListedImageOpensAtItsSize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        for (const Entry &e : manifest())
            QTest::newRow(qPrintable(e.path)) << e.path << e.size;
    }
    void everyListedImageOpensAtItsSize()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(resourcePath(path));
        QVERIFY2(!image.isNull(), qPrintable(resourcePath(path)));
        QCOMPARE(image.size(), size);
        // Drawn, not empty: at least one pixel is not fully transparent.
        bool drawn = false;
        // Both loop conditions test drawn, so the scan ends at the first visible pixel.
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) > 0;
        // This image alone may be fully transparent. It must still open and have its listed size.
        if (!path.endsWith(QLatin1String("close_bg_normal.png")))
            QVERIFY2(drawn, "fully transparent");
    }

    void manifestListsEachPathOnce()
    {
        // Only the path is compared, so one path listed with two different sizes fails as well.
        QSet<QString> seen;
        for (const Entry &e : manifest()) {
            QVERIFY2(!seen.contains(e.path), qPrintable(e.path));
            seen.insert(e.path);
        }
    }

    // Each literal "…Images/….png" in a document, resolved against the document's own address.
    void everyNamedImageIsListed()
    {
        const QSet<QString> listed = manifestPaths();
        // Takes a whole double-quoted string that contains Images/ and ends in .png. A name joined
        // from several strings doesn't match; patternNamesAreListed covers those.
        static const QRegularExpression literal(QStringLiteral("\"([^\"]*Images/[^\"]*\\.png)\""));
        const QString imagesRoot = QStringLiteral("qrc:/qml/Quillon_Desk/Images/");
        QStringList missing;
        for (const QString &document : documents()) {
            QFile file(document);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // Document paths start with ":/", so putting "qrc" in front makes a URL that relative
            // names can resolve against. From ":/qml/Quillon_Desk/Pages/A.qml", "../Images/x.png"
            // resolves to "qrc:/qml/Quillon_Desk/Images/x.png", which is looked up as "x.png".
            const QUrl base(QStringLiteral("qrc") + document);
            auto it = literal.globalMatch(text);
            while (it.hasNext()) {
                const QString named = it.next().captured(1);
                const QString resolved = base.resolved(QUrl(named)).toString();
                // A name that resolves outside the image folder counts as missing too. The root is
                // checked first because mid() cuts by length alone.
                if (!resolved.startsWith(imagesRoot) || !listed.contains(resolved.mid(imagesRoot.size())))
                    missing.append(document + QStringLiteral(": ") + named);
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // Names the documents build from parts.
    void patternNamesAreListed_data()
    {
        QTest::addColumn<QString>("path");
        const QString centre = QStringLiteral("ContentPages/DownloadCenterPage/");
        // Five names in three states give 15 rows, such as "home_hover.png". A new button or state
        // in the documents needs adding here by hand.
        for (const char *name : {"home", "backward", "forward", "refresh", "stop"})
            for (const char *state : {"_normal", "_hover", "_highlight"})
                QTest::newRow(qPrintable(centre + name + state)) << centre + name + state + QStringLiteral(".png");
        const QString manager = QStringLiteral("ContentPages/AppManagerPage/");
        for (const char *name : {"start", "pause"})
            for (const char *state : {"_normal", "_hover", "_highlight"})
                QTest::newRow(qPrintable(manager + name + state)) << manager + name + state + QStringLiteral(".png");
        const QString category = centre + QStringLiteral("category/");
        const QStringList softwares = {"commerce",      "weather",   "tool",      "travel",      "sport",
                                       "social",        "reference", "efficient", "photography", "news",
                                       "navigator",     "music",     "lifestyle", "health",      "finance",
                                       "entertainment", "education", "books",     "medical"};
        const QStringList games = {"act",       "explore", "arc",   "board", "poker",  "casino", "dice",
                                   "education", "family",  "child", "music", "mental", "racing", "rpg",
                                   "sim",       "sport",   "rts",   "mini",  "words"};
        // The row names keep the "softwares/" or "games/" part because music, sport and education
        // are in both lists and would otherwise give rows of the same name.
        for (const QString &base : softwares)
            for (const char *suffix : {".png", "_highlight.png"})
                QTest::newRow(qPrintable(QStringLiteral("softwares/") + base + suffix))
                    << category + QStringLiteral("softwares/") + base + QLatin1String(suffix);
        for (const QString &base : games)
            for (const char *suffix : {".png", "_highlight.png"})
                QTest::newRow(qPrintable(QStringLiteral("games/") + base + suffix))
                    << category + QStringLiteral("games/") + base + QLatin1String(suffix);
        for (const char *name : {"all.png", "all_highlight.png", "sub_item_highlight_background.png"})
            QTest::newRow(name) << category + QLatin1String(name);
    }
    void patternNamesAreListed()
    {
        QFETCH(QString, path);
        // Checks only that the path is listed; that the image opens is left to
        // everyListedImageOpensAtItsSize.
        QVERIFY2(manifestPaths().contains(path), qPrintable(path));
    }

    // A document in the source tree but missing from its folder's list would never load.
    void everyDocumentFileIsInTheResources()
    {
        const QString root = sourceDir() + QStringLiteral("/qml/Quillon_Desk");
        QDirIterator it(root, {QStringLiteral("*.qml"), QStringLiteral("*.js")}, QDir::Files,
                        QDirIterator::Subdirectories);
        QStringList missing;
        while (it.hasNext()) {
            const QString file = it.next();
            // Cutting off the root leaves the leading slash, so "/Pages/A.qml" maps straight onto
            // the resource path. The message below drops that slash too.
            const QString inResources = QStringLiteral(":/qml/Quillon_Desk") + file.mid(root.size());
            if (!QFile::exists(inResources))
                missing.append(file.mid(root.size() + 1));
        }
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("not listed in a documents.cmake: ") + missing.join(QLatin1Char(' '))));
    }

    // In a work tree git says what is committed; a copy without history (a source archive)
    // has its images in the interface's folder looked for instead.
    void noImageIsCommitted()
    {
        // exists() accepts a file as well as a folder, which matters in a linked git work tree,
        // where .git is a file.
        if (!QFileInfo::exists(sourceDir() + QStringLiteral("/.git"))) {
            QStringList images;
            QDirIterator it(sourceDir() + QStringLiteral("/qml"), {QStringLiteral("*.png")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                images << it.next();
            QCOMPARE(images, QStringList());
            return;
        }
        QProcess git;
        // ls-files reads git's index, so a staged image already counts, while an untracked one,
        // such as a generated image, does not. No shell expands the pattern; git matches it in
        // subfolders as well.
        git.start(QStringLiteral("git"),
                  {QStringLiteral("-C"), sourceDir(), QStringLiteral("ls-files"), QStringLiteral("*.png")});
        // waitForFinished() is also false when git can't be started. errorString() then tells why,
        // and standard error carries git's own complaint when it ran but failed.
        QVERIFY2(git.waitForFinished(60000) && git.exitStatus() == QProcess::NormalExit && git.exitCode() == 0,
                 qPrintable(QStringLiteral("git ls-files failed in a work tree: ") + git.errorString()
                            + QString::fromLocal8Bit(git.readAllStandardError())));
        QCOMPARE(QString::fromUtf8(git.readAllStandardOutput()).trimmed(), QString());
    }
};

// QImage needs no GUI application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestSkin)
#include "tst_skin.moc"
