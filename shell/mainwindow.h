#pragma once

#include "messagepresenter.h"

#include <QMainWindow>

class QQuickWidget;

class MainWindow : public QMainWindow, public MessagePresenter
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static MainWindow *instance();

    Q_INVOKABLE bool showMessageBox(const QString &title, const QString &content, int style) override;

private:
    QQuickWidget *m_view = nullptr;
};
