/*
 * Turns property-list bytes into an owned dictionary: the scan comes before libplist, and a tree
 * with another root is freed on return.
 */
#include "plistscan.h"
#include "serviceclient.h"

namespace md {

Plist parseDictionary(const char *data, size_t size)
{
    if (!plistscan::acceptable(data, size, kMaxReplyDepth))
        return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data, uint32_t(size), &root);
    Plist parsed(root);
    if (!parsed || plist_get_node_type(root) != PLIST_DICT)
        return nullptr;
    return parsed;
}

} // namespace md
