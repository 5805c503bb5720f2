/*
 * Converts between libplist trees, their XML and binary forms, and JSON values. Functions that
 * build a tree return it in a PlistPtr, which owns it; those that take a plist_t only read it.
 * Input bytes pass the size and depth checks in parsePlist before libplist sees them.
 */
#include "plistnode.h"

#include "plistscan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdlib>

namespace simdev {

// Tells an absent or differently typed entry, which gives nullopt, from an empty string, which is
// a value.
std::optional<std::string> dictString(plist_t dict, const char *key)
{
    if (!dict || plist_get_node_type(dict) != PLIST_DICT)
        return std::nullopt;
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING)
        return std::nullopt;
    char *text = nullptr;
    plist_get_string_val(item, &text);
    std::string result = text ? text : "";
    // libplist hands out an allocated copy of the text, which the caller must free.
    free(text);
    return result;
}

std::string toXml(plist_t node)
{
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &out, &length);
    std::string result(out ? out : "", out ? length : 0);
    plist_to_xml_free(out);
    return result;
}

std::string toBinary(plist_t node)
{
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    // Built with the length, because binary output contains zero bytes that would end a plain C
    // string early.
    std::string result(out ? out : "", out ? length : 0);
    plist_to_bin_free(out);
    return result;
}

PlistPtr parsePlist(const std::string &bytes, std::string *why)
{
    // libplist takes a 32-bit length, so a larger input would be cut by the cast below.
    if (bytes.empty() || bytes.size() > UINT32_MAX) {
        if (why)
            *why = bytes.empty() ? "empty property list" : "property list too large";
        return {};
    }
    // libplist parses, copies and frees its trees recursively: a list from a package or a
    // peer that nests too deeply would overflow the stack of the session's thread.
    if (!plistscan::acceptable(bytes.data(), bytes.size(), kMaxPlistDepth, why))
        return {};
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    if (!node && why)
        *why = "not a property list";
    return PlistPtr(node);
}

// Swaps strings and numbers for the fault that sends wrong types: "abc" becomes the integer 7, and
// 12 becomes the string "7". Other types come back as a plain copy.
PlistPtr wrongTypedValue(plist_t value)
{
    switch (plist_get_node_type(value)) {
    case PLIST_STRING:
        return PlistPtr(plist_new_uint(7));
    case PLIST_UINT:
    case PLIST_REAL:
        return PlistPtr(plist_new_string("7"));
    default:
        return PlistPtr(plist_copy(value));
    }
}

PlistPtr fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return PlistPtr(plist_new_bool(value.toBool()));
    case QJsonValue::Double: {
        const double v = value.toDouble();
        // Whole numbers become integers, so 3.0 is stored as 3. The bound lies just below 2^63,
        // about 9.223e18, which keeps the cast to int64_t defined. A negative number wraps: -1 is
        // stored as 18446744073709551615.
        if (std::floor(v) == v && std::fabs(v) < 9.2e18)
            return PlistPtr(plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(v))));
        return PlistPtr(plist_new_real(v));
    }
    case QJsonValue::String:
        return PlistPtr(plist_new_string(value.toString().toUtf8().constData()));
    case QJsonValue::Array: {
        PlistPtr array(plist_new_array());
        for (const QJsonValue &item : value.toArray()) {
            // A JSON null yields no node and is left out, so [1, null, 2] becomes an array of two.
            if (PlistPtr node = fromJson(item))
                plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // An object whose only key is one of these markers stands for a type JSON lacks; with a
        // second key it stays an ordinary dictionary. "$real" keeps 3.0 a real, and "$uint" takes
        // its digits as text, since a double is not exact for all integers above 2^53.
        if (object.size() == 1) {
            if (object.contains("$data")) {
                const QByteArray bytes = QByteArray::fromBase64(object.value("$data").toString().toLatin1());
                return PlistPtr(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
            }
            if (object.contains("$real"))
                return PlistPtr(plist_new_real(object.value("$real").toDouble()));
            if (object.contains("$uint"))
                return PlistPtr(plist_new_uint(
                    std::strtoull(object.value("$uint").toString().toLatin1().constData(), nullptr, 10)));
        }
        PlistPtr dict(plist_new_dict());
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (PlistPtr node = fromJson(it.value()))
                plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node.release());
        }
        return dict;
    }
    // Null and undefined give an empty pointer, which the array and dictionary cases above skip.
    default:
        return {};
    }
}

} // namespace simdev
