/*
 * Makes property lists in two ways. makePlist and readPlist convert between QVariant trees and
 * libplist nodes and leave the format to the library. The other functions write XML or binary
 * bytes themselves, so that they can produce depths and strings without going through the
 * library's writer. The binary ones build a list of encoded objects that refer to each other by
 * index, and rawBinaryPlist adds header, offset table and trailer.
 */
#include "plistfixture.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace {

// Builds the tree recursively. A container takes over the nodes added to it, so the caller frees
// just the root.
plist_t toNode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        // A named copy, because the iterators of the loop need one map that outlives them.
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), toNode(it.value()));
        return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList())
            plist_array_append_item(array, toNode(item));
        return array;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    // Other types, an invalid QVariant included, are stored as whatever toString() gives, possibly
    // an empty string.
    default:
        return plist_new_string(value.toString().toUtf8().constData());
    }
}

QVariant toVariant(plist_t node)
{
    // A null node is treated as PLIST_NONE and ends in the default case.
    switch (node ? plist_get_node_type(node) : PLIST_NONE) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char *key = nullptr;
        plist_t item = nullptr;
        // A null key marks the end. The key is a copy to be freed on each turn, while the item
        // still belongs to the dictionary and must not be freed.
        for (plist_dict_next_item(node, it, &key, &item); key; plist_dict_next_item(node, it, &key, &item)) {
            map.insert(QString::fromUtf8(key), toVariant(item));
            std::free(key);
            key = nullptr;
        }
        std::free(it);
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list << toVariant(plist_array_get_item(node, i));
        return list;
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString value = QString::fromUtf8(text);
        std::free(text);
        return value;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Integers come back as qulonglong whatever type went in, so an Int 5 given to makePlist
        // is read as an unsigned 5.
        return qulonglong(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray value(bytes, qsizetype(length));
        std::free(bytes);
        return value;
    }
    default:
        // Node types without a case above, such as dates, come back as an invalid QVariant.
        return QVariant();
    }
}

} // namespace

QVariant readPlist(const QByteArray &bytes)
{
    plist_t node = nullptr;
    // The library detects the format itself. If parsing fails, node stays null and the result is
    // an invalid QVariant.
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    std::unique_ptr<void, void (*)(plist_t)> root(node, plist_free);
    return node ? toVariant(node) : QVariant();
}

QByteArray makePlist(const QVariant &value, bool binary)
{
    std::unique_ptr<void, void (*)(plist_t)> root(toNode(value), plist_free);
    char *out = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    // Copied, since the buffer belongs to the library's allocation and is freed next.
    const QByteArray bytes(out, qsizetype(length));
    std::free(out);
    return bytes;
}

namespace {

QByteArray bigEndian(quint64 value, int bytes)
{
    QByteArray out(bytes, '\0');
    // Filled from the last byte backwards: 0x0102 in 4 bytes becomes 00 00 01 02.
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// A marker with its count: in the low nibble when it fits, else as a following integer.
QByteArray counted(quint8 marker, quint64 count)
{
    // 15 does not fit because that nibble announces a following integer. An array of 1 is the byte
    // A1; a string of 18 bytes is 5F, then 13 for an 8-byte integer, then 18 in eight bytes.
    if (count < 15)
        return QByteArray(1, char((marker << 4) | count));
    return QByteArray(1, char((marker << 4) | 0x0f)) + char(0x13) + bigEndian(count, 8);
}

} // namespace

QByteArray binaryRef(quint32 index)
{
    // The width has to equal the reference size that rawBinaryPlist writes into the trailer.
    return bigEndian(index, 4);
}

QByteArray rawBinaryPlist(const QList<QByteArray> &objects)
{
    QByteArray out = "bplist00";
    QByteArray table;
    for (const QByteArray &object : objects) {
        // Taken before the object is appended, so it is the object's start; the first one lies at
        // 8, right behind the header.
        table += bigEndian(quint64(out.size()), 8);
        out += object;
    }
    const quint64 tableOffset = quint64(out.size());
    out += table;
    // The trailer is 32 bytes: 6 unused, two sizes, then object count, root index and table offset
    // of 8 bytes each.
    out += QByteArray(6, '\0');
    out += char(8); // offset size
    out += char(4); // reference size
    out += bigEndian(quint64(objects.size()), 8);
    // The root is object 0, so callers must put the outermost object first in the list.
    out += bigEndian(0, 8);
    out += bigEndian(tableOffset, 8);
    return out;
}

namespace {

const QByteArray kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

// Arrays nested `levels` deep around a true, as XML elements.
QByteArray xmlNesting(int levels)
{
    QByteArray out;
    // 15 is the length of one opening and one closing array tag.
    out.reserve(levels * 15 + 8);
    for (int i = 0; i < levels; ++i)
        out += "<array>";
    out += "<true/>";
    for (int i = 0; i < levels; ++i)
        out += "</array>";
    return out;
}

// The same as binary objects appended to a list: each array refers to the object after it.
void appendBinaryNesting(QList<QByteArray> *objects, int levels)
{
    objects->reserve(objects->size() + levels + 1);
    // The new object's own index is the present size, so size + 1 names the next one. From an
    // empty list, two levels give object 0 referring to 1, 1 referring to 2, and the true as
    // object 2.
    for (int i = 0; i < levels; ++i)
        objects->append(counted(0xA, 1) + binaryRef(quint32(objects->size() + 1)));
    objects->append(QByteArray(1, char(0x09))); // true
}

} // namespace

QByteArray nestedArrays(int levels, bool binary)
{
    // Both forms are built by loops, so the depth costs no stack here; toNode would recurse once
    // per level. Zero levels give a bare true.
    if (!binary)
        return kXmlHead + xmlNesting(levels) + "</plist>\n";
    QList<QByteArray> objects;
    appendBinaryNesting(&objects, levels);
    return rawBinaryPlist(objects);
}

QByteArray infoWithNestedArrays(const QByteArray &identifier, int levels, bool binary)
{
    if (!binary) {
        return kXmlHead + "<dict><key>CFBundleIdentifier</key><string>" + identifier + "</string><key>Nested</key>"
            + xmlNesting(levels) + "</dict></plist>\n";
    }
    const QByteArray key1 = "CFBundleIdentifier";
    const QByteArray key2 = "Nested";
    // The dictionary lists its key references first (1, 2), then the values (3, 4). Object 4 does
    // not exist yet: it is the first one appendBinaryNesting adds, so nothing may be put in
    // between.
    QList<QByteArray> objects{counted(0xD, 2) + binaryRef(1) + binaryRef(2) + binaryRef(3) + binaryRef(4),
                              counted(0x5, quint64(key1.size())) + key1, counted(0x5, quint64(key2.size())) + key2,
                              counted(0x5, quint64(identifier.size())) + identifier};
    appendBinaryNesting(&objects, levels);
    return rawBinaryPlist(objects);
}

QByteArray dictionaryWithRawStrings(const QByteArray &key, const QByteArray &value, bool binary)
{
    if (!binary) {
        // Key and value go in unescaped, so markup or bytes that are not valid UTF-8 reach the
        // parser as they are.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key + "</key><string>"
            + value + "</string></dict></plist>\n";
    }
    // The counts are byte counts, taken from the strings as given.
    return rawBinaryPlist({counted(0xD, 1) + binaryRef(1) + binaryRef(2), counted(0x5, quint64(key.size())) + key,
                           counted(0x5, quint64(value.size())) + value});
}
