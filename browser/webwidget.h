#pragma once

#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

class AddressParser;
class DownloadLinkHandler;
class StoreDownloadSink;
class StoreWebPage;
class QWebEngineView;
class WebCache;

// The store's web pages over the page area of the download centre, with a history of its
// own, the store category of the page being opened, the load progress, and the download
// links of the store pages (":mavik*"), which become downloads instead of navigations.
class WebWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool enableForward READ enableForward NOTIFY enableForwardChanged)
    Q_PROPERTY(bool enableBackward READ enableBackward NOTIFY enableBackwardChanged)
    Q_PROPERTY(QString curCategory READ curCategory NOTIFY curCategoryChanged)

public:
    explicit WebWidget(QWidget *parent = nullptr);
    ~WebWidget() override;

    int progress() const { return m_progress; }
    bool enableForward() const { return m_enableForward; }
    bool enableBackward() const { return m_enableBackward; }
    QString curCategory() const { return m_curCategory; }

    // The download list and downloaded list the links' packages go to.
    void setDownloadSink(StoreDownloadSink *sink);
    void setParentSize(int width, int height);

    Q_INVOKABLE void changeVisible(bool visible);
    Q_INVOKABLE void parseDownloadUrl(const QString &url);
    Q_INVOKABLE QString toPercentEncode(const QString &val) const;

    WebCache *cache() const { return m_cache; }
    AddressParser *addressParser() const { return m_addressParser; }
    // Made on first use: the web engine starts only when the store is needed or the window
    // has been shown once (createView).
    QWebEngineView *view() const;

signals:
    void progressChanged();
    void enableForwardChanged();
    void enableBackwardChanged();
    void curCategoryChanged();
    // A link's download was added and started.
    void taskStarted(const QString &uuid);
    // The user pressed into the page or moved the focus into it: the view under it sees
    // neither, so its popups learn it from here.
    void pageActivated();

public slots:
    // Starts the web engine and opens the page asked for so far; does nothing a second time.
    void createView();
    void Navigate(const QString &urlStr);
    void Refresh();
    void Stop();
    void Backward();
    void Forward();
    void adjustTopMargin(int delta);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void handleDocumentComplete(bool ok);
    bool handleBeforeNavigate(const QUrl &url, QWebEnginePage::NavigationType type, bool isMainFrame);
    void handleProgressChange(int progress, int maximum);
    void handleEnableBackChanged(bool enable);
    void handleEnableForwardChanged(bool enable);
    // The answer to one of this page's own link requests (connected to each request it makes).
    void handleDownloadUrlParsed(const QString &downUrl, const QString &iconUrl, const QString &name,
                                 const QString &category, const QString &version, const QString &auther,
                                 const QString &indent, float size, bool isNeedInstall);

private:
    void layOut();
    void watchForActivation(QObject *object);
    void callLoadingEnd();
    // Asks the store for the description behind a download link.
    void requestLink(const QString &address);
    void handleLoadStarted(const QUrl &url);

    QWebEngineView *m_view = nullptr;
    StoreWebPage *m_page = nullptr;
    QString m_pendingUrl; // opened when the view is made
    bool m_scriptReady = false;
    AddressParser *m_addressParser = nullptr;
    WebCache *m_cache = nullptr;
    DownloadLinkHandler *m_linkHandler = nullptr;
    QString m_curCategory = QStringLiteral("all");
    int m_progress = 100;
    bool m_enableForward = false;
    bool m_enableBackward = false;
    int m_leftMargin = 175;
    int m_rightMargin = 0;
    int m_topMargin = 127;
    int m_bottomMargin = 31;
    int m_parentWidth = 0;
    int m_parentHeight = 0;
};
