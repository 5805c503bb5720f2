/*
 * Writes text into XML and reads it back, escaping it only when XML would refuse or alter a
 * character. write() asks isPlain() and either writes the text as it stands or marks the element
 * and writes what escaped() returns; read() looks for that mark and has unescape() undo it.
 * isPlain() and escaped() share one test for single units and look after surrogate pairs
 * themselves, so the two must stay in step.
 */
#include "savedtext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
const QLatin1String kEscapedAttribute("escaped");
constexpr QChar kEscape = QLatin1Char('%');

bool isCarried(char16_t c)
{
    // XML 1.0's characters, less the carriage return its readers turn into a line feed.
    return c == u'\t' || c == u'\n' || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}
}

// A text with "%" still counts as plain: its element gets no mark, so read() does not decode it.
bool SavedText::isPlain(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!isCarried(c.unicode()))
            return false;
        if (c.isHighSurrogate()) {
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

QString SavedText::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate();
        if (pair) {
            // A whole pair is one valid character and passes as it is; a lone half is escaped
            // below.
            out += c;
            out += text.at(++i);
        } else if (c == kEscape || !isCarried(c.unicode()) || c.isSurrogate()) {
            // Four digits hold any UTF-16 unit: "%" becomes "%0025" and a carriage return "%000D".
            out += kEscape + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        } else {
            out += c;
        }
    }
    return out;
}

bool SavedText::unescape(QString *text)
{
    QString out;
    out.reserve(text->size());
    const qsizetype n = text->size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text->at(i);
        if (c != kEscape) {
            out += c;
            continue;
        }
        // Four digits must follow: in "%000D" n is 5 and i + 4 is 4, just inside.
        if (i + 4 >= n)
            return false;
        char16_t unit = 0;
        for (qsizetype k = i + 1; k <= i + 4; ++k) {
            const int digit = QStringLiteral("0123456789ABCDEF").indexOf(text->at(k), 0, Qt::CaseInsensitive);
            if (digit < 0)
                return false;
            unit = char16_t(unit * 16 + digit);
        }
        out += QChar(unit);
        i += 4;
    }
    *text = out;
    return true;
}

void SavedText::write(QXmlStreamWriter &writer, const QString &element, const QString &text)
{
    if (isPlain(text)) {
        writer.writeTextElement(element, text);
        return;
    }
    writer.writeStartElement(element);
    writer.writeAttribute(kEscapedAttribute, QStringLiteral("1"));
    writer.writeCharacters(escaped(text));
    writer.writeEndElement();
}

QString SavedText::read(QXmlStreamReader &reader)
{
    // The attributes must be taken before readElementText() moves the reader off the start tag.
    const bool isEscaped = reader.attributes().value(kEscapedAttribute) == QLatin1String("1");
    QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
    if (isEscaped)
        unescape(&text);
    return text;
}
