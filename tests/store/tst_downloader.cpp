/*
 * Checks the download of one byte range over real HTTP, mostly against a local server whose
 * behaviour is chosen by options in the address. A typical test opens the target file with
 * prepareFile(), builds a Downloader from start, end, bytes already there and index, and starts
 * it. It then compares the state, the signals, the count, the request headers and the bytes on
 * disk. Transfers run on a shared worker, so helpers drain it or wait for connections to close
 * before they claim that nothing more will come. Server, worker, folder and file object are new
 * for each test.
 */
#include "downloader.h"
#include "localstoreserver.h"
#include "packagebytes.h"
#include "silentserver.h"
#include "storetestsupport.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

class TestDownloader : public QObject
{
    Q_OBJECT

    LocalStoreServer *server = nullptr;
    QTemporaryDir *dir = nullptr;
    QFile *file = nullptr;

    QUrl packageUrl(const QString &options = QString(), qint64 size = PackageSize) const
    {
        return packageAddress(server, QStringLiteral("/file/app.ipa"), options, size);
    }
    // The ".tmp" file of a range holding the first `written` bytes of the package.
    void prepareFile(qint64 written)
    {
        // Unbuffered, so that written bytes reach the file at once: its size can be compared with
        // the count after a pause, and a full disk shows at the write and not at a later flush.
        QVERIFY(file->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Unbuffered));
        QCOMPARE(file->write(source().left(written)), written);
    }
    // No range asked the server for anything: every transfer begun so far has been started on
    // the worker, and a request of the test's own, sent after them, is the only one the server saw.
    void verifyNothingAsked()
    {
        QVERIFY(drainDownloadWorker());
        QNetworkAccessManager manager;
        // Declared after the manager and so destroyed before it. The manager owns its replies and
        // would otherwise delete this one first.
        std::unique_ptr<QNetworkReply> sentinel(manager.get(QNetworkRequest(server->url(QStringLiteral("/sentinel")))));
        QTRY_VERIFY_WITH_TIMEOUT(sentinel->isFinished(), 10000);
        const QList<StoreRequest> seen = server->requests();
        // Counts every request since init() made the server, so this helper suits only tests that
        // have sent nothing at all.
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen.first().path, QStringLiteral("/sentinel"));
    }
    // A range that cannot start ends at once as Abort, without asking the server.
    void verifyFailsAtStart(Downloader &range)
    {
        QSignalSpy finished(&range, &Downloader::finished);
        range.start();
        // Checked without running the event loop: finished has to come out during start() itself.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(range.state(), int(Downloader::Abort));
        verifyNothingAsked();
    }
    // The transfer a range let go has closed its connection, and its last reports are in.
    void verifyTransferGone()
    {
        // The connection has to close first. Then no new reports are made and the drain can bring
        // in the last of them; the other way round one could still follow.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, 10000);
        QVERIFY(drainDownloadWorker());
    }
    // Lists the Range header of each GET in the order the server keeps them. Redirects and
    // repeated sends count too, so there may be more entries than starts.
    QList<QByteArray> rangeHeaders() const
    {
        QList<QByteArray> out;
        for (const StoreRequest &r : server->requests("GET"))
            out.append(r.header("range"));
        return out;
    }

private slots:
    void init()
    {
        server = new LocalStoreServer;
        QVERIFY(server->listen());
        dir = new QTemporaryDir;
        file = new QFile(dir->filePath(QStringLiteral("app.ipa.tmp")));
        // The timeout is static and outlives a test. silentServerTimesOut() lowers it to 300 ms,
        // which could end slow replies in later tests.
        Downloader::setTransferTimeout(60000);
        ServiceSlot<DownloadWorker>::make();
    }
    void cleanup()
    {
        // The worker goes first, while the file and the server that its transfers may still use
        // exist. The file object is deleted before the folder that holds the file.
        DownloadWorker::releaseInstance();
        delete file;
        delete dir;
        delete server;
    }

    // Each row: what the server does, how much was written before, and how the range ends.
    void transfer_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<qint64>("written");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("state");
        QTest::addColumn<qint64>("downloaded");

        const int done = Downloader::Done;
        const int abort = Downloader::Abort;
        // PackageSize is 1048576, so the last byte has offset 1048575. The end of the range goes
        // into the header unchanged, one past that, and the range is complete with the bytes there
        // are.
        QTest::newRow("fresh") << QString() << qint64(0) << QByteArray("Bytes=0-1048576") << done << PackageSize;
        QTest::newRow("resume") << QString() << qint64(524288) << QByteArray("Bytes=524288-1048576") << done
                                << PackageSize;
        // The server sends the package from byte 0 although half of it is there. Those 524288
        // bytes must not be counted or written twice: 1048576 bytes are expected, not 1572864.
        QTest::newRow("resume, server ignores Range") << QStringLiteral("norange=1") << qint64(524288)
                                                      << QByteArray("Bytes=524288-1048576") << done << PackageSize;
        QTest::newRow("no Content-Length")
            << QStringLiteral("nolength=1") << qint64(0) << QByteArray("Bytes=0-1048576") << done << PackageSize;
        QTest::newRow("redirected") << QStringLiteral("redirect=2") << qint64(1000) << QByteArray("Bytes=1000-1048576")
                                    << done << PackageSize;
        // Offsets in the file must match offsets in the package, so a compressed body would spoil
        // a resume. transfer() checks that each request asks for identity encoding; setting that
        // header also keeps Qt from asking for gzip and unpacking it by itself.
        QTest::newRow("compressing server")
            << QStringLiteral("gzip=1") << qint64(0) << QByteArray("Bytes=0-1048576") << done << PackageSize;
        QTest::newRow("404 with a body") << QStringLiteral("status=404") << qint64(0) << QByteArray("Bytes=0-1048576")
                                         << abort << qint64(0);
        // The refused resume keeps its 300 bytes. The body of an error reply is not package data
        // and must reach neither the file nor the count.
        QTest::newRow("416 with a body") << QStringLiteral("status=416") << qint64(300)
                                         << QByteArray("Bytes=300-1048576") << abort << qint64(300);
        QTest::newRow("500") << QStringLiteral("status=500") << qint64(0) << QByteArray("Bytes=0-1048576") << abort
                             << qint64(0);
        // Bytes received before the break count and stay in the file: 300000 of 1048576 is 28.6,
        // which gives 28 percent.
        QTest::newRow("dropped mid-body")
            << QStringLiteral("drop=300000") << qint64(0) << QByteArray("Bytes=0-1048576") << abort << qint64(300000);
        // The range expects a total of 1048577 bytes while the server has 1048576. It has to abort
        // before it writes a byte, or parts of two different packages could end up in one file.
        QTest::newRow("size changed on the server")
            << QString() << qint64(0) << QByteArray("Bytes=0-1048577") << abort << qint64(0);
    }
    void transfer()
    {
        QFETCH(QString, options);
        QFETCH(qint64, written);
        QFETCH(QByteArray, header);
        QFETCH(int, state);
        QFETCH(qint64, downloaded);

        prepareFile(written);
        // The last row asks for one byte more than the server's package has.
        const bool grown = header.endsWith("1048577");
        Downloader range(packageUrl(options), file, 0, grown ? PackageSize + 1 : PackageSize, written, 0);
        range.setExpectedTotal(grown ? PackageSize + 1 : PackageSize);
        QSignalSpy finished(&range, &Downloader::finished);
        QSignalSpy errors(&range, &Downloader::error);
        range.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 0);
        QCOMPARE(range.state(), state);
        QCOMPARE(range.downloaded(), downloaded);
        QCOMPARE(errors.size(), state == Downloader::Done ? 0 : 1);
        QCOMPARE(range.percentage(), state == Downloader::Done ? 100 : int(downloaded * 100 / range.rangeLength()));

        const QList<QByteArray> headers = rangeHeaders();
        QVERIFY(!headers.isEmpty());
        for (const QByteArray &h : headers)
            QCOMPARE(h, header); // also after each redirect
        for (const StoreRequest &r : server->requests("GET"))
            QCOMPARE(r.header("accept-encoding"), QByteArray("identity"));

        // Whatever happened, the file holds package bytes only, exactly as many as counted.
        file->close();
        // downloaded() includes the bytes that were there before the start, 300 in the 416 case,
        // so the file is compared from byte 0.
        QCOMPARE(readAll(file->fileName()), source().left(downloaded > written ? downloaded : written));
    }

    void droppedThenResumed()
    {
        prepareFile(0);
        Downloader range(packageUrl(QStringLiteral("drop=600000")), file, 0, PackageSize, 0, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        range.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(range.state(), int(Downloader::Abort));
        QCOMPARE(range.downloaded(), qint64(600000));
        // resume() also works from Abort and goes on from the count. The address still says
        // drop=600000, but only 448576 bytes are left, fewer than that, so this time the range can
        // finish.
        range.resume();
        QVERIFY(finished.wait(10000));
        QCOMPARE(range.state(), int(Downloader::Done));
        // (Qt may send a request again on a fresh connection; every copy asks for the same.)
        const QList<QByteArray> headers = rangeHeaders();
        QCOMPARE(headers.first(), QByteArray("Bytes=0-1048576"));
        QCOMPARE(headers.last(), QByteArray("Bytes=600000-1048576"));
        file->close();
        QCOMPARE(readAll(file->fileName()), source());
    }

    void completeRangeSendsNothing_data()
    {
        QTest::addColumn<qint64>("downloaded");
        QTest::newRow("every byte written") << PackageSize;
        // HTTP counts the end offset as part of the range, so 0 to 1048576 makes 1048577 bytes.
        // Such a count means complete and is cut to PackageSize.
        QTest::newRow("one past the end, as lists store it") << PackageSize + 1;
    }
    void completeRangeSendsNothing()
    {
        QFETCH(qint64, downloaded);
        prepareFile(PackageSize);
        Downloader range(packageUrl(), file, 0, PackageSize, downloaded, 3);
        QSignalSpy finished(&range, &Downloader::finished);
        range.start();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), 3);
        QCOMPARE(range.state(), int(Downloader::Done));
        QCOMPARE(range.percentage(), 100);
        QCOMPARE(range.downloaded(), PackageSize);
        range.stop(); // must not block on the lock
        range.pause();
        // Stopping a finished range turns Done into Abort, and the pause after it changes nothing
        // more. Neither sends finished again, as the last check shows.
        QCOMPARE(range.state(), int(Downloader::Abort));
        verifyNothingAsked();
        QCOMPARE(finished.size(), 1);
    }

    void beyondTheEndStartsOver()
    {
        prepareFile(0);
        // One more than the highest count accepted in completeRangeSendsNothing(), so it cannot be
        // true for this range. It is thrown away and the download starts at 0.
        Downloader range(packageUrl(), file, 0, PackageSize, PackageSize + 2, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        range.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(range.state(), int(Downloader::Done));
        for (const QByteArray &header : rangeHeaders())
            QCOMPARE(header, QByteArray("Bytes=0-1048576"));
        file->close();
        QCOMPARE(readAll(file->fileName()), source());
    }

    void pauseMidTransferThenResume()
    {
        prepareFile(0);
        // Slowed down so that the pause meets a running transfer; the check of written against
        // PackageSize below proves that it did.
        Downloader range(packageUrl(QStringLiteral("rate=65536&interval=20")), file, 0, PackageSize, 0, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        QSignalSpy errors(&range, &Downloader::error);
        range.start();
        QTRY_VERIFY_WITH_TIMEOUT(range.downloaded() > 0, 10000);
        range.pause();
        // pause() takes effect before it returns: state and signal are checked with no event loop
        // in between. Unlike stop() in mid-transfer, it reports no error.
        QCOMPARE(range.state(), int(Downloader::Pause));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(errors.size(), 0);
        const qint64 written = range.downloaded();
        QVERIFY(written < PackageSize);
        verifyTransferGone(); // nothing arrives after the pause
        QCOMPARE(range.downloaded(), written);
        // Count and file size must still agree. A block written after the pause would lie beyond
        // the offset from which the resume asks for data.
        QCOMPARE(QFileInfo(file->fileName()).size(), written);
        QCOMPARE(finished.size(), 1);

        range.resume();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(range.state(), int(Downloader::Done));
        QCOMPARE(rangeHeaders().last(), QByteArray("Bytes=") + QByteArray::number(written) + "-1048576");
        file->close();
        QCOMPARE(readAll(file->fileName()), source());
    }

    void stopMidTransfer()
    {
        prepareFile(0);
        Downloader range(packageUrl(QStringLiteral("rate=65536&interval=20")), file, 0, PackageSize, 0, 0);
        QList<QString> order;
        connect(&range, &Downloader::error, this, [&] { order.append(QStringLiteral("error")); });
        connect(&range, &Downloader::finished, this, [&] { order.append(QStringLiteral("finished")); });
        range.start();
        QTRY_VERIFY_WITH_TIMEOUT(range.downloaded() > 0, 10000);
        range.stop();
        QCOMPARE(range.state(), int(Downloader::Abort));
        // error comes before finished, so whoever handles finished has already been told of the
        // failure.
        QCOMPARE(order, (QList<QString>{QStringLiteral("error"), QStringLiteral("finished")}));
        verifyTransferGone();
        QCOMPARE(order.size(), 2);
    }

    void stopWhileIdle()
    {
        // Never started, and its file is not open: stop() just sets the state, with no transfer to
        // end and no signal to send.
        Downloader range(packageUrl(), file, 0, PackageSize, 0, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        QSignalSpy errors(&range, &Downloader::error);
        range.stop();
        QCOMPARE(range.state(), int(Downloader::Abort));
        QCOMPARE(finished.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    void silentServerTimesOut()
    {
        prepareFile(0);
        // Set before the range starts. The server sends 1000 bytes and then stays quiet for longer
        // than this limit, so the range ends by timeout and keeps the 1000 bytes in its count.
        Downloader::setTransferTimeout(300);
        Downloader range(packageUrl(QStringLiteral("rate=1000&interval=100000")), file, 0, PackageSize, 0, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        QSignalSpy errors(&range, &Downloader::error);
        range.start();
        QVERIFY(finished.wait(10000));
        QCOMPARE(range.state(), int(Downloader::Abort));
        QCOMPARE(range.downloaded(), qint64(1000));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().first().toString().contains(QLatin1String("timed out")));
    }

    // Reports are spaced out; bytes that arrive just after a report, right before the server
    // goes quiet, must still reach the range without waiting for more data.
    void bytesBeforeAStallAreReported()
    {
        prepareFile(0);
        SilentServer quiet;
        QVERIFY(quiet.listen());
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/app.ipa").arg(quiet.serverPort()));
        Downloader range(url, file, 0, PackageSize, 0, 0);
        range.start();
        QTRY_VERIFY_WITH_TIMEOUT(!quiet.held().isEmpty(), 5000);
        QTcpSocket *peer = quiet.held().first();
        const QByteArray body = source();
        // A hand-written reply for bytes 0 to 1048576, which makes 1048577 bytes. Only 1000 are
        // sent and the connection stays open, so neither the end of the body nor a close can push
        // out a report.
        peer->write("HTTP/1.1 206 Partial Content\r\nContent-Length: " + QByteArray::number(PackageSize + 1)
                    + "\r\nContent-Range: bytes 0-" + QByteArray::number(PackageSize) + "/"
                    + QByteArray::number(PackageSize + 1) + "\r\n\r\n" + body.left(1000));
        // Watched closely (QTRY waits 50 ms between looks): the rest goes out right after the report.
        QElapsedTimer waited;
        waited.start();
        while (range.downloaded() < 1000 && waited.elapsed() < 5000)
            QTest::qWait(1);
        QCOMPARE(range.downloaded(), qint64(1000));
        // No data follows these 500 bytes, so the count reaches 1500 only if something other than
        // the next arrival brings out the report.
        peer->write(body.mid(1000, 500));
        peer->flush();
        QTRY_COMPARE_WITH_TIMEOUT(range.downloaded(), qint64(1500), 5000);
        QCOMPARE(range.state(), int(Downloader::Downloading));
        range.stop();
    }

    void unusableFile_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("no file") << false;
        QTest::newRow("file not open") << true;
    }
    void unusableFile()
    {
        QFETCH(bool, withFile);
        Downloader range(packageUrl(), withFile ? file : nullptr, 0, PackageSize, 0, 0);
        verifyFailsAtStart(range);
    }

    void failedWriteFailsTheRange()
    {
        // A file size limit makes the disk "full" after 300000 bytes: a short write, then none.
        prepareFile(0);
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        // Only the soft limit is lowered, so it can be raised again without special rights. It
        // holds for the whole process, and so for the worker too.
        limited.rlim_cur = 300000;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error instead.
        signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        Downloader range(packageUrl(), file, 0, PackageSize, 0, 0);
        QSignalSpy finished(&range, &Downloader::finished);
        QSignalSpy errors(&range, &Downloader::error);
        range.start();
        const bool ended = finished.wait(10000);
        // Put back before the first check on the result: a failing QVERIFY returns at once and
        // would leave the limit to the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(ended);
        QCOMPARE(range.state(), int(Downloader::Abort));
        QCOMPARE(errors.size(), 1);
        // The count is of the bytes that really are in the file.
        QCOMPARE(range.downloaded(), qint64(300000));
        file->close();
        QCOMPARE(readAll(file->fileName()), source().left(300000));
    }

    void speedIsMeasuredOverWholeSeconds()
    {
        prepareFile(0);
        qint64 now = 10000;
        // The server holds the reply back, so no real progress mixes with the numbers passed in by
        // hand.
        Downloader range(packageUrl(QStringLiteral("hold=speed")), file, 0, PackageSize, 0, 0);
        range.setClock([&now] { return now; });
        range.start(); // held by the server: stays Downloading
        QCOMPARE(range.state(), int(Downloader::Downloading));

        now += 1999; // one whole second: no measurement yet
        range.onUpdateProgress(50 * 1024, PackageSize);
        QCOMPARE(range.speed(), 0);
        now += 1001; // three seconds: 60 KiB / 3 s
        range.onUpdateProgress(60 * 1024, PackageSize);
        QCOMPARE(range.speed(), 20);
        now += 1500; // too soon for another measurement: the value stays
        // This report must not become the new starting point: the next speed is measured from 60
        // KiB, not 70, and over 2.9 s, not 1.4.
        range.onUpdateProgress(70 * 1024, PackageSize);
        QCOMPARE(range.speed(), 20);
        now += 1400; // 2.9 s after the last measurement counts as 2: 40 KiB / 2
        range.onUpdateProgress(100 * 1024, PackageSize);
        QCOMPARE(range.speed(), 20);
        range.stop();
    }

    void xmlRoundTrip()
    {
        // The end lies above 4294967295, so an offset squeezed into 32 bits would not survive the
        // trip.
        Downloader written(packageUrl(), file, 5, 5000000000LL, 123456789, 2);
        QByteArray xml;
        {
            QXmlStreamWriter writer(&xml);
            // Indentation puts whitespace between the elements, which the loading has to skip.
            writer.setAutoFormatting(true);
            written.saveToXml(writer);
        }
        QVERIFY(xml.indexOf("<Index>") < xml.indexOf("<Start>"));
        QVERIFY(xml.indexOf("<Start>") < xml.indexOf("<End>"));
        QVERIFY(xml.indexOf("<End>") < xml.indexOf("<Downloaded>"));
        QXmlStreamReader reader(xml);
        // loadFromXml() is called with the reader on the opening tag of the range's own element.
        QVERIFY(reader.readNextStartElement());
        Downloader read(QUrl(), nullptr, 0, 0, 0, 0);
        read.loadFromXml(reader);
        QVERIFY(!reader.hasError());
        QCOMPARE(read.index(), 2);
        QCOMPARE(read.startOffset(), qint64(5));
        QCOMPARE(read.endOffset(), qint64(5000000000LL));
        QCOMPARE(read.downloaded(), qint64(123456789));
        QCOMPARE(read.rangeLength(), qint64(5000000000LL - 5));
        // 12345678900 / 4999999995 is about 2.47, cut to 2.
        QCOMPARE(read.percentage(), int(123456789LL * 100 / (5000000000LL - 5)));
    }

    void xmlReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<qint64>("downloaded");
        QTest::addColumn<int>("percentage");
        // Downloaded comes before Start and End, so it cannot be judged against the range until
        // all children are read. The length is 200 - 100 = 100, so 50 bytes are 50 percent.
        QTest::newRow("other order, unknown children")
            << QByteArray("<Downloader><Downloaded>50</Downloaded><Extra><a>1</a></Extra><End>200</End>"
                          "<Index>1</Index><Start>100</Start></Downloader><After/>")
            << qint64(50) << 50;
        // The length is 10 - 10 = 0, and the percentage has to be 0 without dividing by it. The
        // count of 3 is kept.
        QTest::newRow("End not after Start")
            << QByteArray("<Downloader><Index>0</Index><Start>10</Start><End>10</End><Downloaded>3</Downloaded>"
                          "</Downloader><After/>")
            << qint64(3) << 0;
        // A saved file is outside input: extreme numbers make an invalid range, never an overflow.
        QTest::newRow("extreme offsets") << QByteArray(
            "<Downloader><Index>0</Index><Start>-9223372036854775808</Start>"
            "<End>9223372036854775807</End><Downloaded>9223372036854775807</Downloaded></Downloader><After/>")
                                         << qint64(0) << 0;
        // The count fits into 64 bits, but multiplied by 100 for the percentage it would not. It
        // is far above the length of 1000 and becomes 0.
        QTest::newRow("extreme count") << QByteArray(
            "<Downloader><Index>0</Index><Start>0</Start><End>1000</End>"
            "<Downloaded>9000000000000000000</Downloaded></Downloader><After/>")
                                       << qint64(0) << 0;
    }
    void xmlReadLeniently()
    {
        QFETCH(QByteArray, xml);
        QFETCH(qint64, downloaded);
        QFETCH(int, percentage);
        // XML allows one root element, so r wraps the range and the element after it. The first
        // read below enters r, the second the range.
        QXmlStreamReader reader(QByteArray("<r>") + xml + "</r>");
        QVERIFY(reader.readNextStartElement());
        QVERIFY(reader.readNextStartElement());
        Downloader range(packageUrl(), file, 0, 0, 0, 0);
        range.loadFromXml(reader);
        QCOMPARE(range.downloaded(), downloaded);
        QCOMPARE(range.percentage(), percentage);
        // Had loading stopped inside the element, this call would meet the closing tag of
        // Downloader and answer false.
        QVERIFY(reader.readNextStartElement()); // the reader stands after the element
        QCOMPARE(reader.name(), QLatin1String("After"));

        if (!range.isValid()) {
            // Opens the file so that the failure comes from the offsets; a closed file would fail
            // the start by itself, as in unusableFile().
            prepareFile(0);
            verifyFailsAtStart(range);
        }
    }
};

QTEST_GUILESS_MAIN(TestDownloader)
#include "tst_downloader.moc"
