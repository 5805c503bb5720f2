#pragma once

#include <QByteArray>
#include <QVariant>

// A property list of a QVariant tree (maps, lists, strings, integers, booleans, byte arrays),
// written by libplist: the binary form ("bplist00") or XML.
QByteArray makePlist(const QVariant &value, bool binary);

// The value tree of a property list in XML or binary form, read by libplist: dictionaries
// become maps, arrays lists, integers qulonglong; a null QVariant when the bytes do not parse.
QVariant readPlist(const QByteArray &bytes);

// Hostile property lists for the readers of untrusted bytes.
// A binary list written object by object: each entry is one object's encoded bytes, whose
// references are 4-byte object numbers (binaryRef); object 0 is the root.
QByteArray rawBinaryPlist(const QList<QByteArray> &objects);
QByteArray binaryRef(quint32 index);
// Arrays nested `levels` deep around a true, as XML or binary, written without recursion.
QByteArray nestedArrays(int levels, bool binary);
// An app's Info.plist {CFBundleIdentifier: identifier, Nested: arrays nested `levels` deep}.
QByteArray infoWithNestedArrays(const QByteArray &identifier, int levels, bool binary);
// A dictionary {key: value} whose key and value strings may hold any bytes (a NUL included).
QByteArray dictionaryWithRawStrings(const QByteArray &key, const QByteArray &value, bool binary);
