#include "packagedescription.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
using Element = PackageDescription::Element;

struct Stored
{
    Element element;
    QLatin1String tag;
    QString PackageDescription::*text; // null for the size
};

constexpr Stored kStored[] = {
    {Element::Name, QLatin1String("Name"), &PackageDescription::name},
    {Element::Identifier, QLatin1String("Identifier"), &PackageDescription::identifier},
    {Element::Icon, QLatin1String("Icon"), &PackageDescription::icon},
    {Element::Category, QLatin1String("Category"), &PackageDescription::category},
    {Element::Version, QLatin1String("Version"), &PackageDescription::version},
    {Element::Size, QLatin1String("Size"), nullptr},
};

const Stored &storedOf(Element element)
{
    for (const Stored &stored : kStored) {
        if (stored.element == element)
            return stored;
    }
    Q_UNREACHABLE();
}
} // namespace

void PackageDescription::writeElements(QXmlStreamWriter &writer, std::initializer_list<Element> elements) const
{
    for (const Element element : elements) {
        const Stored &stored = storedOf(element);
        writer.writeTextElement(stored.tag, stored.text ? this->*stored.text : QString::number(size));
    }
}

bool PackageDescription::readElement(QXmlStreamReader &reader)
{
    for (const Stored &stored : kStored) {
        if (reader.name() != stored.tag)
            continue;
        const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
        if (stored.text)
            this->*stored.text = text;
        else
            size = qMax<qint64>(0, text.toLongLong()); // a hand-edited list's negative size means nothing
        return true;
    }
    return false;
}
