/*
 * Answers from the environment override first, then from the installed presenter, and failing both
 * prints the text to standard error and returns false.
 */
#include "messagepresenter.h"

#include "corelogging.h"

#include <QByteArray>
#include <cstdio>

bool showMessageBox(const QString &title, const QString &content, int style)
{
    const QByteArray automatic = qgetenv("QUILLON_TEST_MSGBOX");
    if (automatic.startsWith("auto:")) {
        qCInfo(lcCore).noquote() << "message box:" << title << "|" << content << "| style" << style;
        // Only an exact auto:1 is true; auto:yes, for example, is false.
        return automatic.mid(5) == "1";
    }
    if (MessagePresenter *presenter = MessagePresenter::current())
        return presenter->showMessageBox(title, content, style);
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), content.toLocal8Bit().constData());
    return false;
}
