#include "recordingpresenter.h"

RecordingPresenter::RecordingPresenter(bool defaultAnswer)
    : defaultAnswer(defaultAnswer)
    , m_previous(MessagePresenter::current())
{
    MessagePresenter::setCurrent(this);
}

RecordingPresenter::~RecordingPresenter()
{
    MessagePresenter::setCurrent(m_previous);
}

bool RecordingPresenter::showMessageBox(const QString &title, const QString &content, int style)
{
    boxes.append({title, content, style});
    return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
}
