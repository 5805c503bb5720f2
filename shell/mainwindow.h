#pragma once

#include "messagepresenter.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QQuickWidget>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <memory>

class QDialog;
class QMenu;
class DialogHost;
class DownloadCentreSink;
class RefreshOperation;
class ServiceLifetime;
class TrayIcon;
class WebWidget;

// The program's frameless main window. It starts the long-lived services in a fixed order,
// hands them to the QML as context properties, hosts the dialogs, the installer and the message
// box, owns the tray icon, and saves and releases everything on the way out.
class MainWindow : public QMainWindow, public MessagePresenter
{
    Q_OBJECT
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontFamilyChanged)
    // The store's two servers, for the addresses the documents build (no trailing slash).
    Q_PROPERTY(QString storeWebBase READ storeWebBase CONSTANT)
    Q_PROPERTY(QString storeApiBase READ storeApiBase CONSTANT)

public:
    // The numbers the documents pass to showDialog, showInstaller and setCursorShape.
    enum DialogType {
        SettingDialog = 0,
        AboutDialog = 1,
        CloseDialog = 2,
        UpdateDialog = 3,
    };
    enum InstallerType {
        SingleInstaller = 0, // one package
        MultiInstaller = 1, // the install list
    };
    enum CursorShape {
        ArrowCursorShape = 0,
        HandCursorShape = 1,
        ResizeCursorShape = 2, // the lower right corner's diagonal
    };

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The process-wide main window; null before construction and once destruction began.
    static MainWindow *instance();

    QString fontFamily() const { return m_fontFamily; }
    QString storeWebBase() const;
    QString storeApiBase() const;

    // Posted into the event loop by main with the program's arguments (the program first):
    // packages on the command line, or the update question.
    void handleCommandLine(const QStringList &arguments);

    // Hides the window to the tray; where there is no tray it is minimised instead, so the
    // program never lives on invisibly.
    void hideToTray();

    // The program's end, once its event loop has returned: the quit's steps (the saves, the
    // device road stopped within its deadline, the statistics posts answered), then the exit,
    // without taking anything apart. A test deletes the window instead: its destructor takes
    // the same steps, then frees what the process's end would.
    [[noreturn]] void exitProcess(int code);
    // The quit's steps, once, without the exit (the windows hidden first); a test takes them,
    // then deletes the window.
    void finishForExit();

    // Runs the saves of a quit once, whichever way the program ends.
    bool saveAll();
    // A desktop session's save request: the three state files, nothing paused or stopped.
    bool saveState();

    // Tests replace the platform's folder chooser: (parent, caption, start folder) -> folder.
    using FolderChooser = std::function<QString(QWidget *, const QString &, const QString &)>;
    void setFolderChooser(FolderChooser chooser) { m_folderChooser = std::move(chooser); }

    // Document addresses, overridable by tests.
    void setMessageBoxSource(const QUrl &url);

    DialogHost *hosts() const { return m_hosts; }
    QDialog *dialogHost() const;
    QDialog *installerHost() const;
    QQuickWidget *dialogView() const;
    QQuickWidget *installerView() const;
    QQuickWidget *mainView() const { return m_mainView; }
    WebWidget *webWidget() const { return m_webWidget; }
    TrayIcon *tray() const { return m_tray; }
    QMenu *trayMenu() const;
    QSystemTrayIcon *trayIcon() const;
    QPoint cascadeOffset() const;

signals:
    void resultReturned();
    void fontFamilyChanged(QString);

private slots:
    void showMaxWindow();
    void showNormalWindow();
    void handleSystemTrayActivated(QSystemTrayIcon::ActivationReason reason);

public slots:
    // The batch installer's quit: its upload stops and its window closes.
    void handleInstallerQuit();
    void quitWindow();
    void quitApp();

public:
    Q_INVOKABLE void moveWindow(int deltaX, int deltaY);
    Q_INVOKABLE void normalWindow();
    Q_INVOKABLE void maxWindow();
    Q_INVOKABLE void resizeWindow(int deltaX, int deltaY);
    Q_INVOKABLE bool isWindowMax();
    Q_INVOKABLE void showTip(QString text);
    Q_INVOKABLE void setCursorShape(int cursorID);
    Q_INVOKABLE void showDialog(int x, int y, int dialogType);
    Q_INVOKABLE void moveDialog(int deltaX, int deltaY);
    Q_INVOKABLE void openFileDialog();
    Q_INVOKABLE bool showMessageBox(const QString &title, const QString &content, int style) override;
    Q_INVOKABLE void showInstaller(int x, int y, int installerType);
    Q_INVOKABLE void showInstaller();
    Q_INVOKABLE void moveInstaller(int deltaX, int deltaY);
    Q_INVOKABLE void AddInstallTask(QString info);
    Q_INVOKABLE void setResult(bool result);
    Q_INVOKABLE void refreshDevInfo();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void startServices();
    void releaseServices();
    void createTrayIcon();
    void createDeclarativeView();
    void traceInstalledList();
    void createWebWidget();
    void hideAllWindows();
    // True when the tray icon sits in a tray, the way back to a hidden window.
    bool isTrayIconDocked() const;
    // Shows the window normal and active, and a dialog that was hidden with it.
    void showFromTray();

    QQuickWidget *m_mainView = nullptr;
    WebWidget *m_webWidget = nullptr;
    std::unique_ptr<DownloadCentreSink> m_downloadSink;
    QPoint m_savedPosition;
    bool m_isMax = false;
    TrayIcon *m_tray = nullptr;
    DialogHost *m_hosts = nullptr;
    bool m_result = false;
    RefreshOperation *m_refreshOperation = nullptr;
    QString m_fontFamily;

    QSize m_maxSize;
    FolderChooser m_folderChooser;
    std::unique_ptr<ServiceLifetime> m_services;
    bool m_exposed = false;
    bool m_hidden = false;
};
