// Property lists (XML and binary, through libplist), file URLs and file read streams.
#include "cfobject.h"
#include "plistscan.h"

#include <plist/plist.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace cf;

namespace {

// Deeper nesting than this is refused, so neither the conversion nor the release of a
// hostile list can exhaust the stack.
constexpr int MaxDepth = 512;
// libplist takes a 32-bit length; nothing the program reads comes near this.
constexpr size_t MaxPlistBytes = 256u * 1024 * 1024;

// Frees a whole node tree, so it must own only a root. A node handed to a parent belongs to that
// parent.
struct PlistFree
{
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Gives back one reference when the pointer goes out of scope, so an early return in fromPlist
// frees a half-built container with everything in it.
struct ObjectRelease
{
    void operator()(const Object *o) const { release(o); }
};
using ObjectPtr = std::unique_ptr<const Object, ObjectRelease>;

// Builds a new libplist tree that the caller must free. One value that cannot be converted makes
// the whole conversion fail with null, so no list is written with parts left out.
plist_t toPlist(const Object *o, int depth)
{
    if (!o || depth > MaxDepth)
        return nullptr;
    switch (o->type) {
    case StringType:
        return plist_new_string(static_cast<const String *>(o)->utf8.c_str());
    case NumberType: {
        auto *n = static_cast<const Number *>(o);
        return n->isReal ? plist_new_real(n->real) : plist_new_uint(static_cast<uint64_t>(n->integer));
    }
    case BooleanType:
        return plist_new_bool(static_cast<const Bool *>(o)->value);
    case DataType: {
        const auto &b = static_cast<const Data *>(o)->bytes;
        return plist_new_data(reinterpret_cast<const char *>(b.data()), b.size());
    }
    case DateType: {
        const double t = static_cast<const Date *>(o)->time;
        // floor keeps the fraction positive for times before zero: -0.25 becomes -1 second and
        // 750000 microseconds.
        double whole = std::floor(t);
        // Written as a negated comparison so that NaN, for which every ordering test is false, is
        // caught too. Both limits keep the later cast to int32_t in range.
        if (!(whole >= std::numeric_limits<int32_t>::min()))
            whole = std::numeric_limits<int32_t>::min();
        if (whole > std::numeric_limits<int32_t>::max())
            whole = std::numeric_limits<int32_t>::max();
        auto usec = static_cast<int32_t>(std::lround((t - whole) * 1e6));
        if (usec < 0 || usec > 999999)
            usec = 0;
        return plist_new_date(static_cast<int32_t>(whole), usec);
    }
    case ArrayType: {
        PlistPtr array(plist_new_array());
        for (const Object *item : static_cast<const Array *>(o)->items) {
            // The node is unowned until it is appended, when the array takes it over. On failure
            // there is no node to free, and PlistPtr frees the items added so far.
            plist_t node = toPlist(item, depth + 1);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case DictionaryType: {
        PlistPtr dict(plist_new_dict());
        for (const auto &[key, value] : static_cast<const Dictionary *>(o)->items) {
            plist_t node = toPlist(value, depth + 1);
            if (!node)
                return nullptr;
            // libplist copies the key text and takes over the node, so the dictionary object can
            // be released independently of the tree.
            plist_dict_set_item(dict.get(), key->utf8.c_str(), node);
        }
        return dict.release();
    }
    default:
        return nullptr; // URLs and streams are not property-list values
    }
}

// Copies a libplist node into new objects, and the caller owns one reference to the result.
// Nothing in it points back into the tree, so the tree can be freed afterwards. Null means an
// unsupported node or too much nesting at some level, and fails the whole list.
const Object *fromPlist(plist_t node, bool mutableContainers, int depth)
{
    if (!node || depth > MaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
        // The pointer form: the copying getter asserts on a NUL inside (refused before parsing).
        uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        // The text belongs to the node, so it is copied and not freed. The explicit length spares
        // a search for the closing NUL.
        return newString(text ? std::string(text, static_cast<size_t>(length)) : std::string());
    }
    case PLIST_KEY: {
        // Unlike the string case, this getter returns a copy, which has to be freed here.
        char *text = nullptr;
        plist_get_key_val(node, &text);
        const String *s = newString(text ? text : "");
        std::free(text);
        return s;
    }
    case PLIST_UINT:
    case PLIST_UID: {
        uint64_t v = 0;
        if (plist_get_node_type(node) == PLIST_UID)
            plist_get_uid_val(node, &v);
        else
            plist_get_uint_val(node, &v);
        // libplist keeps every integer unsigned: the bit pattern is the signed value.
        return new Number(static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return new Number(v);
    }
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        // These are the shared immortal objects, so returning them without a retain is fine and a
        // later release does nothing.
        return v ? &trueBoolean() : &falseBoolean();
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        auto *p = reinterpret_cast<const uint8_t *>(bytes);
        // With no bytes the range is empty whatever length says, so a null pointer is not read.
        const Data *d = new Data(std::vector<uint8_t>(p, p + (bytes ? length : 0)));
        std::free(bytes);
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return new Date(static_cast<double>(sec) + static_cast<double>(usec) / 1e6);
    }
    case PLIST_ARRAY: {
        ObjectPtr array(new Array(mutableContainers));
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            // item holds the reference from creation and append() adds the array's own. When item
            // goes out of scope the array is left as the sole owner.
            ObjectPtr item(fromPlist(plist_array_get_item(node, i), mutableContainers, depth + 1));
            if (!item)
                return nullptr;
            const_cast<Array *>(static_cast<const Array *>(array.get()))->append(item.get());
        }
        return array.release();
    }
    case PLIST_DICT: {
        ObjectPtr dict(new Dictionary(mutableContainers));
        auto *d = const_cast<Dictionary *>(static_cast<const Dictionary *>(dict.get()));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return nullptr;
        // A failure leaves the loop instead of returning, so that the iterator below is still
        // freed.
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the dictionary.
            if (!value) {
                std::free(key);
                break;
            }
            ObjectPtr k(newString(key ? key : ""));
            std::free(key);
            ObjectPtr v(fromPlist(value, mutableContainers, depth + 1));
            if (!v) {
                ok = false;
                break;
            }
            // The dictionary retains both, and k and v then drop their own references. With
            // replace on, a key met twice keeps its later value.
            d->set(static_cast<const String *>(k.get()), v.get(), true);
        }
        std::free(it);
        // When ok is false, ObjectPtr releases the dictionary and the entries already put into it.
        return ok ? dict.release() : nullptr;
    }
    default:
        return nullptr;
    }
}

// The caller receives a reference to the message and must release it. Callers that passed null get
// no message.
void setError(CFStringRef *errorString, const std::string &text)
{
    if (errorString)
        *errorString = handle<CFStringRef>(newString(text));
}

// Input shorter than eight bytes compares as different, so no length check is needed.
bool isBinary(const std::string &bytes)
{
    return bytes.compare(0, 8, "bplist00") == 0;
}

// Parses XML or binary bytes; `bytes` is NUL-terminated by std::string, which keeps
// the XML parser inside the buffer.
const Object *parse(const std::string &bytes, CFOptionFlags options, CFPropertyListFormat *format,
                    CFStringRef *errorString)
{
    // The checks run from cheap to costly, and each failure sets its own message. The size limit
    // also keeps the later cast to uint32_t from losing bits.
    if (bytes.empty()) {
        setError(errorString, "empty property list");
        return nullptr;
    }
    if (bytes.size() > MaxPlistBytes) {
        setError(errorString, "property list too large");
        return nullptr;
    }
    // A byte-order mark before the XML declaration is allowed; libplist does not skip it.
    const size_t mark = plistscan::byteOrderMarkLength(bytes.data(), bytes.size());
    // From here on the mark is skipped. start still ends at the string's closing NUL, because only
    // the front has moved.
    const char *start = bytes.data() + mark;
    const size_t size = bytes.size() - mark;
    // libplist recurses over the nesting and asserts on a NUL inside a string: hostile bytes
    // are refused before it sees them.
    std::string why;
    if (!plistscan::acceptable(start, size, MaxDepth, &why)) {
        setError(errorString, why);
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(start, static_cast<uint32_t>(size), &root);
    // Frees the tree on each way out, including after a successful conversion, which has copied
    // what it needs.
    PlistPtr owner(root);
    if (!root) {
        setError(errorString,
                 isBinary(bytes) ? "damaged binary property list" : "not a property list (neither XML nor binary)");
        return nullptr;
    }
    // An option other than immutable makes the arrays and dictionaries at every level mutable.
    // Strings, numbers and data stay constant.
    const Object *o = fromPlist(root, options != kCFPropertyListImmutable, 0);
    if (!o) {
        setError(errorString, "unsupported or too deeply nested property list");
        return nullptr;
    }
    // Written only on success, so a failed parse leaves the caller's variable as it was.
    if (format)
        *format = isBinary(bytes) ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return o;
}

// Goes through a temporary libplist tree, which PlistPtr frees on return. Null covers a bad
// handle, a value that has no property-list form and a failed write. The caller owns the returned
// data.
CFDataRef serialise(CFPropertyListRef plist, bool binary)
{
    PlistPtr node(toPlist(object(plist), 0));
    if (!node)
        return nullptr;
    char *bytes = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node.get(), &bytes, &length);
    else
        plist_to_xml(node.get(), &bytes, &length);
    if (!bytes)
        return nullptr;
    auto *p = reinterpret_cast<const uint8_t *>(bytes);
    // The output is copied into the Data object, so libplist's buffer can be freed right after.
    const Data *d = new Data(std::vector<uint8_t>(p, p + length));
    std::free(bytes);
    return handle<CFDataRef>(d);
}

// Handles are const inside this library, but opening, reading and closing change the stream's
// state, so the const is taken off here once.
ReadStream *asStream(CFReadStreamRef ref)
{
    return const_cast<ReadStream *>(as<ReadStream, ReadStreamType>(ref));
}

} // namespace

namespace cf {

// Can be called repeatedly, and the destructor calls it as well. Setting fd to -1 keeps a second
// call from closing a descriptor number that has since been given to another file. The :: is
// needed because this method hides the system call.
void ReadStream::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace cf

extern "C" {

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef plist)
{
    return serialise(plist, false);
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef plist, CFPropertyListFormat format, CFOptionFlags,
                                   CFErrorRef *error)
{
    // The error object is only cleared and not filled in, so a null return is the sign of failure.
    if (error)
        *error = nullptr;
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return nullptr;
    return serialise(plist, format == kCFPropertyListBinaryFormat_v1_0);
}

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef *errorString)
{
    // Cleared before anything can fail, so that null after the call means there was no error
    // message.
    if (errorString)
        *errorString = nullptr;
    const Data *d = asData(xmlData);
    if (!d) {
        setError(errorString, "no data");
        return nullptr;
    }
    // The copy into a string supplies the closing NUL that parse() relies on.
    const std::string bytes(d->bytes.begin(), d->bytes.end());
    return parse(bytes, mutabilityOption, nullptr, errorString);
}

CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean)
{
    const String *s = asString(filePath);
    if (!s || s->utf8.empty())
        return nullptr;
    // Both styles are accepted and the path is kept exactly as given, with no change of
    // separators.
    if (pathStyle != kCFURLPOSIXPathStyle && pathStyle != kCFURLWindowsPathStyle)
        return nullptr;
    // open() stops at the first NUL, so a path with one inside would name a different file from
    // the one stored.
    if (s->utf8.find('\0') != std::string::npos)
        return nullptr;
    return handle<CFURLRef>(new URL(s->utf8));
}

// Does not touch the file, so a missing one shows up only in CFReadStreamOpen. The path is copied,
// and the URL may be released afterwards.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL)
{
    const URL *u = as<URL, URLType>(fileURL);
    return u ? handle<CFReadStreamRef>(new ReadStream(u->path)) : nullptr;
}

Boolean CFReadStreamOpen(CFReadStreamRef stream)
{
    ReadStream *s = asStream(stream);
    // A stream that is already open is refused and keeps its descriptor and position. After a
    // close it can be opened again and then starts from the beginning of the file.
    if (!s || s->fd >= 0)
        return false;
    // O_CLOEXEC keeps the descriptor out of programs started while the stream is open.
    const int fd = ::open(s->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Kept so that CFPropertyListCreateFromStream can name the reason later, when errno has
        // long been overwritten.
        s->openError = errno;
        return false;
    }
    struct stat st;
    // Opening a directory read-only succeeds on Linux and only reading it fails, so it is refused
    // here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        s->openError = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return false;
    }
    s->fd = fd;
    s->openError = 0;
    return true;
}

CFIndex CFReadStreamRead(CFReadStreamRef stream, uint8_t *buffer, CFIndex bufferLength)
{
    ReadStream *s = asStream(stream);
    if (!s || s->fd < 0 || !buffer || bufferLength < 0)
        return -1;
    // Repeats only when a signal interrupted the read. The result may be fewer bytes than asked
    // for, 0 at the end of the file or -1 on failure.
    for (;;) {
        const ssize_t n = ::read(s->fd, buffer, static_cast<size_t>(bufferLength));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

void CFReadStreamClose(CFReadStreamRef stream)
{
    if (ReadStream *s = asStream(stream))
        s->close();
}

// The stream must have been opened first. It is left open with its position after the bytes read,
// so closing it remains the caller's task.
CFPropertyListRef CFPropertyListCreateFromStream(CFAllocatorRef, CFReadStreamRef stream, CFIndex streamLength,
                                                 CFOptionFlags mutabilityOption, CFPropertyListFormat *format,
                                                 CFStringRef *errorString)
{
    if (errorString)
        *errorString = nullptr;
    ReadStream *s = asStream(stream);
    if (!s) {
        setError(errorString, "no stream");
        return nullptr;
    }
    if (s->fd < 0) {
        // A stream that was not opened, or was closed after a good open, has no stored error and
        // reports EBADF.
        const int err = s->openError ? s->openError : EBADF;
        setError(errorString, "cannot read " + s->path + ": " + std::strerror(err));
        return nullptr;
    }
    // Without a given length, one byte more than the maximum is allowed. A file that is too big
    // then fails the size check in parse() instead of being cut to a length that passes.
    const size_t limit = streamLength > 0 ? static_cast<size_t>(streamLength) : MaxPlistBytes + 1;
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < limit) {
        // The last round asks only for what is left: with a limit of 70000, the first read asks
        // for 65536 bytes and, if that is filled, the next for 4464.
        const size_t want = std::min(sizeof buffer, limit - bytes.size());
        const CFIndex n = CFReadStreamRead(stream, reinterpret_cast<uint8_t *>(buffer), static_cast<CFIndex>(want));
        if (n < 0) {
            setError(errorString, "cannot read " + s->path + ": " + std::strerror(errno));
            return nullptr;
        }
        // The end of the file before the limit is not an error; the bytes collected so far are
        // parsed.
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return parse(bytes, mutabilityOption, format, errorString);
}

} // extern "C"
