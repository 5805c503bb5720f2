#pragma once

#include <plist/plist.h>

#include <optional>
#include <string>

namespace simdev {

// Conversions between the CoreFoundation objects the program passes or receives and
// libplist nodes, through the CoreFoundation library's public calls only.
std::optional<std::string> cfText(const void *cfString);
// A new CoreFoundation object (+1) holding the node's value; none for none.
const void *cfCopyOf(plist_t node);

} // namespace simdev
