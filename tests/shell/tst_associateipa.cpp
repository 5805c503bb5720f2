/*
 * Checks what registering a program with a Linux desktop leaves on disk: the open-with and
 * autostart entries, the icon, the MIME package and the user's mimeapps.list. Each case works in a
 * new temporary tree, and init points HOME and the XDG variables at it before AssociateIPA
 * computes a path. Results are read back by small parsers written here from the Desktop Entry
 * rules, and in some cases by the desktop's own tools, run as child processes that inherit those
 * variables. The mimeapps.list edits are tested both as plain byte functions and through the
 * files. Other cases go through Settings with an effects object attached, which turns loaded or
 * assigned options into files.
 */
#include "apppaths.h"
#include "associateipa.h"
#include "associateipaeffects.h"
#include "settings.h"
#include "testfiles.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// The value of one key of a desktop entry's main group, as it stands in the file.
QString entryValue(const QString &path, const QString &key)
{
    // Groups are not tracked: the first line that starts with the key wins, and the format puts
    // the main group first. The equals sign is part of the match, so asking for "Exec" does not
    // pick up "ExecFoo=".
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    // No line held the key. Callers compare with a non-empty value or an existing file, so they
    // fail on this.
    return QString();
}

// A string value read back by the Desktop Entry rules (its escapes undone); a null string
// when it holds an escape the rules do not know.
QString unescapeValue(const QString &value)
{
    // Initialised rather than default-constructed: a default QString is null, and null is the
    // answer for an unknown escape that parseExec tests for.
    QString unescaped = QStringLiteral("");
    for (int i = 0; i < value.size(); ++i) {
        // A backslash consumes the character after it, so pairs are resolved from left to right:
        // the five characters a, backslash, backslash, s, b give a, backslash, s, b and not a
        // blank. A lone backslash at the very end has no partner and is copied as it is.
        if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar next = value.at(++i);
            if (next == QLatin1Char('s'))
                unescaped += QLatin1Char(' ');
            else if (next == QLatin1Char('n'))
                unescaped += QLatin1Char('\n');
            else if (next == QLatin1Char('t'))
                unescaped += QLatin1Char('\t');
            else if (next == QLatin1Char('r'))
                unescaped += QLatin1Char('\r');
            else if (next == QLatin1Char('\\'))
                unescaped += QLatin1Char('\\');
            else
                return QString();
        } else {
            unescaped += value.at(i);
        }
    }
    return unescaped;
}

// Reads an Exec value back by the Desktop Entry rules: the file's string escapes, then the
// quoting, then the field codes (%F kept as a word of its own, %% a literal percent sign).
QStringList parseExec(const QString &value)
{
    // The string escapes have to go first, since the quoting was applied beneath them. One
    // backslash in a program's path stands as four in the file: this step leaves two, and the
    // quote handling below leaves one.
    const QString unescaped = unescapeValue(value);
    // Failures come back as a list of one marker word, so the caller's comparison fails and prints
    // the reason.
    if (unescaped.isNull())
        return {QStringLiteral("<bad string escape>")};
    QStringList words;
    QString word;
    bool inWord = false;
    for (int i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (c == QLatin1Char('"')) {
            // Set at the opening quote, before any character is read, so that an empty pair of
            // quotes still counts as a word.
            inWord = true;
            // Reads up to the closing quote and leaves i on it; the outer loop's increment then
            // steps past it. Blanks in here belong to the word, which is how "My Programs/bin"
            // stays in one piece.
            for (++i; i < unescaped.size() && unescaped.at(i) != QLatin1Char('"'); ++i) {
                QChar d = unescaped.at(i);
                if (d == QLatin1Char('\\')) {
                    d = unescaped.at(++i);
                    // Inside quotes a backslash may only precede a double quote, a backtick, a
                    // dollar sign or another backslash.
                    if (!QStringLiteral("\"`$\\").contains(d))
                        return {QStringLiteral("<bad quote escape>")};
                }
                // A percent sign of the path has to be doubled: "100%%" reads back as "100%". A
                // single one would start a field code, which the rules do not allow inside quotes.
                if (d == QLatin1Char('%')) {
                    if (unescaped.at(++i) != QLatin1Char('%'))
                        return {QStringLiteral("<field code in quotes>")};
                }
                word += d;
            }
        } else if (c == QLatin1Char(' ')) {
            // The flag is cleared after each blank, so several blanks in a row add no empty words.
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            word += c;
        }
    }
    // The last word has no blank after it to push it.
    if (inWord)
        words << word;
    return words;
}

// Every file below a folder, relative to it.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden files are included so that an unexpected dot file shows up too. Folders are not
    // listed, so an empty one goes unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting makes the list comparable with a sorted expected
    // one.
    files.sort();
    return files;
}

// The children bring their own indentation and line breaks.
QByteArray settingsXml(const QByteArray &children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n" + children + "</Settings>\n";
}

// The id is the entry's file name without its folder, the form in which mimeapps.list refers to
// it. Both constants are byte arrays because they are joined straight into file contents.
const QByteArray kId = "Varnel.iOS.desktop";
const QByteArray kType = "application/x-ios-app";

} // namespace

// QtTest runs the private slots as cases, with init and cleanup around every data row as well. A
// slot named like a case plus "_data" supplies its rows, and the helpers stay outside the slots
// section so that they are not run as cases.
class TestAssociateIPA : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that every case can have a new folder; destroying the object removes the
    // folder with all its files.
    std::unique_ptr<QTemporaryDir> m_tree;
    QString m_root;

    // These two repeat what init puts into the environment. A case that changes XDG_DATA_HOME
    // itself, as iconPathIsEscaped does, can't use dataHome() afterwards.
    QString dataHome() const { return m_root + QStringLiteral("/data"); }
    QString configHome() const { return m_root + QStringLiteral("/config"); }

    // Runs a desktop tool in the tree, as a desktop session of that user would.
    QString runTool(const QString &tool, const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess process;
        // A copy of this process's environment as it is now, so it carries the HOME and XDG
        // folders that init set with qputenv.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // xdg-mime asks gio (shared-mime-info) only in a known desktop; its generic answer
        // comes from file(1), which sees a zip archive.
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        process.setProcessEnvironment(env);
        process.start(tool, arguments);
        // On this path *exitCode is not written, so a caller that starts it at -1 can tell that
        // the tool gave no result.
        if (!process.waitForFinished(30000))
            return QStringLiteral("<timed out>");
        if (exitCode)
            *exitCode = process.exitCode();
        // Standard error is appended to standard output, so a tool's complaint breaks an exact
        // comparison and shows up in the failure message.
        return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    }

    // Empty when every named desktop tool is found, otherwise the missing ones (tools/setup.sh
    // installs them all: a missing one is a broken set-up, not a reason to skip).
    static QString missingTools(const QStringList &names)
    {
        // The result is both the verdict and the message: callers check that it is empty and hand
        // the same text to QVERIFY2.
        QStringList missing;
        for (const QString &name : names) {
            if (QStandardPaths::findExecutable(name).isEmpty())
                missing << name;
        }
        return missing.isEmpty() ? QString()
                                 : missing.join(QLatin1Char(' ')) + QStringLiteral(" not found: run tools/setup.sh");
    }

private slots:
    void init()
    {
        // A fresh HOME and XDG tree for every case, so one case's files never explain another's.
        m_tree = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tree->isValid());
        m_root = m_tree->path();
        for (const char *name : {"home", "data", "config", "cache"})
            QDir(m_root).mkpath(QString::fromLatin1(name));
        // qputenv changes this process and the children started later, so AssociateIPA and the
        // tools see the same folders. This must come before a case asks for a path.
        qputenv("HOME", (m_root + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (m_root + QStringLiteral("/cache")).toLocal8Bit());
        // Nothing needs to exist there: most cases only look at how the path is written.
        // autostartFollowsOption expects exactly this path.
        AssociateIPA::setProgramPath(QStringLiteral("/opt/tessaly/bin/quillon"));
    }

    void cleanup()
    {
        // The setter is static, so a path set by one case would otherwise outlast it.
        AssociateIPA::setProgramPath(QString());
        m_tree.reset();
    }

    void entriesPassTheValidator()
    {
        const QString missing = missingTools({QStringLiteral("desktop-file-validate")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        AssociateIPA::registerOpenWith();
        AssociateIPA::setAutoRun(true);
        for (const QString &entry : {AssociateIPA::desktopEntryPath(), AssociateIPA::autostartEntryPath()}) {
            // Starts at a value that is not success, so a tool that times out fails the check
            // below.
            int exitCode = -1;
            const QString output = runTool(QStringLiteral("desktop-file-validate"), {entry}, &exitCode);
            QVERIFY2(exitCode == 0 && !output.contains(QLatin1String("error:")),
                     qPrintable(entry + QLatin1Char('\n') + output));
        }
        // MimeType is a list, and its single item still ends with a semicolon.
        QCOMPARE(entryValue(AssociateIPA::desktopEntryPath(), QStringLiteral("MimeType")),
                 QString::fromLatin1(kType + ';'));
        // The value is used raw, without unescapeValue; folders that need escapes are covered by
        // iconPathIsEscaped.
        QVERIFY(QFileInfo(entryValue(AssociateIPA::desktopEntryPath(), QStringLiteral("Icon"))).isFile());
    }

    // The desktop's own tools see the type and the default the program wrote.
    void desktopToolsSeeTypeAndDefault()
    {
        const QString missing =
            missingTools({QStringLiteral("xdg-mime"), QStringLiteral("gio"), QStringLiteral("update-mime-database")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString package = m_root + QStringLiteral("/home/Some App.ipa");
        // Only the beginning looks like a zip archive, which is enough for detection by content.
        // The length is given explicitly, so the array does not depend on where the literal's
        // bytes end.
        writeAll(package, QByteArray("PK\x03\x04", 4) + QByteArray(64, '\0'));
        // Desktops pass over an entry whose program does not exist.
        const QString program = m_root + QStringLiteral("/home/bin/quillon");
        writeAll(program, "#!/bin/sh\n");
        // The execute bit matters as much as the file: GLib looks for an executable when it
        // decides whether an entry can be used.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Has to precede the registration, which writes the path into the entry's Exec line.
        AssociateIPA::setProgramPath(program);

        // The state before registration, to show that the type reported afterwards comes from the
        // package the program installed.
        QCOMPARE(runTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), package}),
                 QStringLiteral("application/zip"));
        AssociateIPA::registerOpenWith();
        QCOMPARE(runTool(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("filetype"), package}),
                 QString::fromLatin1(kType));
        // Another program is the user's default for the type; ours takes over and gives it back.
        writeAll(dataHome() + QStringLiteral("/applications/other.desktop"),
                 "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %f\nMimeType=" + kType + ";\n");
        // Written before associate(), which puts our id in front and keeps this one behind it: the
        // line becomes our id, then other.desktop. The query answers with the first, and removing
        // ours uncovers the other again.
        writeAll(AssociateIPA::mimeAppsListPath(), "[Default Applications]\n" + kType + "=other.desktop;\n");
        const QStringList queryDefault{QStringLiteral("query"), QStringLiteral("default"), QString::fromLatin1(kType)};
        QCOMPARE(runTool(QStringLiteral("xdg-mime"), queryDefault), QStringLiteral("other.desktop"));
        AssociateIPA::associate();
        QCOMPARE(runTool(QStringLiteral("xdg-mime"), queryDefault), QString::fromLatin1(kId));
        AssociateIPA::unassociate();
        QCOMPARE(runTool(QStringLiteral("xdg-mime"), queryDefault), QStringLiteral("other.desktop"));
    }

    void execQuotesProgramPath_data()
    {
        // Each row is a folder name placed between the home folder and the program's file name, so
        // its characters land in the middle of the path.
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain") << QStringLiteral("bin");
        QTest::newRow("blank") << QStringLiteral("My Programs/bin");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("dollar") << QStringLiteral("$HOME and ${PATH}");
        QTest::newRow("backtick") << QStringLiteral("`touch pwned`");
        QTest::newRow("backslash") << QStringLiteral("a\\b\\\\c\\");
        QTest::newRow("percent") << QStringLiteral("100% %F %%u");
        QTest::newRow("semicolon") << QStringLiteral("a;b; c");
        QTest::newRow("single quote") << QStringLiteral("it's");
        QTest::newRow("all of them") << QStringLiteral("x \"$`\\%;' y");
        // The row above contains a percent sign and so ends before the launcher part. This one has
        // the same mixture without it, so that it reaches gio.
        QTest::newRow("all but percent") << QStringLiteral("x \"$`\\;' y");
        QTest::newRow("chinese") << QStringLiteral("程序 文件");
    }

    // The path comes back whole, as one word, both by the rules and through a real launcher.
    void execQuotesProgramPath()
    {
        QFETCH(QString, folder);
        const QString program = m_root + QStringLiteral("/home/") + folder + QStringLiteral("/quillon");
        AssociateIPA::setProgramPath(program);
        AssociateIPA::registerOpenWith();
        AssociateIPA::setAutoRun(true);

        const QStringList openWith = parseExec(entryValue(AssociateIPA::desktopEntryPath(), QStringLiteral("Exec")));
        // Exactly two words: the whole path, whatever blanks or quotes it holds, and the field
        // code on its own.
        QCOMPARE(openWith, (QStringList{program, QStringLiteral("%F")}));
        // The autostart entry has no field code, since a login passes no files.
        const QStringList autostart = parseExec(entryValue(AssociateIPA::autostartEntryPath(), QStringLiteral("Exec")));
        QCOMPARE(autostart, QStringList{program});

        // GLib tests the program's existence on the Exec words before it undoes the doubled %,
        // so it refuses such an entry (it never runs a wrong command): the rules above hold.
        if (folder.contains(QLatin1Char('%')))
            return;
        const QString missing = missingTools({QStringLiteral("gio")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        // gio starts the entry's command: a stand-in program at that path records its argv.
        const QString marker = m_root + QStringLiteral("/argv.txt");
        // The script writes its own path and then each argument on a line of its own, so an
        // argument split at a blank would show as two lines.
        writeAll(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + marker.toUtf8() + "'\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString package = m_root + QStringLiteral("/home/a b.ipa");
        writeAll(package, "PK");
        runTool(QStringLiteral("gio"), {QStringLiteral("launch"), AssociateIPA::desktopEntryPath(), package});
        // The program may still be running when gio returns, hence the waiting. The shell creates
        // the marker before printf fills it, so its existence is awaited first and its content
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readAll(marker)),
                                  program + QLatin1Char('\n') + package + QLatin1Char('\n'), 5000);
        QVERIFY(!QFile::exists(m_root + QStringLiteral("/home/pwned")));
    }

    // The icon's path, in the data folder, comes back whole and adds no line, whatever it
    // holds; a control character no escape can say leaves no entry at all.
    void iconPathIsEscaped_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("written");
        // Unescaped, the line break would end the Icon line and start a second Exec line. EVIL is
        // a placeholder because data rows are built before init has made the tree whose path is
        // needed.
        QTest::newRow("line break and a key") << QStringLiteral("data\nExec=EVIL") << true;
        // A real tab, and later a backslash followed by the letter n. That pair must come back as
        // two characters and not as a line break.
        QTest::newRow("tab and backslash") << QStringLiteral("da\tta\\n") << true;
        QTest::newRow("another control character") << QStringLiteral("data\x01") << false;
        QTest::newRow("delete") << QStringLiteral("data\x7f") << false;
    }
    void iconPathIsEscaped()
    {
        QFETCH(QString, folder);
        QFETCH(bool, written);
        const QString evil = m_root + QStringLiteral("/home/evil");
        // The inserted path contains slashes, so the folder becomes several nested ones, which
        // mkpath creates below.
        folder.replace(QLatin1String("EVIL"), evil);
        const QString data = m_root + QLatin1Char('/') + folder;
        QVERIFY(QDir().mkpath(data));
        // Replaces the value from init, and has to happen before the registration derives the
        // icon's path from it. The next init sets it back.
        qputenv("XDG_DATA_HOME", data.toLocal8Bit());
        const QString program = m_root + QStringLiteral("/home/bin/quillon");
        AssociateIPA::setProgramPath(program);
        AssociateIPA::registerOpenWith();

        if (!written) {
            QVERIFY(!QFile::exists(AssociateIPA::desktopEntryPath()));
            return;
        }
        const QStringList lines = QString::fromUtf8(readAll(AssociateIPA::desktopEntryPath())).split(QLatin1Char('\n'));
        // Blanks around the key are allowed for, so an indented second Exec line would be counted
        // too.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^\\s*Exec\\s*="))).size(), 1);
        QCOMPARE(unescapeValue(entryValue(AssociateIPA::desktopEntryPath(), QStringLiteral("Icon"))),
                 AssociateIPA::iconPath());
        QVERIFY(QFileInfo(AssociateIPA::iconPath()).isFile());

        // A real launcher runs the program, never what the path spelled.
        const QString missing = missingTools({QStringLiteral("gio")});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        const QString marker = m_root + QStringLiteral("/ran.txt");
        // Both programs exist and can run, so the wrong one would really leave its trace. Each
        // appends its path to the same marker, and the exact comparison below therefore also fails
        // if both ran.
        for (const QString &path : {program, evil}) {
            writeAll(path, "#!/bin/sh\necho '" + path.toUtf8() + "' >> '" + marker.toUtf8() + "'\n");
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        runTool(QStringLiteral("gio"), {QStringLiteral("launch"), AssociateIPA::desktopEntryPath()});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readAll(marker)), program + QLatin1Char('\n'), 5000);
    }

    void mimeAppsListEdits_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("associated");
        QTest::addColumn<bool>("restores"); // whether taking our id back gives the seed again

        // With nothing to start from, both groups are created, the default one first.
        QTest::newRow("no file") << QByteArray()
                                 << "[Default Applications]\n" + kType + "=" + kId + ";\n[Added Associations]\n" + kType
                + "=" + kId + ";\n"
                                 << true;
        // Our line goes at the end of the group's own lines, before the blank line that separates
        // it from the next group.
        QTest::newRow("foreign groups and lines") << QByteArray(
            "# kept\n[Default Applications]\ntext/plain=gedit.desktop;\n\n[Added Associations]\n"
            "image/png=eog.desktop;gimp.desktop;\n\n[Removed Associations]\napplication/zip=ark.desktop;\n")
                                                  << "# kept\n[Default Applications]\ntext/plain=gedit.desktop;\n"
                + kType + "=" + kId + ";\n\n[Added Associations]\nimage/png=eog.desktop;gimp.desktop;\n" + kType + "="
                + kId + ";\n\n[Removed Associations]\napplication/zip=ark.desktop;\n"
                                                  << true;
        // An existing line gets our id in front of its value and otherwise keeps its form: the
        // blanks around the equals sign and the absent final semicolon stay.
        QTest::newRow("another program is the default") << "[Default Applications]\n" + kType
                + "=other.desktop;\n[Added Associations]\n" + kType + " = other.desktop ; more.desktop\n"
                                                        << "[Default Applications]\n" + kType + "=" + kId
                + ";other.desktop;\n[Added Associations]\n" + kType + " = " + kId + ";other.desktop ; more.desktop\n"
                                                        << true;
        // Adding changes nothing here, but removing takes out lines the seed already had, so the
        // seed does not come back.
        QTest::newRow("already ours") << "[Default Applications]\n" + kType + "=" + kId + ";\n[Added Associations]\n"
                + kType + "=" + kId + ";\n"
                                      << "[Default Applications]\n" + kType + "=" + kId + ";\n[Added Associations]\n"
                + kType + "=" + kId + ";\n"
                                      << false;
        // The open last line has to be ended before ours can follow. That line break stays after
        // the removal, so the result differs from the seed by it.
        QTest::newRow("no final line break") << QByteArray("[Default Applications]\ntext/plain=gedit.desktop;")
                                             << "[Default Applications]\ntext/plain=gedit.desktop;\n" + kType + "="
                + kId + ";\n[Added Associations]\n" + kType + "=" + kId + ";\n"
                                             << false;
        // New lines take the line ending of the file. The added group exists and receives its line
        // in place; the default group is missing and is appended at the end.
        QTest::newRow("crlf lines") << QByteArray("[Added Associations]\r\ntext/plain=gedit.desktop;\r\n")
                                    << "[Added Associations]\r\ntext/plain=gedit.desktop;\r\n" + kType + "=" + kId
                + ";\r\n[Default Applications]\r\n" + kType + "=" + kId + ";\r\n"
                                    << true;
        // A line for our type in the removed group is neither edited nor taken for an existing
        // association, although it names our id.
        QTest::newRow("same key in another group only") << "[Removed Associations]\n" + kType + "=" + kId + ";\n"
                                                        << "[Removed Associations]\n" + kType + "=" + kId
                + ";\n[Default Applications]\n" + kType + "=" + kId + ";\n[Added Associations]\n" + kType + "=" + kId
                + ";\n" << true;
    }

    // Our id goes first in our type's lines; taking it back gives the seed byte for byte.
    void mimeAppsListEdits()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, associated);
        QFETCH(bool, restores);
        const QByteArray with = AssociateIPA::withAssociation(seed, kType, kId);
        QCOMPARE(with, associated);
        // Adding a second time must change nothing, because the association is applied again at
        // each load with the option on.
        QCOMPARE(AssociateIPA::withAssociation(with, kType, kId), with);
        const QByteArray without = AssociateIPA::withoutAssociation(with, kType, kId);
        // Our id must be gone from the result, except where the seed has the removed group, whose
        // lines are left alone.
        QVERIFY(!without.contains(kId) || seed.contains("[Removed Associations]"));
        if (restores)
            QCOMPARE(without, seed);
    }

    // Through the files: the default and added lines of other programs, and other groups, stay.
    void unassociateKeepsForeignLines()
    {
        const QByteArray seed = "[Default Applications]\n" + kType
            + "=other.desktop;\ntext/html=firefox.desktop;\n\n"
              "[Added Associations]\n"
            + kType + "=other.desktop;\n\n[X-Other Group]\nkey=value\n";
        writeAll(AssociateIPA::mimeAppsListPath(), seed);
        AssociateIPA::associate();
        const QByteArray associated = readAll(AssociateIPA::mimeAppsListPath());
        // The match runs into the next line, so it shows both that our id stands first and that
        // the following entry was not disturbed.
        QVERIFY(associated.contains(kType + "=" + kId + ";other.desktop;\ntext/html"));
        AssociateIPA::unassociate();
        QCOMPARE(readAll(AssociateIPA::mimeAppsListPath()), seed);
        // With the option off at every start, a second removal changes nothing either.
        AssociateIPA::unassociate();
        QCOMPARE(readAll(AssociateIPA::mimeAppsListPath()), seed);

        // A list that held only our lines goes with them.
        QFile::remove(AssociateIPA::mimeAppsListPath());
        AssociateIPA::associate();
        QVERIFY(QFile::exists(AssociateIPA::mimeAppsListPath()));
        AssociateIPA::unassociate();
        // The file itself is deleted, not left behind with empty groups.
        QVERIFY(!QFile::exists(AssociateIPA::mimeAppsListPath()));
    }

    void autostartFollowsOption()
    {
        // Spelled out rather than taken from autostartEntryPath(), so that the location itself is
        // tested.
        const QString path = configHome() + QStringLiteral("/autostart/Varnel.iOS.desktop");
        QCOMPARE(AssociateIPA::autostartEntryPath(), path);
        // Another program's entry in the same folder, which switching the option off must not
        // touch.
        writeAll(configHome() + QStringLiteral("/autostart/other.desktop"), "[Desktop Entry]\n");
        AssociateIPA::setAutoRun(true);
        // The path is quoted although it holds nothing that needs quoting.
        QCOMPARE(entryValue(path, QStringLiteral("Exec")), QStringLiteral("\"/opt/tessaly/bin/quillon\""));
        AssociateIPA::setAutoRun(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(configHome() + QStringLiteral("/autostart/other.desktop")));
        // Switching off again finds no file to remove and must pass without trouble.
        AssociateIPA::setAutoRun(false);
        QVERIFY(!QFile::exists(path));
    }

    void settingsTriggers_data()
    {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<QStringList>("files");
        // Paths are relative to the tree's root, as filesBelow returns them.
        const QString entry = QStringLiteral("data/applications/Varnel.iOS.desktop");
        const QString icon = QStringLiteral("data/Varnel/Quillon/Varnel.iOS.png");
        const QString package = QStringLiteral("data/mime/packages/varnel-ipa.xml");
        const QString list = QStringLiteral("config/mimeapps.list");
        const QString autostart = QStringLiteral("config/autostart/Varnel.iOS.desktop");

        // Without a settings file a load registers nothing at all.
        QTest::newRow("first start, no settings.xml") << false << QByteArray() << QStringList();
        // A settings file is enough for the open-with files: icon, entry and package. The list and
        // the autostart entry need their options, as the next row shows.
        QTest::newRow("file without the two elements")
            << true << QByteArray("    <IsMinimizeWhenExit>1</IsMinimizeWhenExit>\n")
            << QStringList{icon, entry, package};
        QTest::newRow("both options on")
            << true << QByteArray("    <IsAutoRun>1</IsAutoRun>\n    <IsAssociateIPAFiles>1</IsAssociateIPAFiles>\n")
            << QStringList{icon, entry, package, list, autostart};
        QTest::newRow("both options off")
            << true << QByteArray("    <IsAutoRun>0</IsAutoRun>\n    <IsAssociateIPAFiles>0</IsAssociateIPAFiles>\n")
            << QStringList{icon, entry, package};
        // Unreadable settings count as options that are off, but the file exists, so the open-with
        // files are written all the same.
        QTest::newRow("malformed settings.xml") << true << QByteArray("<<<") << QStringList{icon, entry, package};
    }

    // What a load leaves on disk (the options' files, nothing else outside settings.xml).
    void settingsTriggers()
    {
        QFETCH(bool, hasFile);
        QFETCH(QByteArray, children);
        QFETCH(QStringList, files);
        const QString settingsPath = AppPaths::dataFolder() + QStringLiteral("/settings.xml");
        if (hasFile)
            writeAll(settingsPath, children == "<<<" ? children : settingsXml(children));

        // Declared before the settings that point to it, so it is destroyed after them. It has to
        // be attached before loadSettings(), whose effects are what is being observed.
        AssociateIPAEffects effects;
        Settings settings;
        settings.setEffects(&effects);
        settings.loadSettings();

        QStringList found = filesBelow(m_root);
        // settings.xml itself, or the damaged one kept aside.
        found.removeIf(
            [](const QString &f) { return f.startsWith(QLatin1String("data/Varnel/Quillon/settings.xml")); });
        // The desktop's cache tools add their own files beside ours.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](const QString &f) {
                                       // Below data/mime only the packages folder holds files of
                                       // ours; the rest is generated by the cache tools and
                                       // depends on the machine.
                                       return (f.startsWith(QLatin1String("data/mime/"))
                                               && !f.startsWith(QLatin1String("data/mime/packages/")))
                                           || f == QLatin1String("data/applications/mimeinfo.cache");
                                   }),
                    found.end());
        // The rows name their files in no particular order, while filesBelow returns them sorted.
        files.sort();
        QCOMPARE(found, files);
    }

    // The settings dialog's confirm assigns both options: each assignment applies at once.
    void confirmAppliesOptions()
    {
        writeAll(AppPaths::dataFolder() + QStringLiteral("/settings.xml"),
                 settingsXml("    <IsAutoRun>1</IsAutoRun>\n    <IsAssociateIPAFiles>1</IsAssociateIPAFiles>\n"));
        AssociateIPAEffects effects;
        Settings settings;
        settings.setEffects(&effects);
        settings.loadSettings();
        // Confirms that the load applied the option, so that the absence checked below is due to
        // the setter.
        QVERIFY(readAll(AssociateIPA::mimeAppsListPath()).contains(kId));

        // No save or load follows: each setter must bring the files into line by itself.
        settings.setIsAssociateIPAFiles(false);
        settings.setIsAutoRun(false);
        // The list held only our lines, so it disappears as a whole.
        QVERIFY(!QFile::exists(AssociateIPA::mimeAppsListPath()));
        QVERIFY(!QFile::exists(AssociateIPA::autostartEntryPath()));
        // The open-with entry stays: it is not part of the association.
        QVERIFY(QFile::exists(AssociateIPA::desktopEntryPath()));

        settings.setIsAssociateIPAFiles(true);
        settings.setIsAutoRun(true);
        QVERIFY(readAll(AssociateIPA::mimeAppsListPath()).contains(kType + "=" + kId + ";"));
        QVERIFY(QFile::exists(AssociateIPA::autostartEntryPath()));
    }

    // A moved program rewrites the entries at the next start with a settings file.
    void movedProgramRewritesExec()
    {
        writeAll(AppPaths::dataFolder() + QStringLiteral("/settings.xml"),
                 settingsXml("    <IsAutoRun>1</IsAutoRun>\n    <IsAssociateIPAFiles>1</IsAssociateIPAFiles>\n"));
        AssociateIPAEffects effects;
        for (const QString &program :
             {QStringLiteral("/opt/old place/quillon"), QStringLiteral("/usr/local/bin/quillon")}) {
            // The first path has a blank and the second has none, so the second round also shows
            // that the old Exec value was replaced entirely.
            AssociateIPA::setProgramPath(program);
            // A new object for each round plays the part of a new start; both rounds read the same
            // settings file.
            Settings settings;
            settings.setEffects(&effects);
            settings.loadSettings();
            QCOMPARE(parseExec(entryValue(AssociateIPA::desktopEntryPath(), QStringLiteral("Exec"))),
                     (QStringList{program, QStringLiteral("%F")}));
            QCOMPARE(parseExec(entryValue(AssociateIPA::autostartEntryPath(), QStringLiteral("Exec"))),
                     QStringList{program});
        }
    }

    // Every file lands under the user's XDG folders; a failed write is one warning line.
    void writesStayInTreeAndFailuresWarn()
    {
        // No separate registerOpenWith() call is needed: associate() alone must also leave the
        // entry, the package and the icon checked below.
        AssociateIPA::associate();
        AssociateIPA::setAutoRun(true);
        for (const QString &path :
             {AssociateIPA::desktopEntryPath(), AssociateIPA::autostartEntryPath(), AssociateIPA::mimePackagePath(),
              AssociateIPA::mimeAppsListPath(), AssociateIPA::iconPath()}) {
            // The slash belongs to the prefix, so a neighbouring folder whose name merely begins
            // like the tree's would not pass.
            QVERIFY2(path.startsWith(m_root + QLatin1Char('/')), qPrintable(path));
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // Removes the entry written above, so that a folder can take its name.
        AssociateIPA::setAutoRun(false);

        // A folder where the entry should go: the write fails, quietly for the user.
        QDir().mkpath(AssociateIPA::autostartEntryPath() + QStringLiteral("/x"));
        // Must be announced before the call that warns. QtTest also fails the case if the message
        // never comes, so this line is itself the check for the warning.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("could not write .*autostart/Varnel\\.iOS\\.desktop")));
        AssociateIPA::setAutoRun(true);
        // The failed write must not have cleared the folder out of the way.
        QVERIFY(QFileInfo(AssociateIPA::autostartEntryPath()).isDir());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestAssociateIPA)
#include "tst_associateipa.moc"
