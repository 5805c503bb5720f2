#pragma once

#include <QString>

class QXmlStreamReader;
class QXmlStreamWriter;

// Text in the program's saved XML files. XML cannot carry every character a path or a name may
// hold: control characters are refused by the writer, and a carriage return reads back as a line
// feed. Such a text is written with those characters (and "%") escaped as "%" and four hex digits
// of the UTF-16 unit, its element marked escaped="1", so that it reads back exactly as it was.
// Any other text is written as it stands, as earlier versions wrote it, and reads back unchanged.
class SavedText
{
public:
    // Writes <element>text</element>.
    static void write(QXmlStreamWriter &writer, const QString &element, const QString &text);
    // The text of the element whose start tag the reader stands on; the reader moves to its end
    // tag. Child elements are skipped. An escape that does not decode leaves the text as written.
    static QString read(QXmlStreamReader &reader);
    // True when XML carries the text unchanged.
    static bool isPlain(const QString &text);
    static QString escaped(const QString &text);
    // False when the text holds a malformed escape (*text is then left as it was).
    static bool unescape(QString *text);

private:
    SavedText() = delete;
};
