// Runs one Qt Quick Test file (-input tst_x.qml) with the recording fakes as context
// properties ("window", "settings", ..., "callLog", "urlRecorder"), the local store's address
// ("localStoreBase", for feeds over HTTP) and fails on any QML warning.
// For documents that never call Qt.quit(): the runner takes a quit for the end of the file.

#include "localstoreserver.h"
#include "qmlfakes.h"
#include "qmlwarnings.h"
#include "storecatalog.h"
#include "urlrecorder.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT
    LocalStoreServer *m_store = nullptr;

    QString localStore()
    {
        if (!m_store) {
            m_store = new LocalStoreServer(this);
            new StoreCatalog(m_store);
            if (!m_store->listen())
                qFatal("the local store does not listen: %s", qPrintable(m_store->errorString()));
        }
        return m_store->baseUrl().toString();
    }

public slots:
    void applicationAvailable() { UrlRecorder::instance(); }
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        QmlWarnings::installCountingHandler();
        auto *fakes = new QmlFakes(engine);
        fakes->install(engine->rootContext());
        engine->rootContext()->setContextProperty(QStringLiteral("urlRecorder"), UrlRecorder::instance());
        engine->rootContext()->setContextProperty(QStringLiteral("localStoreBase"), localStore());
    }
};

int main(int argc, char **argv)
{
    Setup setup;
    const int result = quick_test_main_with_setup(argc, argv, "qml", nullptr, &setup);
    if (QmlWarnings::count() > 0) {
        std::fprintf(stderr, "%d QML warning(s): failing\n", QmlWarnings::count());
        return result != 0 ? result : 1;
    }
    return result;
}

#include "quicktestmain.moc"
