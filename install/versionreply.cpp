/*
 * Turns the XML reply into a list in one forward pass: the two outer elements must match by name,
 * then a depth-counted walk collects the AppItem elements, even those nested inside other
 * elements.
 */
#include "versionreply.h"

#include <QXmlStreamReader>

QList<LatestVersion> parseVersionReply(const QByteArray &data)
{
    QList<LatestVersion> apps;
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("Result"))
        return apps;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("AppItems"))
        return apps;
    int depth = 1; // inside AppItems
    while (depth > 0 && !xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() != QLatin1String("AppItem")) {
            ++depth; // passed over: its children are met next
            continue;
        }
        LatestVersion app;
        // This loop also consumes the item's end tag, so depth is left alone for an AppItem;
        // counting it would keep the walk going past the end of AppItems.
        while (xml.readNextStartElement()) {
            if (xml.name() == QLatin1String("BundleID"))
                app.bundleId = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (xml.name() == QLatin1String("Version"))
                app.version = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (xml.name() == QLatin1String("ID"))
                app.id = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else
                xml.skipCurrentElement();
        }
        // The loop above ends the same way at the item's end tag and on a parse error; this check
        // keeps a half-read item out of the list.
        if (xml.hasError())
            break;
        if (!app.bundleId.isEmpty())
            apps.append(app);
    }
    return apps;
}
