/*
 * Gives a QML document this dialog as a context property, through which it drags the window and
 * returns its answer; setResult announces the answer but does not close the dialog.
 */
#include "msgbox.h"

#include "boundednetworkaccessmanagerfactory.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWidget>

MsgBox::MsgBox(QWidget *parent, Qt::WindowFlags f)
    : QDialog(parent, f)
{
    setModal(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("background:transparent;"));
    m_view = new QQuickWidget(this);
    BoundedNetworkAccessManagerFactory::install(m_view->engine());
    m_view->setResizeMode(QQuickWidget::SizeViewToRootObject);
    m_view->setClearColor(Qt::transparent);
    m_view->setAttribute(Qt::WA_AlwaysStackOnTop);
    connect(m_view->engine(), &QQmlEngine::quit, this, &QWidget::close);
    m_view->rootContext()->setContextProperty(QStringLiteral("dialog"), this);
}

MsgBox::~MsgBox() = default;

void MsgBox::setResult(bool val)
{
    // Stored before the signal, so a directly connected slot already reads the new answer from
    // result().
    m_result = val;
    emit resultReturned();
}

void MsgBox::moveDialog(int deltaX, int deltaY)
{
    move(pos() + QPoint(deltaX, deltaY));
}
