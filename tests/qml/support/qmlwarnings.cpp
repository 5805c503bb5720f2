/*
 * Recognises QML warnings with one shared pattern and offers two ways to act on them.
 * failOnQmlWarnings() hands the pattern to QtTest, while installCountingHandler() puts a message
 * handler in front of the present one, which counts matches and passes every message on.
 */
#include "qmlwarnings.h"

#include <QtTest>

#include <atomic>
#include <cstdio>

namespace {
QtMessageHandler previousHandler = nullptr;
// Atomic because Qt may call the message handler from several threads.
std::atomic<int> warningCount{0};

void countingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) && QmlWarnings::pattern().match(message).hasMatch()) {
        ++warningCount;
        std::fprintf(stderr, "FAIL!  : QML warning: %s\n", qPrintable(message));
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
}

// Compiled once, on first use. "qrc:/Main.qml:12:5: text" matches by its address, and "x:
// TypeError: y" by the engine's wording.
const QRegularExpression &QmlWarnings::pattern()
{
    // Web pages' console lines ("js: ...") are the store's, not the documents'.
    static const QRegularExpression re(
        QStringLiteral("^(?!js: )(?:(?:qrc|file):\\S*\\.(?:qml|js)(?::\\d+)*:? "
                       "|.*(?:TypeError|ReferenceError|SyntaxError|Cannot open|"
                       "Binding loop|non-NOTIFYable|Unable to assign|Cannot assign|is not a type|Cannot read property|"
                       "Cannot call method|Invalid property|Detected anchors on an item))"),
        QRegularExpression::DotMatchesEverythingOption);
    return re;
}

void QmlWarnings::failOnQmlWarnings()
{
    QTest::failOnWarning(pattern());
}

void QmlWarnings::installCountingHandler()
{
    static bool installed = false;
    // A second installation would store countingHandler as its own previous handler, and each
    // message would then recurse without end.
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(countingHandler);
}

int QmlWarnings::count()
{
    return warningCount;
}
