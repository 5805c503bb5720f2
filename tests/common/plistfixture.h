#pragma once

#include <QByteArray>
#include <QVariant>

// A property list of a QVariant tree (maps, lists, strings, integers, booleans, byte arrays),
// written by libplist: the binary form ("bplist00") or XML.
QByteArray makePlist(const QVariant &value, bool binary);

// The value tree of a property list in XML or binary form, read by libplist: dictionaries
// become maps, arrays lists, integers qulonglong; a null QVariant when the bytes do not parse.
QVariant readPlist(const QByteArray &bytes);
