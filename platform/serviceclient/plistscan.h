#pragma once

#include <cstddef>
#include <string>

// A bounded, iterative look at untrusted property-list bytes before libplist sees them.
// libplist builds and frees its trees recursively and asserts on strings with a NUL inside, so
// a list is refused here when:
// - more than maxDepth containers nest inside each other;
// - a string or key holds a NUL character (an XML list may hold no NUL byte at all);
// - a binary list's shared objects would expand into more nodes than its bytes could hold
//   without sharing, or its objects refer to themselves;
// - a binary list's offsets, counts or references point outside it.
// It does not validate anything else: what passes may still fail to parse.
namespace plistscan {

// True when the bytes may be handed to libplist; otherwise false with a short reason.
bool acceptable(const char *data, size_t size, int maxDepth, std::string *why = nullptr);

// The length of a UTF-8 byte-order mark at the start of the bytes (3), or 0.
size_t byteOrderMarkLength(const char *data, size_t size);

} // namespace plistscan
