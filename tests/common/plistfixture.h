#pragma once

#include <QByteArray>
#include <QVariant>

// A property list of a QVariant tree (maps, lists, strings, integers, booleans, byte arrays),
// written by libplist: the binary form ("bplist00") or XML.
QByteArray makePlist(const QVariant &value, bool binary);
