/*
 * Moves a damaged file to a dated name beside it, limits how many such copies stay, and queues
 * messages for the user. keepAside looks for a free name, renames the file and then deletes older
 * copies; keptAsideText words its result, where an empty path means failure. Texts wait in
 * g_pending until a zero timer fires in the event loop, so those with the same title share one
 * box. The pending list and the set of failing paths are plain globals without a lock, so calls
 * belong on one thread.
 */
#include "damagedstate.h"

#include "atomicfile.h"
#include "corelogging.h"
#include "messagepresenter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int MaxAsideNames = 100;

QList<QPair<QString, QStringList>> g_pending;
// Paths whose latest reported write failed and whose message has already been queued.
QSet<QString> g_failingWrites;

void showPending()
{
    // Emptied before the first box: a text told while the boxes are shown starts a new list and
    // timer instead of changing the list being walked.
    const QList<QPair<QString, QStringList>> pending = std::exchange(g_pending, {});
    for (const auto &[title, texts] : pending)
        showMessageBox(title, texts.join(QStringLiteral("\n\n")), 0);
}

struct Copy
{
    QString path;
    QString stamp;
    int number;
};

// Only the copies this program names so, and only regular files: anything else of a like name
// is not the program's to delete.
void deleteOldCopies(const QString &path, const QString &kept)
{
    const QFileInfo file(path);
    const QDir folder = file.absoluteDir();
    const QString prefix = file.fileName() + QStringLiteral(".damaged-");
    // At most nine digits in the number, so that it fits an int.
    static const QRegularExpression suffix(QStringLiteral("^(\\d{8}-\\d{6})(?:-(\\d{1,9}))?$"));
    QList<Copy> copies;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QRegularExpressionMatch m = suffix.match(QStringView(name).mid(prefix.size()));
        const QString copy = folder.filePath(name);
        // lstat looks at the name itself, so a symbolic link is not taken for the regular file it
        // points to.
        struct stat st = {};
        if (!m.hasMatch() || copy == kept || ::lstat(QFile::encodeName(copy).constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            continue;
        // The first copy of a second has no number in its name and counts as 1, older than "-2".
        copies.append({copy, m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt()});
    }
    // Newest first: by the time in the name, then by its number.
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.number > b.number;
    });
    // The copy just made is not in the list but takes one of the places: with a limit of 3, the
    // two newest others stay and deletion starts at index 2.
    for (qsizetype i = kKeptAsideCopies - 1; i < copies.size(); ++i) {
        if (::unlink(QFile::encodeName(copies.at(i).path).constData()) == 0)
            qCInfo(lcCore).noquote() << "deleted an older kept-aside copy" << copies.at(i).path;
    }
}

// The number after the newest copy of this second: a name freed by a deleted copy is not taken
// again, so that the names keep the order the copies were made in.
int nextNumber(const QString &path, const QString &stamp)
{
    const QFileInfo file(path);
    const QString prefix = file.fileName() + QStringLiteral(".damaged-") + stamp;
    // With the plain name and "-3" present the result is 4; with neither it is 1, which stands for
    // the plain name.
    int highest = 0;
    // Folders and links are listed too, since anything of that name blocks it.
    const QStringList names = file.absoluteDir().entryList(
        {prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QStringView rest = QStringView(name).mid(prefix.size());
        if (rest.isEmpty()) {
            highest = qMax(highest, 1);
        } else if (rest.startsWith(QLatin1Char('-'))) {
            bool ok = false;
            const int n = rest.mid(1).toInt(&ok);
            if (ok)
                highest = qMax(highest, n);
        }
    }
    return highest + 1;
}
}

QString keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int error = 0;
    const int first = nextNumber(path, stamp);
    // A name can be taken between the listing and the rename; then the next number is tried. Any
    // other error ends the search.
    for (int n = first; n < first + MaxAsideNames; ++n) {
        QString aside = path + QStringLiteral(".damaged-") + stamp;
        if (n > 1)
            aside += QLatin1Char('-') + QString::number(n);
        if (renameWithoutReplacing(path, aside)) {
            qCWarning(lcCore).noquote() << "kept the damaged file" << path << "as" << aside;
            // Reached only after the rename worked, so a failure costs no older copy.
            deleteOldCopies(path, aside);
            return aside;
        }
        // Read at once, before another call can overwrite it.
        error = errno;
        if (error != EEXIST)
            break;
    }
    qCWarning(lcCore).noquote() << "could not keep the damaged file" << path << "aside:" << qt_error_string(error);
    return QString();
}

QString keptAsideText(const QString &aside)
{
    if (aside.isEmpty())
        return QStringLiteral("原文件未能另存。");
    return QStringLiteral("原文件已另存为：\n%1\n（该目录中每个文件只保留最近 %2 份另存的副本）")
        .arg(aside)
        .arg(kKeptAsideCopies);
}

void tellLater(const QString &title, const QString &text)
{
    // Only the first text since the last showing starts the timer; later ones join the list it
    // will show.
    if (g_pending.isEmpty())
        QTimer::singleShot(0, showPending);
    for (auto &[pendingTitle, texts] : g_pending) {
        if (pendingTitle == title) {
            texts.append(text);
            return;
        }
    }
    g_pending.append({title, {text}});
}

void tellWriteResult(const QString &path, bool written, const QString &title, const QString &text)
{
    if (written) {
        g_failingWrites.remove(path);
        return;
    }
    // A path that keeps failing is told once. A successful write removes it from the set, and the
    // next failure is told again.
    if (g_failingWrites.contains(path))
        return;
    g_failingWrites.insert(path);
    tellLater(title, text);
}
