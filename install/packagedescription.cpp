/*
 * Saves and loads a package's fields as XML text elements through one table that pairs each tag
 * with its member, so writing and reading use the same tags.
 */
#include "packagedescription.h"

#include "savedtext.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
struct Stored
{
    QLatin1String tag;
    QString PackageDescription::*text; // null for the size
};

// In the order of PackageDescription::Element.
constexpr Stored kStored[] = {
    {QLatin1String("Name"), &PackageDescription::name},
    {QLatin1String("Identifier"), &PackageDescription::identifier},
    {QLatin1String("Icon"), &PackageDescription::icon},
    {QLatin1String("Category"), &PackageDescription::category},
    {QLatin1String("Version"), &PackageDescription::version},
    {QLatin1String("Size"), nullptr},
};
} // namespace

void PackageDescription::writeElements(QXmlStreamWriter &writer, std::initializer_list<Element> elements) const
{
    for (const Element element : elements) {
        // The enumerator's value is the row index: Version is 4 and takes the fifth row.
        // Reordering the enum or the table alone would store values under the wrong tags.
        const Stored &stored = kStored[int(element)];
        SavedText::write(writer, stored.tag, stored.text ? this->*stored.text : QString::number(size));
    }
}

bool PackageDescription::readElement(QXmlStreamReader &reader)
{
    for (const Stored &stored : kStored) {
        if (reader.name() != stored.tag)
            continue;
        const QString text = SavedText::read(reader);
        // Text that is not a number converts to 0, so an unreadable size ends up like a negative
        // one.
        if (stored.text)
            this->*stored.text = text;
        else
            size = qMax<qint64>(0, text.toLongLong()); // a hand-edited list's negative size means nothing
        return true;
    }
    return false;
}
