#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// The program's icon in the desktop's tray, with its menu (最小化, 最大化, 还原, 退出): the way
// back to a hidden main window. It tells the window what the user asked for; the window acts.
//
// A double click is the one Qt reports, or two clicks on the icon within the double-click
// interval of the tray's own clock: the D-Bus trays report each click and never a double click,
// and clicks Qt found too far apart may still be one gesture here. Both the clock and the
// interval can be set, so a test decides what is one gesture instead of the machine's load.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // Milliseconds from any fixed point.
    using Clock = std::function<qint64()>;

    // The actions, the menu and the icon belong to `window`, like the window's other parts.
    explicit TrayIcon(QWidget *window);

    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    // True when the icon sits in a tray, the way back to a hidden window.
    bool isDocked() const;

    void setClock(Clock clock);
    void setDoubleClickInterval(int ms) { m_doubleClickMs = ms; }
    int doubleClickInterval() const { return m_doubleClickMs; }

    // What the icon reports; only a double click does anything.
    void handleActivated(QSystemTrayIcon::ActivationReason reason);
    void showTip(const QString &text);
    void hide();

signals:
    void minimizeRequested();
    void maximizeRequested();
    void restoreRequested();
    void quitRequested();
    void doubleClicked();

private:
    QAction *addAction(QWidget *window, const QString &text, void (TrayIcon::*request)());

    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
    Clock m_clock;
    int m_doubleClickMs;
    qint64 m_lastClick = -1;
};
