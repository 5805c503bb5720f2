#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QJsonValue;

namespace simdev {

struct PlistFree
{
    void operator()(void *node) const { plist_free(static_cast<plist_t>(node)); }
};
// Owns one libplist node (and its children).
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> dictString(plist_t dict, const char *key);
std::string toXml(plist_t node);
std::string toBinary(plist_t node);
// XML or binary; empty pointer when the bytes are not a property list, or one that nests
// deeper than kMaxPlistDepth (why says which).
constexpr int kMaxPlistDepth = 512;
PlistPtr parsePlist(const std::string &bytes, std::string *why = nullptr);

// The "wrongTypes" fault for one lockdown value: a string becomes the number 7, a number the
// string "7"; anything else stays as it is (a copy).
PlistPtr wrongTypedValue(plist_t value);

// Scenario values: JSON numbers become integers (or reals when they have a fraction),
// {"$data": base64} data, {"$real": x} a real, {"$uint": "decimal"} a full 64-bit integer.
// Null gives an empty pointer.
PlistPtr fromJson(const QJsonValue &value);

} // namespace simdev
