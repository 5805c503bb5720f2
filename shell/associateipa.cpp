#include "associateipa.h"

#include "apppaths.h"
#include "atomicfile.h"
#include "shelllogging.h"
#include "trayiconresource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace {
const QString kOwnMimeType = QStringLiteral("application/x-ios-app");
const QByteArray kDefaultGroup = "Default Applications";
const QByteArray kAddedGroup = "Added Associations";
// update-mime-database and update-desktop-database on a user's folders take well under a
// second; a hung one must not hold the start.
constexpr int kToolTimeoutMs = 10000;

QString g_programPath;

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString configHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QByteArray readFile(const QString &path, bool *exists = nullptr)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    if (exists)
        *exists = file.exists();
    return opened ? file.readAll() : QByteArray();
}

// Writes only when the contents differ, so an unchanged start costs no write and no update run.
// Returns whether the file now differs from before; a failure is warned about once.
bool writeIfChanged(const QString &path, const QByteArray &contents, bool *failed = nullptr)
{
    bool exists = false;
    if (readFile(path, &exists) == contents && exists)
        return false;
    QString error;
    if (!writeFileAtomically(path, contents, &error)) {
        qCWarning(lcShell).noquote() << "could not write" << path << ":" << error;
        if (failed)
            *failed = true;
        return false;
    }
    return true;
}

bool removeIfExists(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.remove()) {
        qCWarning(lcShell).noquote() << "could not remove" << path << ":" << file.errorString();
        return false;
    }
    return true;
}

// Runs one of the desktop's cache tools on a per-user folder: an argument list, no shell, a
// bounded wait. Missing tools or folders are not an error (the desktop then reads the files).
void runUpdateTool(const QString &tool, const QString &folder)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {folder});
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        qCWarning(lcShell).noquote() << tool << "did not finish on" << folder;
        return;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qCWarning(lcShell).noquote() << tool << "failed on" << folder << "with exit code" << process.exitCode();
}

// The same file an install puts in the system's MIME folder (shell/desktop/varnel-ipa.xml).
QByteArray mimePackage()
{
    QFile file(QStringLiteral(":/desktop/varnel-ipa.xml"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The icon named by the desktop entry; empty when it cannot be written.
QString writeIcon()
{
    registerTrayIconResource();
    QFile resource(QStringLiteral(":/Images/system_tray.png"));
    if (!resource.open(QIODevice::ReadOnly))
        return QString();
    bool failed = false;
    writeIfChanged(AssociateIPA::iconPath(), resource.readAll(), &failed);
    return failed ? QString() : AssociateIPA::iconPath();
}

// The entries; empty when a value cannot be expressed in one (a control character in the
// program's or the icon's path): no entry is better than one that says something else.
QByteArray desktopEntry(const QString &type, const QString &icon)
{
    const QString exec = AssociateIPA::quoteExecArgument(AssociateIPA::programPath());
    const QString iconValue = AssociateIPA::escapeValue(icon);
    const QString typeValue = AssociateIPA::escapeValue(type);
    if (exec.isEmpty() || iconValue.isEmpty() != icon.isEmpty() || typeValue.isEmpty()) {
        qCWarning(lcShell).noquote() << "desktop entry not written: a path holds a control character";
        return QByteArray();
    }
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Version=1.0\n"
                                   "Name=Tessaly\n"
                                   "Comment=iOS 应用安装与管理\n");
    entry += QStringLiteral("Exec=") + exec + QStringLiteral(" %F\n");
    if (!iconValue.isEmpty())
        entry += QStringLiteral("Icon=") + iconValue + QLatin1Char('\n');
    entry += QStringLiteral("MimeType=") + typeValue
        + QStringLiteral(";\n"
                         "Categories=Utility;\n"
                         "Keywords=iOS;iPhone;iPad;ipa;app;store;download;install;device;应用;下载;安装;设备;\n"
                         "Terminal=false\n"
                         "NoDisplay=false\n");
    return entry.toUtf8();
}

QByteArray autostartEntry()
{
    const QString exec = AssociateIPA::quoteExecArgument(AssociateIPA::programPath());
    if (exec.isEmpty()) {
        qCWarning(lcShell).noquote() << "autostart entry not written: the program's path holds a control character";
        return QByteArray();
    }
    return (QStringLiteral("[Desktop Entry]\n"
                           "Type=Application\n"
                           "Version=1.0\n"
                           "Name=Tessaly\n"
                           "Exec=")
            + exec + QStringLiteral("\nTerminal=false\n"))
        .toUtf8();
}

// Writes the MIME type (unless the system's database already has one) and the desktop entry,
// and refreshes the desktop's caches for what changed.
void writeOpenWith()
{
    const QString type = AssociateIPA::mimeTypeName();
    bool mimeChanged = false;
    if (type == kOwnMimeType)
        mimeChanged = writeIfChanged(AssociateIPA::mimePackagePath(), mimePackage());
    else
        mimeChanged = removeIfExists(AssociateIPA::mimePackagePath());
    const QByteArray entry = desktopEntry(type, writeIcon());
    const bool entryChanged = !entry.isEmpty() && writeIfChanged(AssociateIPA::desktopEntryPath(), entry);
    if (mimeChanged)
        runUpdateTool(QStringLiteral("update-mime-database"), dataHome() + QStringLiteral("/mime"));
    if (entryChanged)
        runUpdateTool(QStringLiteral("update-desktop-database"), dataHome() + QStringLiteral("/applications"));
}

void writeMimeAppsList(const QByteArray &contents)
{
    const QString path = AssociateIPA::mimeAppsListPath();
    bool exists = false;
    const QByteArray old = readFile(path, &exists);
    if (old == contents)
        return;
    // A list that held only our lines goes with them.
    if (contents.isEmpty() && exists)
        removeIfExists(path);
    else
        writeIfChanged(path, contents);
    runUpdateTool(QStringLiteral("update-desktop-database"), dataHome() + QStringLiteral("/applications"));
}

// ---- mimeapps.list, line by line ----

struct Lines
{
    QList<QByteArray> lines;
    bool endsWithNewline = true;

    explicit Lines(const QByteArray &text)
    {
        if (text.isEmpty())
            return;
        lines = text.split('\n');
        endsWithNewline = text.endsWith('\n');
        if (endsWithNewline)
            lines.removeLast();
    }

    QByteArray join() const
    {
        if (lines.isEmpty())
            return QByteArray();
        QByteArray text = lines.join('\n');
        if (endsWithNewline)
            text += '\n';
        return text;
    }

    // Carriage return of the file's own line ends, kept on lines added.
    QByteArray lineEnd() const
    {
        return !lines.isEmpty() && lines.first().endsWith('\r') ? QByteArray("\r") : QByteArray();
    }
};

std::optional<QByteArray> groupOf(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('[') && trimmed.endsWith(']'))
        return trimmed.mid(1, trimmed.size() - 2);
    return std::nullopt;
}

QByteArray keyOf(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return QByteArray();
    const int equals = trimmed.indexOf('=');
    return equals < 0 ? QByteArray() : trimmed.left(equals).trimmed();
}

// [header, end) of the first group of that name; header -1 when there is none.
std::pair<int, int> groupRange(const Lines &text, const QByteArray &name)
{
    int header = -1;
    for (int i = 0; i < text.lines.size(); ++i) {
        const auto group = groupOf(text.lines.at(i));
        if (!group)
            continue;
        if (header >= 0)
            return {header, i};
        if (*group == name)
            header = i;
    }
    return {header, int(text.lines.size())};
}

// Where the value of a "key=value" line starts (after '=' and any blanks).
int valueStart(const QByteArray &line)
{
    int at = line.indexOf('=') + 1;
    while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
        ++at;
    return at;
}

// The line without the id's entry (and its ';'); nullopt when the id is not in it.
std::optional<QByteArray> removeEntry(const QByteArray &line, const QByteArray &id)
{
    const int start = valueStart(line);
    int at = start;
    while (at <= line.size()) {
        int end = line.indexOf(';', at);
        const bool lastEntry = end < 0;
        if (lastEntry)
            end = line.endsWith('\r') ? line.size() - 1 : line.size();
        if (line.mid(at, end - at).trimmed() == id) {
            QByteArray result = line;
            result.remove(at, end - at + (lastEntry ? 0 : 1));
            return result;
        }
        if (lastEntry)
            break;
        at = end + 1;
    }
    return std::nullopt;
}

bool valueIsEmpty(const QByteArray &line)
{
    return line.mid(valueStart(line)).trimmed().isEmpty();
}

void addToGroup(Lines &text, const QByteArray &group, const QByteArray &type, const QByteArray &id)
{
    const QByteArray cr = text.lineEnd();
    auto [header, end] = groupRange(text, group);
    if (header < 0) {
        text.lines.append('[' + group + ']' + cr);
        text.lines.append(type + '=' + id + ';' + cr);
        text.endsWithNewline = true;
        return;
    }
    for (int i = header + 1; i < end; ++i) {
        if (keyOf(text.lines.at(i)) != type)
            continue;
        QByteArray line = text.lines.at(i);
        if (line.mid(valueStart(line)).startsWith(id + ';'))
            return;
        if (const auto without = removeEntry(line, id))
            line = *without;
        line.insert(valueStart(line), id + ';');
        text.lines[i] = line;
        return;
    }
    // After the group's last entry, so blank lines between groups stay where they were.
    int last = header;
    for (int i = header + 1; i < end; ++i) {
        if (!text.lines.at(i).trimmed().isEmpty())
            last = i;
    }
    text.lines.insert(last + 1, type + '=' + id + ';' + cr);
}

void removeFromGroups(Lines &text, const QByteArray &group, const QByteArray &type, const QByteArray &id)
{
    int header = -1;
    bool removedHere = false;
    auto closeGroup = [&](int end) {
        // A group left with nothing but blank lines was made for our line alone.
        if (header < 0 || !removedHere)
            return 0;
        for (int i = header + 1; i < end; ++i) {
            if (!text.lines.at(i).trimmed().isEmpty())
                return 0;
        }
        text.lines.removeAt(header);
        return 1;
    };
    for (int i = 0; i < text.lines.size(); ++i) {
        if (const auto name = groupOf(text.lines.at(i))) {
            i -= closeGroup(i);
            header = *name == group ? i : -1;
            removedHere = false;
            continue;
        }
        if (header < 0 || keyOf(text.lines.at(i)) != type)
            continue;
        const auto without = removeEntry(text.lines.at(i), id);
        if (!without)
            continue;
        removedHere = true;
        if (valueIsEmpty(*without)) {
            text.lines.removeAt(i);
            --i;
        } else {
            text.lines[i] = *without;
        }
    }
    closeGroup(int(text.lines.size()));
}
}

void AssociateIPA::associate()
{
    writeOpenWith();
    const QByteArray type = mimeTypeName().toUtf8();
    writeMimeAppsList(withAssociation(readFile(mimeAppsListPath()), type, desktopId().toUtf8()));
}

void AssociateIPA::unassociate()
{
    const QByteArray type = mimeTypeName().toUtf8();
    QByteArray list = withoutAssociation(readFile(mimeAppsListPath()), type, desktopId().toUtf8());
    // Also the lines of our own type name, should the system have named the type since.
    if (type != kOwnMimeType.toUtf8())
        list = withoutAssociation(list, kOwnMimeType.toUtf8(), desktopId().toUtf8());
    writeMimeAppsList(list);
}

void AssociateIPA::registerOpenWith()
{
    writeOpenWith();
}

void AssociateIPA::setAutoRun(bool on)
{
    const QByteArray entry = on ? autostartEntry() : QByteArray();
    if (!entry.isEmpty())
        writeIfChanged(autostartEntryPath(), entry);
    else
        removeIfExists(autostartEntryPath());
}

QString AssociateIPA::desktopId()
{
    return QStringLiteral("Varnel.iOS.desktop");
}

QString AssociateIPA::mimeTypeName()
{
    // A name the system already gives *.ipa (newer shared-mime-info has one) is the one
    // other programs use too; ours stands in only where there is none.
    const QList<QMimeType> types = QMimeDatabase().mimeTypesForFileName(QStringLiteral("package.ipa"));
    for (const QMimeType &type : types) {
        if (type.name() != kOwnMimeType && type.inherits(QStringLiteral("application/zip")))
            return type.name();
    }
    return kOwnMimeType;
}

QString AssociateIPA::desktopEntryPath()
{
    return dataHome() + QStringLiteral("/applications/") + desktopId();
}

QString AssociateIPA::autostartEntryPath()
{
    return configHome() + QStringLiteral("/autostart/") + desktopId();
}

QString AssociateIPA::mimePackagePath()
{
    return dataHome() + QStringLiteral("/mime/packages/varnel-ipa.xml");
}

QString AssociateIPA::mimeAppsListPath()
{
    return configHome() + QStringLiteral("/mimeapps.list");
}

QString AssociateIPA::iconPath()
{
    return AppPaths::dataFolder() + QStringLiteral("/Varnel.iOS.png");
}

QString AssociateIPA::programPath()
{
    return g_programPath.isEmpty() ? QCoreApplication::applicationFilePath() : g_programPath;
}

void AssociateIPA::setProgramPath(const QString &path)
{
    g_programPath = path;
}

QString AssociateIPA::quoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The file's own string escapes come on top of the quoting.
    return escapeValue(quoted);
}

QString AssociateIPA::escapeValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            // No escape says any other control character: the value cannot be written.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return QString();
            escaped += c;
            break;
        }
    }
    // A leading blank would be read as the space after "=".
    if (escaped.startsWith(QLatin1Char(' ')))
        escaped.replace(0, 1, QStringLiteral("\\s"));
    return escaped;
}

QByteArray AssociateIPA::withAssociation(const QByteArray &list, const QByteArray &type, const QByteArray &id)
{
    Lines text(list);
    addToGroup(text, kDefaultGroup, type, id);
    addToGroup(text, kAddedGroup, type, id);
    return text.join();
}

QByteArray AssociateIPA::withoutAssociation(const QByteArray &list, const QByteArray &type, const QByteArray &id)
{
    Lines text(list);
    removeFromGroups(text, kDefaultGroup, type, id);
    removeFromGroups(text, kAddedGroup, type, id);
    return text.join();
}
