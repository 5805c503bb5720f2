/*
 * Turns the XML of a link reply into a plain record and that record into the description a
 * download carries. fromReply walks the children of the root element once, and description then
 * drops the address and the size.
 */
#include "downloadlinkinfo.h"

#include "serverconfig.h"

#include <QXmlStreamReader>

DownloadLinkInfo DownloadLinkInfo::fromReply(const QByteArray &body)
{
    DownloadLinkInfo info;
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("root"))
        return info;
    while (xml.readNextStartElement()) {
        const QString name = xml.name().toString();
        // Unknown children are read too: this moves the reader past their end tag, so the loop
        // goes on with the next sibling.
        const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (xml.hasError())
            break;
        if (name == QLatin1String("downUrl")) {
            info.downUrl = text;
        } else if (name == QLatin1String("iconUrl")) {
            // The row shows what this names: only a web address is fetched.
            QString icon = text;
            icon.remove(QLatin1Char(' '));
            info.iconUrl = ServerConfig::isWebAddress(icon) ? icon : QString();
        } else if (name == QLatin1String("name")) {
            info.name = text;
        } else if (name == QLatin1String("category")) {
            info.category = text;
        } else if (name == QLatin1String("size")) {
            bool ok = false;
            // The whole text must be a number: "12.5" gives 12.5, while "12 MB" fails and gives 0.
            const float size = text.toFloat(&ok);
            info.size = ok ? size : 0;
        } else if (name == QLatin1String("version")) {
            info.version = text;
        } else if (name == QLatin1String("company")) {
            info.auther = text;
        } else if (name == QLatin1String("bundleID")) {
            info.indent = text;
        }
    }
    return info;
}

PackageDescription DownloadLinkInfo::description() const
{
    return PackageDescription{name, indent, iconUrl, category, version, auther};
}
