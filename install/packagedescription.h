#pragma once

#include <QString>
#include <QtGlobal>

#include <initializer_list>

class QXmlStreamReader;
class QXmlStreamWriter;

// What the user is shown of one app package, wherever the package is: its download
// (DownloadTask) and its record on disk (IPAInstallInfo) each hold one, and a finished
// download hands its own to the record whole. Both saved lists store it as the same text
// elements, each list in its own order. Its fields keep their order: callers build it as
// {name, identifier, icon, category, version, author}.
struct PackageDescription
{
    QString name;
    QString identifier; // bundle identifier
    QString icon; // the store's icon address, or the icon file read from the package
    QString category;
    QString version;
    QString author; // the store's; not stored in the lists
    qint64 size = 0; // of the package file, in bytes

    // The stored elements, in the order of the table in packagedescription.cpp.
    enum class Element {
        Name,
        Identifier,
        Icon,
        Category,
        Version,
        Size
    };
    // Writes these elements in this order.
    void writeElements(QXmlStreamWriter &writer, std::initializer_list<Element> elements) const;
    // When the reader stands on one of the elements above: reads it into its field and returns
    // true. Otherwise false, and the reader has not moved.
    bool readElement(QXmlStreamReader &reader);
};
