// Text in the saved files reads back exactly as it was written, whatever it holds; text XML
// carries unchanged is written as earlier versions wrote it, and their files read unchanged.
#include "savedtext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {
// Wraps the text in a Row element because that is how read() expects to find it. A writer error
// gives empty bytes, which the caller can tell from output since a good result holds at least the
// Row tags.
QByteArray written(const QString &text)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartElement(QStringLiteral("Row"));
    SavedText::write(writer, QStringLiteral("FilePath"), text);
    writer.writeEndElement();
    return writer.hasError() ? QByteArray() : bytes;
}

// The first step enters Row and the second its child, so SavedText::read starts on the child's
// start tag and must leave the reader at its end tag. The last step then meets the end of Row, and
// an error up to there clears ok.
QString read(const QByteArray &bytes, bool *ok)
{
    QXmlStreamReader reader(bytes);
    reader.readNextStartElement();
    reader.readNextStartElement();
    const QString text = SavedText::read(reader);
    reader.readNextStartElement(); // to the end of Row
    *ok = !reader.hasError();
    return text;
}
} // namespace

class TestSavedText : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        // A plain text must come out as the stream writer alone would write it; the others must
        // carry the mark.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::newRow("path") << QStringLiteral("/home/u/下载 ipa/a&b<c>.ipa") << true;
        QTest::newRow("tab, line feed, spaces") << QStringLiteral("  a\tb\nc  ") << true;
        QTest::newRow("percent") << QStringLiteral("100%25 %ZZ %") << true;
        QTest::newRow("pair of surrogates") << QString::fromUtf8("app \xF0\x9F\x98\x80") << true;
        QTest::newRow("control character") << QStringLiteral("dl\x01x") << false;
        // arg() puts a NUL in place of %1, giving a, NUL, b and the escape character.
        QTest::newRow("NUL and escape") << QString(QStringLiteral("a%1b\x1b").arg(QChar(0))) << false;
        QTest::newRow("carriage return") << QStringLiteral("a\rb") << false;
        // The literal %0001 sits in a text that needs escaping, so its percent sign has to be
        // escaped as well; otherwise it would read back as character 1.
        QTest::newRow("carriage return, line feed") << QStringLiteral("a\r\nb%0001") << false;
        QTest::newRow("not a character") << QString(QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF)) << false;
        // The b keeps the two halves apart, so they do not form a valid pair.
        QTest::newRow("lone surrogates") << QString(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")
                                                    + QChar(0xDC00))
                                         << false;
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(SavedText::isPlain(text), plain);
        const QByteArray bytes = written(text);
        QVERIFY(!bytes.isEmpty());
        if (plain) {
            // As the stream writer writes it: what earlier versions wrote.
            QByteArray direct;
            QXmlStreamWriter writer(&direct);
            writer.writeStartElement(QStringLiteral("Row"));
            writer.writeTextElement(QStringLiteral("FilePath"), text);
            writer.writeEndElement();
            QCOMPARE(bytes, direct);
        } else {
            // Only the mark is checked here; the comparison below shows that the escapes decode to
            // the same text.
            QVERIFY(bytes.contains("escaped=\"1\""));
        }
        bool ok = false;
        QCOMPARE(read(bytes, &ok), text);
        QVERIFY(ok);
    }

    // What earlier versions wrote (no mark) reads as written, escapes and all; a marked text
    // whose escape does not decode reads as written too.
    void readsAsWritten_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("text");
        QTest::newRow("unmarked") << QByteArray("<Row><FilePath>/a/%0001b</FilePath></Row>")
                                  << QStringLiteral("/a/%0001b");
        // Only the value 1 turns decoding on; with 2 the text stays %0001.
        QTest::newRow("other mark") << QByteArray("<Row><FilePath escaped=\"2\">%0001</FilePath></Row>")
                                    << QStringLiteral("%0001");
        // Two digits are left where an escape needs four, so the text is kept whole.
        QTest::newRow("cut escape") << QByteArray("<Row><FilePath escaped=\"1\">a%00</FilePath></Row>")
                                    << QStringLiteral("a%00");
        QTest::newRow("not hex") << QByteArray("<Row><FilePath escaped=\"1\">a%00G1</FilePath></Row>")
                                 << QStringLiteral("a%00G1");
        // A number parser that accepts a sign would take +001 for 1; each of the four places must
        // be a hex digit.
        QTest::newRow("signed") << QByteArray("<Row><FilePath escaped=\"1\">a%+001</FilePath></Row>")
                                << QStringLiteral("a%+001");
    }
    void readsAsWritten()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, text);
        bool ok = false;
        QCOMPARE(read(xml, &ok), text);
        QVERIFY(ok);
    }
};

QTEST_GUILESS_MAIN(TestSavedText)
#include "tst_savedtext.moc"
