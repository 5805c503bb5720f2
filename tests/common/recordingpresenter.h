#pragma once

#include "messagepresenter.h"

#include <QList>
#include <QString>

// Records every message box and answers from a script (then with the default answer).
// Installs itself as the current presenter for its lifetime.
class RecordingPresenter : public MessagePresenter
{
public:
    struct Box
    {
        QString title;
        QString content;
        int style;
    };

    explicit RecordingPresenter(bool defaultAnswer = false);
    ~RecordingPresenter() override;

    bool showMessageBox(const QString &title, const QString &content, int style) override;

    QList<Box> boxes;
    QList<bool> answers;
    bool defaultAnswer;

private:
    MessagePresenter *m_previous;
};
