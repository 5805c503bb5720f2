// The local store as a program: for the demo, the browser tests and the benchmarks.
//   quillon-localstore [--port N] [--bind 127.0.0.1] [--serve-folder DIR] [--client-version V]
//                      [--misbehave PATH=QUERY]...
// Serves the store's pages, link replies, packages, feeds, update check, client version and
// statistics endpoints (StoreCatalog).
// Prints its base address on the first line of standard output, then serves until killed.
#include "localstoreserver.h"
#include "storecatalog.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-localstore"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the store's servers (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Loopback address."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption folderOption(QStringLiteral("serve-folder"),
                                          QStringLiteral("Serve the files of a folder under /files/."),
                                          QStringLiteral("folder"));
    const QCommandLineOption versionOption(QStringLiteral("client-version"),
                                           QStringLiteral("Newest client version the store announces."),
                                           QStringLiteral("version"), QStringLiteral("1.0.0.0"));
    const QCommandLineOption misbehaveOption(
        QStringLiteral("misbehave"),
        QStringLiteral("Play faults on every request for a path, as its query would ask (/icons/1001.png=endless=1)."),
        QStringLiteral("path=query"));
    parser.addOptions({portOption, bindOption, folderOption, versionOption, misbehaveOption});
    parser.process(app);

    LocalStoreServer server;
    auto *catalog = new StoreCatalog(&server);
    catalog->setClientVersion(parser.value(versionOption));
    if (parser.isSet(folderOption))
        server.serveFolder(QStringLiteral("/files/"), parser.value(folderOption));
    for (const QString &fault : parser.values(misbehaveOption)) {
        const qsizetype equals = fault.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            std::fprintf(stderr, "quillon-localstore: --misbehave takes PATH=QUERY, not %s\n", qPrintable(fault));
            return 1;
        }
        server.misbehave(fault.left(equals), fault.mid(equals + 1));
    }
    if (!server.listen(QHostAddress(parser.value(bindOption)), quint16(parser.value(portOption).toUInt()))) {
        std::fprintf(stderr, "quillon-localstore: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("%s\n", server.baseUrl().toString().toUtf8().constData());
    std::fflush(stdout);
    return app.exec();
}
