#include "mainwindow.h"

#include <QQuickWidget>
#include <QUrl>

namespace {
MainWindow *g_mainWindow = nullptr;
}

MainWindow *MainWindow::instance()
{
    return g_mainWindow;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    g_mainWindow = this;
    MessagePresenter::setCurrent(this);
    setMinimumSize(960, 600);
    resize(960, 600);
    m_view = new QQuickWidget(this);
    m_view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    setCentralWidget(m_view);
    m_view->setSource(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/main.qml")));
}

MainWindow::~MainWindow()
{
    g_mainWindow = nullptr;
    if (MessagePresenter::current() == this)
        MessagePresenter::setCurrent(nullptr);
}

bool MainWindow::showMessageBox(const QString &, const QString &, int)
{
    return false;
}
