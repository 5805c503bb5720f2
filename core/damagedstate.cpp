#include "damagedstate.h"

#include "atomicfile.h"
#include "corelogging.h"
#include "messagepresenter.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTimer>

#include <cerrno>

namespace {
constexpr int MaxAsideNames = 100;

QList<QPair<QString, QStringList>> g_pending;

void showPending()
{
    const QList<QPair<QString, QStringList>> pending = std::exchange(g_pending, {});
    for (const auto &[title, texts] : pending)
        showMessageBox(title, texts.join(QStringLiteral("\n\n")), 0);
}
}

QString keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int error = 0;
    for (int n = 1; n <= MaxAsideNames; ++n) {
        QString aside = path + QStringLiteral(".damaged-") + stamp;
        if (n > 1)
            aside += QLatin1Char('-') + QString::number(n);
        if (renameWithoutReplacing(path, aside)) {
            qCWarning(lcCore).noquote() << "kept the damaged file" << path << "as" << aside;
            return aside;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    qCWarning(lcCore).noquote() << "could not keep the damaged file" << path << "aside:" << qt_error_string(error);
    return QString();
}

void tellLater(const QString &title, const QString &text)
{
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
