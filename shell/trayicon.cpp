#include "trayicon.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QStyleHints>
#include <QWidget>

#include <memory>

TrayIcon::TrayIcon(QWidget *window)
    : QObject(window)
    , m_doubleClickMs(QGuiApplication::styleHints()->mouseDoubleClickInterval())
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    m_clock = [started] { return started->elapsed(); };

    m_menu = new QMenu(window);
    m_menu->addAction(addAction(window, QStringLiteral("最小化"), &TrayIcon::minimizeRequested));
    m_menu->addAction(addAction(window, QStringLiteral("最大化"), &TrayIcon::maximizeRequested));
    m_menu->addAction(addAction(window, QStringLiteral("还原"), &TrayIcon::restoreRequested));
    m_menu->addSeparator();
    m_menu->addAction(addAction(window, QStringLiteral("退出"), &TrayIcon::quitRequested));

    m_icon = new QSystemTrayIcon(window);
    m_icon->setContextMenu(m_menu);
    m_icon->setIcon(QIcon(QStringLiteral(":/Images/system_tray.png")));
    // On X11 Qt docks a shown icon into a tray that appears later (a panel that starts after
    // the program at logon); elsewhere only a tray that is there takes it.
    if (QSystemTrayIcon::isSystemTrayAvailable() || QGuiApplication::platformName() == QLatin1String("xcb"))
        m_icon->setVisible(true);
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::handleActivated);
}

QAction *TrayIcon::addAction(QWidget *window, const QString &text, void (TrayIcon::*request)())
{
    auto *action = new QAction(text, window);
    connect(action, &QAction::triggered, this, request);
    return action;
}

bool TrayIcon::isDocked() const
{
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_lastClick = -1;
}

void TrayIcon::handleActivated(QSystemTrayIcon::ActivationReason reason)
{
    // The menu opens on the desktop's own click.
    if (reason == QSystemTrayIcon::DoubleClick) {
        // Qt's own: the second click of it is not reported as a click.
        m_lastClick = -1;
        emit doubleClicked();
        return;
    }
    if (reason != QSystemTrayIcon::Trigger)
        return;
    const qint64 now = m_clock();
    if (m_lastClick >= 0 && now - m_lastClick <= m_doubleClickMs) {
        // A third click starts a new gesture.
        m_lastClick = -1;
        emit doubleClicked();
        return;
    }
    m_lastClick = now;
}

void TrayIcon::showTip(const QString &text)
{
    m_icon->showMessage(QStringLiteral("Tessaly"), text, QSystemTrayIcon::Information, 10000);
}

void TrayIcon::hide()
{
    m_icon->hide();
}
