#pragma once

#include "documentharness.h"
#include "fakewindow.h"
#include "optionrecorder.h"
#include "settings.h"

#include <QDir>
#include <QQuickItem>

#include <memory>

// An options dialog over the program's real options object (on a fresh data folder) with a
// window fake that knows them; every option write is recorded into the harness's call log.
class OptionsDialogFixture
{
protected:
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<FakeWindow> m_window;
    std::unique_ptr<OptionRecorder> m_recorder;
    std::unique_ptr<DocumentHarness> m_h;

    // Options as a user left them, on disk. False when they cannot be saved.
    bool startFromUserOptions()
    {
        m_settings = std::make_unique<Settings>();
        m_settings->loadSettings();
        m_settings->setIsAutoRun(true);
        m_settings->setIsAssociateIPAFiles(false);
        m_settings->setIsMinimizeWhenExit(true);
        m_settings->setIsNotRemindCloseDialog(false);
        m_settings->setIsInstallAfterDownload(false);
        m_settings->setIsDeleteIPAAfterInstalled(true);
        m_settings->setClientUpdateSetting(2);
        m_settings->setIpaSavingPath(QDir::home().filePath(QStringLiteral("Packages")));
        m_settings->setMaxDownloadingTaskCount(3);
        m_settings->setIsAutoContinueUnfinishedTask(false);
        return m_settings->saveSettings();
    }

    void closeDialog()
    {
        m_recorder.reset();
        m_h.reset();
        m_window.reset();
        m_settings.reset();
    }

    // Opens a dialog with the real options as "settings" and a window fake that knows them.
    DocumentHarness *open(const QString &document)
    {
        m_h = std::make_unique<DocumentHarness>();
        m_window = std::make_unique<FakeWindow>(&m_h->fakes.log, m_settings.get());
        m_h->setContextObject(QStringLiteral("settings"), m_settings.get());
        m_h->setContextObject(QStringLiteral("window"), m_window.get());
        m_h->setContextProperty(QStringLiteral("downloadPageUrl"), QStringLiteral("http://127.0.0.1:1/download.html"));
        if (!m_h->load(QUrl(QStringLiteral("qrc:/qml/Quillon_Desk/") + document)))
            return nullptr;
        m_recorder = std::make_unique<OptionRecorder>(m_settings.get(), &m_h->fakes.log);
        return m_h.get();
    }

    QQuickItem *item(const char *name) const { return m_h->item(QLatin1String(name)); }
    bool checked(const char *name) const { return item(name)->property("isChecked").toBool(); }
    void clickBox(const char *name) { m_h->click(item(name)->findChild<QQuickItem *>(QStringLiteral("checkBox"))); }
    void clickRadio(const char *name) { m_h->click(item(name)->findChild<QQuickItem *>(QStringLiteral("radioRing"))); }
    void typeInto(const char *box, const QString &text)
    {
        item(box)->findChild<QQuickItem *>(QStringLiteral("textInput"))->setProperty("text", text);
    }
};
