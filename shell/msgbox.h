#pragma once

#include <QDialog>

class QQuickWidget;

// The frameless, translucent, modal dialog that hosts MessageBox.qml for one blocking question.
class MsgBox : public QDialog
{
    Q_OBJECT
public:
    MsgBox(QWidget *parent, Qt::WindowFlags f);
    ~MsgBox() override;

    Q_INVOKABLE void setResult(bool val);
    Q_INVOKABLE void moveDialog(int deltaX, int deltaY);

    bool result() const { return m_result; }
    QQuickWidget *view() const { return m_view; }

signals:
    void resultReturned();

private:
    QQuickWidget *m_view;
    bool m_result = false;
};
