#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <QVariant>

class QDialog;
class QQuickWidget;
class QWidget;

// The main window's secondary windows: the dialog host (settings, about, close and update
// dialogs), the installer host (one package or the install list) and the blocking message box.
// Each host shows one document at a time in a view rebuilt for every showing, placed from the
// main window's corner; the documents see the main window as "window".
class DialogHost : public QObject
{
    Q_OBJECT

public:
    explicit DialogHost(QWidget *window);
    ~DialogHost() override;

    // Shows a top-level window normal, raised and active, whatever happened to it before.
    static void showNormalAndActive(QWidget *window);

    QDialog *dialogHost() const { return m_dialogHost; }
    QDialog *installerHost() const { return m_installerHost; }
    QQuickWidget *dialogView() const { return m_dialogView; }
    QQuickWidget *installerView() const { return m_installerView; }
    QPoint cascadeOffset() const { return {m_cascadeX, m_cascadeY}; }
    void setMessageBoxSource(const QUrl &url) { m_messageBoxSource = url; }

    // `dialogType` and `installerType` are MainWindow's DialogType and InstallerType.
    void showDialog(int x, int y, int dialogType);
    void moveDialog(int deltaX, int deltaY);
    // Runs the installer modally until it closes.
    void execInstaller(int x, int y, int installerType);
    // The install list, in front of the main window (opened at its middle when it was closed).
    void showInstallList();
    void moveInstaller(int deltaX, int deltaY);
    // Closing the install list also stops its upload.
    void closeInstallList();
    // Waits until the box ends; true only for the OK of a question.
    bool showMessageBox(const QString &title, const QString &content, int style);

    // An open dialog goes to the tray with the main window and comes back with it.
    void hideWithWindow();
    void showWithWindow();

    // The way out: the documents let go of the services, then the installer host goes (it
    // belongs to no window).
    void clearDocuments();
    void releaseInstallerHost();

private:
    using Properties = QList<QPair<QString, QVariant>>;
    QQuickWidget *buildView(QDialog *host, QPointer<QQuickWidget> &member, const QString &document,
                            const QString &title, const Properties &properties, int x, int y);
    void showMultiInstaller(int x, int y);

    QWidget *m_window;
    QDialog *m_dialogHost = nullptr;
    QDialog *m_installerHost = nullptr;
    QPointer<QQuickWidget> m_dialogView;
    QPointer<QQuickWidget> m_installerView;
    QUrl m_messageBoxSource;
    int m_cascadeX = 0;
    int m_cascadeY = 0;
    bool m_hiddenWithWindow = false;
};
