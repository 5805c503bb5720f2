/*
 * Walks property-list bytes without building a tree and without recursion. acceptable() looks at
 * the first eight bytes and sends a binary list to BinaryScan and anything else to scanXml(). The
 * XML pass needs only a depth counter, while the binary walk keeps its own stack and a state for
 * each object, because objects there are reached by reference and may be shared. The first refusal
 * ends a scan, and its text goes through refuse() to the caller.
 */
#include "plistscan.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace plistscan {
namespace {

// Returns false in each case, so that a check can refuse and give its reason in one statement; the
// reason is dropped when the caller passed no string.
bool refuse(std::string *why, const char *text)
{
    if (why)
        *why = text;
    return false;
}

// Gives the position of the needle's first character, or nullptr. memchr jumps to the next
// candidate, which may lie too near the end to hold the whole needle, hence the second length test
// before memcmp.
const char *find(const char *from, const char *end, const char *needle)
{
    const size_t n = std::strlen(needle);
    for (const char *p = from; p + n <= end; ++p) {
        p = static_cast<const char *>(std::memchr(p, needle[0], static_cast<size_t>(end - p)));
        if (!p || p + n > end)
            return nullptr;
        if (std::memcmp(p, needle, n) == 0)
            return p;
    }
    return nullptr;
}

bool startsWith(const char *p, const char *end, const char *prefix)
{
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, prefix, n) == 0;
}

// Element nesting of XML, in one pass: every element counts, containers or not, so the limit
// given is that of containers plus the plist element and a leaf.
bool scanXml(const char *data, size_t size, int maxDepth, std::string *why)
{
    if (std::memchr(data, 0, size))
        return refuse(why, "NUL byte in an XML property list");
    const char *p = data;
    const char *end = data + size;
    // With a maxDepth of 64 the limit is 66: the plist element, 64 containers and a leaf.
    const int limit = maxDepth + 2;
    int depth = 0;
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p || ++p >= end)
            break;
        // Each branch looks for the end of its own kind of markup, so that a '<' inside a comment
        // or CDATA section is not counted as an element.
        const char *close = nullptr;
        if (*p == '?') {
            close = find(p, end, "?>");
        } else if (startsWith(p, end, "!--")) {
            // The search starts after the opening dashes; otherwise "<!-->" would be closed by its
            // own.
            close = find(p + 3, end, "-->");
        } else if (startsWith(p, end, "![CDATA[")) {
            close = find(p, end, "]]>");
        } else if (*p == '!') {
            // A document type, perhaps with an internal subset in brackets.
            const char *gt = static_cast<const char *>(std::memchr(p, '>', static_cast<size_t>(end - p)));
            const char *bracket = static_cast<const char *>(std::memchr(p, '[', static_cast<size_t>(end - p)));
            // A bracket before the first '>' means an internal subset, whose declarations have '>'
            // of their own, so the end is sought as "]>" instead.
            if (bracket && gt && bracket < gt)
                close = find(bracket, end, "]>");
            else
                close = gt;
        } else if (*p == '/') {
            // Surplus closing tags stop at zero. A negative depth would let later elements nest
            // beyond the limit.
            if (depth > 0)
                --depth;
            close = static_cast<const char *>(std::memchr(p, '>', static_cast<size_t>(end - p)));
        } else {
            // Finds the tag's end while passing over quoted attribute values, in which a '>' is
            // plain text.
            char quote = 0;
            const char *q = p;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                break;
            // A self-closing element such as <dict/> has no closing tag to lower the depth again,
            // so it does not raise it.
            if (q[-1] != '/' && ++depth > limit)
                return refuse(why, "property list nested too deeply");
            close = q;
        }
        if (!close)
            break; // unterminated: the parser refuses it
        // Only the first character of a longer terminator is passed, which is enough: the rest of
        // it holds no '<'.
        p = close + 1;
    }
    return true;
}

// Takes at most 8 bytes, as more would push the first ones out of the result; the callers' size
// checks keep to that. The bytes 01 2C give 300.
uint64_t readBigEndian(const uint8_t *p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Walks the object graph depth first from the top object. An object goes from New to Open while
// its children are visited, then to Done, and is examined only once; later references to it reuse
// its stored node count. That keeps the work in proportion to the references in the file, even
// when sharing would expand them enormously.
class BinaryScan
{
public:
    BinaryScan(const uint8_t *data, size_t size, int maxDepth, std::string *why)
        : m_data(data)
        , m_size(size)
        , m_maxDepth(maxDepth)
        , m_why(why)
    {
    }

    bool run()
    {
        constexpr size_t Header = 8;
        constexpr size_t Trailer = 32;
        // At least 41 bytes: header, trailer and one more for an object.
        if (m_size < Header + Trailer + 1)
            return refuse(m_why, "damaged binary property list");
        // The trailer gives the width of an offset and of a reference, the number of objects, the
        // top object's index and the position of the offset table.
        const uint8_t *t = m_data + m_size - Trailer;
        m_offsetSize = t[6];
        m_refSize = t[7];
        m_count = readBigEndian(t + 8, 8);
        const uint64_t top = readBigEndian(t + 16, 8);
        const uint64_t table = readBigEndian(t + 24, 8);
        m_limit = m_size - Trailer;
        // The order matters: table is known to be within m_limit before it is subtracted, and the
        // size is known to be non-zero before it divides. Dividing also avoids a product that
        // could overflow: with m_limit 100, table 90 and 2-byte offsets, five objects fit and six
        // are refused.
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || m_count == 0
            || m_count > m_limit / 2 || top >= m_count || table < Header || table > m_limit
            || m_count > (m_limit - table) / m_offsetSize)
            return refuse(m_why, "damaged binary property list");
        m_table = m_data + table;
        // Without shared containers every node stands for one reference or the root, each at
        // least a byte: more nodes than bytes means shared containers multiplying.
        m_maxNodes = m_size + 1;

        // The count has just been bounded by the file's size, so a forged one cannot ask for huge
        // arrays here.
        m_state.assign(m_count, New);
        m_height.assign(m_count, 0);
        m_nodes.assign(m_count, 0);

        Object root;
        if (!examine(top, &root))
            return false;
        // A leaf or an empty container needs no walk.
        if (!root.children) {
            m_state[top] = Done;
            return true;
        }
        std::vector<Frame> stack;
        // A frame's node count starts at 1, for the container itself.
        stack.push_back(Frame{top, root.refs, root.children, 0, 0, 1});
        m_state[top] = Open;
        while (!stack.empty()) {
            // This reference is good only until the stack changes: a push may move the frames, so
            // the loop starts over right after it.
            Frame &f = stack.back();
            if (f.next < f.children) {
                const uint64_t child = readBigEndian(f.refs + f.next * m_refSize, m_refSize);
                // Advanced before the child is entered, so that the parent goes on with the next
                // reference once the child is done.
                ++f.next;
                if (child >= m_count)
                    return refuse(m_why, "damaged binary property list");
                // An Open object is on the stack now, so the child is one of its own ancestors,
                // and the walk would never end.
                if (m_state[child] == Open)
                    return refuse(m_why, "binary property list refers to itself");
                if (m_state[child] == New) {
                    Object o;
                    if (!examine(child, &o))
                        return false;
                    if (o.children) {
                        // The stack holds the containers open above this child: with a maxDepth of
                        // 64, a new one is refused when 64 are already open.
                        if (stack.size() >= static_cast<size_t>(m_maxDepth))
                            return refuse(m_why, "property list nested too deeply");
                        m_state[child] = Open;
                        stack.push_back(Frame{child, o.refs, o.children, 0, 0, 1});
                        continue;
                    }
                    m_state[child] = Done;
                    m_height[child] = 0;
                    m_nodes[child] = 1;
                }
                if (!merge(f, child))
                    return false;
                continue;
            }
            // Copied out, as f is gone after the pop but the index is still needed for the parent.
            const uint64_t done = f.object;
            m_height[done] = f.height + 1;
            m_nodes[done] = static_cast<uint32_t>(f.nodes);
            m_state[done] = Done;
            stack.pop_back();
            if (!stack.empty() && !merge(stack.back(), done))
                return false;
        }
        return true;
    }

private:
    enum State : uint8_t {
        New,
        Open,
        Done
    };
    struct Object
    {
        const uint8_t *refs = nullptr;
        uint64_t children = 0;
    };
    struct Frame
    {
        uint64_t object;
        const uint8_t *refs;
        uint64_t children;
        uint64_t next;
        uint32_t height;
        uint64_t nodes;
    };

    bool merge(Frame &f, uint64_t child)
    {
        if (m_height[child] > f.height)
            f.height = m_height[child];
        f.nodes += m_nodes[child];
        // Tested after each addition, so the sum cannot grow far enough to wrap. An array of ten
        // references to one string counts 11 nodes, and an array of ten references to that array
        // 111, which a file of under 110 bytes may not reach.
        if (f.nodes > m_maxNodes)
            return refuse(m_why, "binary property list expands too far");
        return true;
    }

    // The object's children (containers) and its NUL check (strings); false when damaged.
    bool examine(uint64_t index, Object *out)
    {
        // The index must be below m_count; run() checks that for the top object and for each
        // reference.
        const uint64_t offset = readBigEndian(m_table + index * m_offsetSize, m_offsetSize);
        if (offset < 8 || offset >= m_limit)
            return refuse(m_why, "damaged binary property list");
        const uint8_t *p = m_data + offset;
        const uint8_t *end = m_data + m_limit;
        // The high four bits give the object's kind, the low four its count or size. 0x53 is a
        // string of 3 characters.
        const uint8_t marker = *p >> 4;
        uint64_t count = *p & 0x0f;
        ++p;
        const bool counted =
            marker == 0x4 || marker == 0x5 || marker == 0x6 || marker == 0xA || marker == 0xC || marker == 0xD;
        // A low half of 15 means that the real count follows as an integer object: 5F 10 14 is a
        // string of 20 characters. The integer may take 1, 2, 4 or 8 bytes, as much as
        // readBigEndian() holds.
        if (counted && count == 0x0f) {
            if (p >= end || (*p >> 4) != 0x1 || (*p & 0x0f) > 3)
                return refuse(m_why, "damaged binary property list");
            const size_t n = size_t(1) << (*p & 0x0f);
            ++p;
            if (static_cast<size_t>(end - p) < n)
                return refuse(m_why, "damaged binary property list");
            count = readBigEndian(p, n);
            p += n;
        }
        const uint64_t room = static_cast<uint64_t>(end - p);
        switch (marker) {
        case 0x5:
            if (count > room)
                return refuse(m_why, "damaged binary property list");
            if (std::memchr(p, 0, count))
                return refuse(m_why, "NUL character in a property-list string");
            return true;
        case 0x6:
            // Counted in units of two bytes; halving the room avoids doubling a count that could
            // overflow.
            if (count > room / 2)
                return refuse(m_why, "damaged binary property list");
            for (uint64_t i = 0; i < count; ++i) {
                // Both bytes must be zero, since a single zero byte is normal in UTF-16: 'A' is 00
                // 41.
                if (p[2 * i] == 0 && p[2 * i + 1] == 0)
                    return refuse(m_why, "NUL character in a property-list string");
            }
            return true;
        case 0xA:
        case 0xC:
        case 0xD: {
            // A dictionary stores its key references and then as many value references, so both
            // are walked as children.
            const uint64_t refs = marker == 0xD ? count * 2 : count;
            // The plain count is tested too, because the doubled one may wrap: 2^63 entries would
            // become 0 references and pass.
            if (count > room / m_refSize || refs > room / m_refSize)
                return refuse(m_why, "damaged binary property list");
            out->refs = p;
            out->children = refs;
            return true;
        }
        default:
            return true;
        }
    }

    const uint8_t *m_data;
    size_t m_size;
    int m_maxDepth;
    std::string *m_why;
    size_t m_offsetSize = 0;
    size_t m_refSize = 0;
    uint64_t m_count = 0;
    uint64_t m_limit = 0;
    uint64_t m_maxNodes = 0;
    const uint8_t *m_table = nullptr;
    // These three arrays are indexed by object number; the stored figures are meaningful only once
    // the object's state is Done.
    std::vector<State> m_state;
    std::vector<uint32_t> m_height;
    std::vector<uint32_t> m_nodes;
};

} // namespace

size_t byteOrderMarkLength(const char *data, size_t size)
{
    return size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

bool acceptable(const char *data, size_t size, int maxDepth, std::string *why)
{
    if (!data || size == 0)
        return refuse(why, "empty property list");
    if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0)
        return BinaryScan(reinterpret_cast<const uint8_t *>(data), size, maxDepth, why).run();
    return scanXml(data, size, maxDepth, why);
}

} // namespace plistscan
