/*
 * Runs the QML tests with a Setup object that Qt Quick Test calls back. The first engine triggers
 * makeFixtures(), which starts the store server and writes the feed files, and every engine then
 * gets the same four context properties. The recorder and the fake web widget are therefore shared
 * by all test files, and what they recorded stays until a test resets it. Warnings are gathered
 * while the tests run and turned into a failing exit code at the end.
 */
#include "localstoreserver.h"
#include "storecatalog.h"

#include <QDesktopServices>
#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest>

#include <cstdio>

// Runs the main view's documents with recording fakes (declared in each test file), feeds as
// files and from the local store, and every address handed to the desktop recorded instead of
// opened. A QML warning fails the run.
namespace {

// Global, because a Qt message handler is a plain function with no object to keep state in.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

void failOnQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        // QML problems arrive as ordinary messages, so they are recognised by their text. They are
        // only collected here, which lets the remaining tests run and all warnings be printed
        // together.
        const bool fromQml = message.contains(QLatin1String(".qml:")) || message.contains(QLatin1String(".js:"))
            || message.contains(QLatin1String("TypeError")) || message.contains(QLatin1String("ReferenceError"))
            || message.contains(QLatin1String("Binding loop"));
        if (fromQml)
            g_warnings.append(message);
    }
    if (g_previous)
        g_previous(type, context, message);
}

// Set by makeFixtures() before the first feed is built. Until then it is empty, and the icon
// addresses in a feed would have no host.
QString g_iconBase;

QByteArray recommendFeed(int count, const QString &category = QStringLiteral("soft.utilities"))
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<AppItems>\n";
    for (int i = 0; i < count; ++i) {
        // Each arg() call fills the lowest place marker left, wherever it occurs, so the order is
        // number, category, month, icon base. For i = 9 that gives version 1.9 and month 1 + 9 % 9
        // = 1, so 2012-01-01; the month stays within 1 to 9 and fits the fixed zero. The escaped
        // tag in the name reaches the view as literal text with angle brackets.
        xml += QStringLiteral("<AppItem><ID>%1</ID><Name>App %1 &lt;b&gt;</Name><Version>1.%1</Version>"
                              "<Size>2.5</Size><ChineseDescription>说明 %1</ChineseDescription>"
                              "<IconUrl>%4/icons/%1.png</IconUrl>"
                              "<CategoryEnglishName>%2</CategoryEnglishName>"
                              "<DownloadUrl>http://web.test:8999/DownloadLink.aspx?id=%1</DownloadUrl>"
                              "<ModifiTime>2012-0%3-01</ModifiTime></AppItem>\n")
                   .arg(i)
                   .arg(category)
                   .arg(1 + i % 9)
                   .arg(g_iconBase)
                   .toUtf8();
    }
    return xml + "</AppItems>\n";
}

QByteArray reviewFeed(const QStringList &urls)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Reviews>\n";
    // The address goes into the XML unescaped, so callers must pass one without an ampersand or an
    // angle bracket. Titles count from 1.
    for (int i = 0; i < urls.size(); ++i)
        xml += QStringLiteral("<Review><URL>%1</URL><Title>文章 %2</Title></Review>\n").arg(urls.at(i)).arg(i + 1).toUtf8();
    return xml + "</Reviews>\n";
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed open and a short write both end the program, since tests on missing or cut feeds
    // would mislead.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

} // namespace

// Every address the documents hand to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList urls READ urls NOTIFY urlsChanged)
public:
    QStringList urls() const { return m_urls; }
    Q_INVOKABLE void clear()
    {
        m_urls.clear();
        emit urlsChanged();
    }
public slots:
    // QDesktopServices calls this slot by its name, given as "open" in Setup, so the name and the
    // QUrl parameter have to stay.
    void open(const QUrl &url)
    {
        // Recorded in encoded form, so tests compare against percent escapes: a space appears as
        // %20.
        m_urls.append(QString::fromUtf8(url.toEncoded()));
        emit urlsChanged();
    }
signals:
    void urlsChanged();

private:
    QStringList m_urls;
};

// Stands in for the store browser (its slots begin with capitals, which a QML fake cannot
// declare): writable properties and every call recorded as a line.
class FakeWebWidget : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls WRITE setCalls NOTIFY callsChanged)
    Q_PROPERTY(QString curCategory MEMBER m_curCategory NOTIFY curCategoryChanged)
    Q_PROPERTY(int progress MEMBER m_progress NOTIFY progressChanged)
    Q_PROPERTY(bool enableBackward MEMBER m_enableBackward NOTIFY enableBackwardChanged)
    Q_PROPERTY(bool enableForward MEMBER m_enableForward NOTIFY enableForwardChanged)
public:
    QStringList calls() const { return m_calls; }
    // Writable so that a test can empty the list before the step it checks.
    void setCalls(const QStringList &calls)
    {
        m_calls = calls;
        emit callsChanged();
    }
    Q_INVOKABLE void changeVisible(bool visible) { record(QStringLiteral("changeVisible(%1)").arg(visible ? "true" : "false")); }
    Q_INVOKABLE void parseDownloadUrl(const QString &url) { record(QStringLiteral("parseDownloadUrl(%1)").arg(url)); }
    // Marks what it encodes, so a test sees that the text went through it.
    Q_INVOKABLE QString toPercentEncode(const QString &val) const { return QLatin1Char('<') + val + QLatin1Char('>'); }
public slots:
    void Navigate(const QString &urlStr) { record(QStringLiteral("Navigate(%1)").arg(urlStr)); }
    void Refresh() { record(QStringLiteral("Refresh()")); }
    void Stop() { record(QStringLiteral("Stop()")); }
    void Backward() { record(QStringLiteral("Backward()")); }
    void Forward() { record(QStringLiteral("Forward()")); }
    void adjustTopMargin(int delta) { record(QStringLiteral("adjustTopMargin(%1)").arg(delta)); }
signals:
    void callsChanged();
    void curCategoryChanged();
    void progressChanged();
    void enableBackwardChanged();
    void enableForwardChanged();

private:
    // Every recorded call passes through here, and the signal lets QML bindings on calls follow
    // along.
    void record(const QString &line)
    {
        m_calls.append(line);
        emit callsChanged();
    }
    QStringList m_calls;
    // Start values of a page that has finished loading, with nowhere to go back or forward. The
    // object outlives each test file, so values a test changes carry over to the next.
    QString m_curCategory = QStringLiteral("all");
    int m_progress = 100;
    bool m_enableBackward = false;
    bool m_enableForward = false;
};

class Setup : public QObject
{
    Q_OBJECT
    QTemporaryDir m_feeds;
    LocalStoreServer m_server;
    UrlRecorder m_recorder;
    FakeWebWidget m_webWidget;

public:
    Setup()
    {
        // Installed in the constructor, before any engine exists, so warnings from loading the
        // first document are caught too.
        g_previous = qInstallMessageHandler(failOnQmlWarnings);
        // Handlers are registered per scheme, and an address with a scheme not listed here would
        // go to the real desktop.
        for (const char *scheme : {"http", "https", "file", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_recorder, "open");
    }

private:
    void makeFixtures()
    {
        const QString root = m_feeds.path();
        new StoreCatalog(&m_server);
        if (!m_server.listen())
            qFatal("the local store does not listen");
        // Read after listen() and before the first recommendFeed() call, which puts it into the
        // icon addresses.
        g_iconBase = m_server.baseUrl().toString();
        // The feeds of the fake API server: 24 apps, and three articles, one of them no web address.
        writeFile(root + QStringLiteral("/API/ZEZuzRecommend.aspx"), recommendFeed(24));
        writeFile(root + QStringLiteral("/API/ZEZuzReview.aspx"),
                  reviewFeed({QStringLiteral("http://api.test/news/view-40.html"), QStringLiteral("javascript:alert(1)"),
                              QStringLiteral("file:///etc/passwd")}));
        // Writes recommend-0.xml, recommend-3.xml and so on; the one for 0 is a valid feed with no
        // items.
        for (int n : {0, 3, 10, 24})
            writeFile(root + QStringLiteral("/recommend-%1.xml").arg(n), recommendFeed(n));
    }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Each test file has an engine of its own; the fixtures are made once.
        if (!m_server.isListening())
            makeFixtures();
        const QString root = m_feeds.path();
        // A root context belongs to one engine, so the properties are set again for each, while
        // the objects behind them stay the same.
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(QStringLiteral("feedBase"), QUrl::fromLocalFile(root).toString());
        context->setContextProperty(QStringLiteral("storeServerBase"), m_server.baseUrl().toString());
        context->setContextProperty(QStringLiteral("openedUrls"), &m_recorder);
        context->setContextProperty(QStringLiteral("webWidget"), &m_webWidget);
    }

    void cleanupTestCase()
    {
        if (!g_warnings.isEmpty()) {
            std::fprintf(stderr, "QML warnings:\n%s\n", qPrintable(g_warnings.join(QLatin1Char('\n'))));
            // _Exit() neither flushes stdio buffers nor runs destructors, so the list of warnings
            // has to be written out first. The exit code 1 replaces the result of the tests, even
            // if all of them passed.
            std::fflush(stderr);
            std::_Exit(1);
        }
    }
};

QUICK_TEST_MAIN_WITH_SETUP(qmlmainview, Setup)
#include "tst_qmlmainview.moc"
