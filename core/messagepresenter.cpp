#include "messagepresenter.h"

#include "corelogging.h"

#include <QByteArray>
#include <cstdio>

namespace {
MessagePresenter *g_presenter = nullptr;
}

void MessagePresenter::setCurrent(MessagePresenter *presenter)
{
    g_presenter = presenter;
}

MessagePresenter *MessagePresenter::current()
{
    return g_presenter;
}

bool showMessageBox(const QString &title, const QString &content, int style)
{
    const QByteArray automatic = qgetenv("QUILLON_TEST_MSGBOX");
    if (automatic.startsWith("auto:")) {
        qCInfo(lcCore).noquote() << "message box:" << title << "|" << content << "| style" << style;
        return automatic.mid(5) == "1";
    }
    if (g_presenter)
        return g_presenter->showMessageBox(title, content, style);
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), content.toLocal8Bit().constData());
    return false;
}
