// Reference-counted objects: strings, numbers, booleans, data, dates, arrays, dictionaries.
#include "cfobject.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace cf {

namespace {

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t sequenceLength(std::string_view s, size_t i)
{
    // Reading bytes as unsigned keeps the range checks below working where plain char is signed
    // and 0xE2 would compare as a negative number.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80)
        return 1;
    // n is the sequence length. lo and hi bound the second byte, and some lead bytes narrow that
    // range to shut out values UTF-8 forbids.
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. A stray
    // continuation byte such as 0x82 matches no branch and ends in the 0 below.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // After 0xF0, a second byte under 0x90 would encode a value below U+10000, which has a
        // shorter form.
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid. This has to come before the reads of
    // b(i + 1) and beyond.
    if (i + n > s.size())
        return 0;
    // E2 82 AC passes, as 82 lies in 80..BF. ED A0 80 fails, because ED lowers hi to 9F.
    if (b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

CFIndex utf16Length(std::string_view utf8)
{
    CFIndex units = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = sequenceLength(utf8, i);
        if (n == 0)
            return -1;
        // Characters above U+FFFF are the ones with four UTF-8 bytes, and they take a surrogate
        // pair. A text of one 1-byte, one 3-byte and one 4-byte character has 8 bytes and gives 1
        // + 1 + 2 = 4 units.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = sequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by a single byte keeps valid text that follows a broken sequence. E2 82 41
            // becomes two U+FFFD and then "A".
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// utf8 is declared before utf16Length, so the length is computed from the member after the move.
// The cf:: prefix is needed because the member hides the function of the same name. Invalid text
// would store a length of -1, so callers check or repair it first.
String::String(std::string text, bool immortalObject)
    : Object(StringType, immortalObject)
    , utf8(std::move(text))
    , utf16Length(cf::utf16Length(utf8))
{
}

// The caller owns the one reference the new object starts with. Invalid text is repaired here,
// while CFStringCreateWithCString refuses it.
const String *newString(std::string utf8)
{
    if (utf16Length(utf8) < 0)
        utf8 = sanitizeUtf8(utf8);
    return new String(std::move(utf8));
}

// Dropping the last reference to an item destroys it too, so nested containers are released
// recursively, one level of calls for each level of nesting.
Array::~Array()
{
    for (const Object *o : items)
        release(o);
}

void Array::append(const Object *value)
{
    items.push_back(retain(value));
}

Dictionary::~Dictionary()
{
    // The index holds views into the text of the keys, so it is emptied before releasing a key can
    // free that text.
    index.clear();
    for (auto &[k, v] : items) {
        release(v);
        release(k);
    }
}

// Keys match by their UTF-8 bytes, so two different String objects with the same text are the same
// key. The result is borrowed: no reference is added for the caller.
const Object *Dictionary::find(const String *key) const
{
    auto it = index.find(key->utf8);
    return it == index.end() ? nullptr : items[it->second].second;
}

// An existing entry keeps its place and its original key object, whose text the index views. Only
// its value can change, and with replace false not even that.
void Dictionary::set(const String *key, const Object *value, bool replace)
{
    auto it = index.find(key->utf8);
    if (it != index.end()) {
        if (!replace)
            return;
        auto &slot = items[it->second].second;
        // Retaining first matters when value is the object already in the slot: releasing it first
        // could drop its last reference and leave a dangling pointer.
        retain(value);
        release(slot);
        slot = value;
        return;
    }
    // The index views the text of this key, so the dictionary's own reference must hold the key
    // for as long as the entry exists. The stored position stays right because entries are only
    // added at the end.
    retain(key);
    retain(value);
    items.emplace_back(key, value);
    index.emplace(key->utf8, items.size() - 1);
}

ReadStream::~ReadStream()
{
    close();
}

// Called by release() when the count reaches zero. A new TypeId needs a case here, or its objects
// are not freed.
void destroy(const Object *o)
{
    switch (o->type) {
    case StringType:
        delete static_cast<const String *>(o);
        break;
    case NumberType:
        delete static_cast<const Number *>(o);
        break;
    case BooleanType:
        // release() returns early for immortal objects, so the two shared booleans do not get this
        // far.
        break; // immortal
    case DataType:
        delete static_cast<const Data *>(o);
        break;
    case DateType:
        delete static_cast<const Date *>(o);
        break;
    case ArrayType:
        delete static_cast<const Array *>(o);
        break;
    case DictionaryType:
        delete static_cast<const Dictionary *>(o);
        break;
    case URLType:
        delete static_cast<const URL *>(o);
        break;
    case ReadStreamType:
        delete static_cast<const ReadStream *>(o);
        break;
    }
}

// The static inside the function is built on first use, so it is ready when kCFBooleanTrue is
// initialised at load time. One shared object also lets callers compare booleans by pointer.
const Bool &trueBoolean()
{
    static const Bool b(true);
    return b;
}

const Bool &falseBoolean()
{
    static const Bool b(false);
    return b;
}

} // namespace cf

using namespace cf;

namespace {

// Only the address of this tag is used, to tell kCFAllocatorNull from the null default allocator.
const int nullAllocatorTag = 0;

// Tables are never looked at: contents are always CF objects.
const CFDictionaryKeyCallBacks keyCallBacks = {0, nullptr, nullptr, nullptr, nullptr, nullptr};
const CFDictionaryValueCallBacks valueCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

template <typename T>
bool fitsInteger(int64_t v)
{
    return v >= static_cast<int64_t>(std::numeric_limits<T>::min())
        && v <= static_cast<int64_t>(std::numeric_limits<T>::max());
}

// Writes the value as a T and returns whether it arrived unchanged. The output is written even
// when the answer is false: 2.9 stores 2 and returns false.
template <typename T>
Boolean storeInteger(const Number *n, void *out)
{
    int64_t v;
    bool exact;
    if (n->isReal) {
        // Fractions are cut toward zero, so -2.9 becomes -2.
        const double t = std::trunc(n->real);
        // NaN and values outside the 64-bit range are caught before the cast, which would be
        // undefined for them. The upper bound is 2^63, because the largest int64_t has no exact
        // double. -2^63 does have one, so the lower test is strict.
        if (std::isnan(t)) {
            v = 0;
            exact = false;
        } else if (t >= 9223372036854775808.0) {
            v = std::numeric_limits<int64_t>::max();
            exact = false;
        } else if (t < -9223372036854775808.0) {
            v = std::numeric_limits<int64_t>::min();
            exact = false;
        } else {
            v = static_cast<int64_t>(t);
            exact = t == n->real;
        }
    } else {
        v = n->integer;
        exact = true;
    }
    // The range is checked on the 64-bit value before it is narrowed. 300 stored as int8_t keeps
    // its low byte, 44, and returns false.
    exact = exact && fitsInteger<T>(v);
    const T narrowed = static_cast<T>(v);
    // memcpy puts no alignment demand on the caller's buffer.
    std::memcpy(out, &narrowed, sizeof narrowed);
    return exact;
}

template <typename T>
Boolean storeReal(const Number *n, void *out)
{
    const T v = n->isReal ? static_cast<T>(n->real) : static_cast<T>(n->integer);
    // NaN does not equal itself, so it is counted as exact separately. For reals, 0.5 fits a float
    // and 0.1 does not. Integers are compared as long double: where that type holds 64 bits
    // exactly, as on x86, 2^53 + 1 stored in a double is seen to have become 2^53.
    bool exact;
    if (n->isReal)
        exact = std::isnan(n->real) || static_cast<double>(v) == n->real;
    else
        exact = static_cast<long double>(v) == static_cast<long double>(n->integer);
    std::memcpy(out, &v, sizeof v);
    return exact;
}

// p must point to at least sizeof(T) readable bytes, aligned or not. The value is widened with its
// sign, so the int8_t byte FF becomes -1.
template <typename T>
const Number *readInteger(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return new Number(static_cast<int64_t>(v));
}

template <typename T>
const Number *readReal(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return new Number(static_cast<double>(v));
}

// Guards the table of constant strings in __CFStringMakeConstantString.
std::mutex internLock;

} // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
// Compared by address in CFDataCreateWithBytesNoCopy, where it means that the caller keeps the
// buffer. The other functions here ignore their allocator argument.
const CFAllocatorRef kCFAllocatorNull = static_cast<CFAllocatorRef>(static_cast<const void *>(&nullAllocatorTag));
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = keyCallBacks;
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = valueCallBacks;
const CFArrayCallBacks kCFTypeArrayCallBacks = valueCallBacks;
const CFBooleanRef kCFBooleanTrue = handle<CFBooleanRef>(&trueBoolean());
const CFBooleanRef kCFBooleanFalse = handle<CFBooleanRef>(&falseBoolean());

// Null or a pointer without the magic word gives null, and nothing is counted. Immortal objects
// come back unchanged.
CFTypeRef CFRetain(CFTypeRef ref)
{
    return retain(object(ref));
}

void CFRelease(CFTypeRef ref)
{
    release(object(ref));
}

// Immortal objects report the largest CFIndex, since their count is not kept. For others the
// number is a snapshot that another thread may change at once.
CFIndex CFGetRetainCount(CFTypeRef ref)
{
    const Object *o = object(ref);
    if (!o)
        return 0;
    return o->immortal ? std::numeric_limits<CFIndex>::max() : o->refs.load(std::memory_order_relaxed);
}

// 0 stands for "no object", which is free because TypeId starts at 1.
CFTypeID CFGetTypeID(CFTypeRef ref)
{
    const Object *o = object(ref);
    return o ? CFTypeID(o->type) : 0;
}

CFTypeID CFStringGetTypeID(void)
{
    return StringType;
}
CFTypeID CFNumberGetTypeID(void)
{
    return NumberType;
}
CFTypeID CFBooleanGetTypeID(void)
{
    return BooleanType;
}
CFTypeID CFDataGetTypeID(void)
{
    return DataType;
}
CFTypeID CFDateGetTypeID(void)
{
    return DateType;
}
CFTypeID CFArrayGetTypeID(void)
{
    return ArrayType;
}
CFTypeID CFDictionaryGetTypeID(void)
{
    return DictionaryType;
}
CFTypeID CFURLGetTypeID(void)
{
    return URLType;
}
CFTypeID CFReadStreamGetTypeID(void)
{
    return ReadStreamType;
}

// ---- strings

CFStringRef __CFStringMakeConstantString(const char *cStr)
{
    if (!cStr || utf16Length(cStr) < 0)
        return nullptr;
    // Interned and never freed: the same text always gives the same object.
    static auto *table = new std::unordered_map<std::string, const String *>;
    // The language makes the table's own initialisation thread-safe. The lock covers the search
    // and the insertion together, so two threads cannot create two objects for one text.
    std::lock_guard<std::mutex> lock(internLock);
    auto it = table->find(cStr);
    // The object is created immortal, so a CFRelease by a caller cannot free what the table still
    // points to.
    if (it == table->end())
        it = table->emplace(cStr, new String(cStr, true)).first;
    return handle<CFStringRef>(it->second);
}

// Text that does not fit the encoding is refused, not repaired. An accepted text is therefore
// valid UTF-8, since ASCII is a subset, and can go straight to String.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char *cStr, CFStringEncoding encoding)
{
    if (!cStr)
        return nullptr;
    std::string_view text(cStr);
    if (encoding == kCFStringEncodingASCII) {
        for (unsigned char c : text)
            if (c > 0x7F)
                return nullptr;
    } else if (encoding != kCFStringEncodingUTF8 || utf16Length(text) < 0) {
        return nullptr;
    }
    return handle<CFStringRef>(new String(std::string(text)));
}

// Counts UTF-16 units, not bytes: a two-byte character such as U+00E9 counts as 1.
CFIndex CFStringGetLength(CFStringRef str)
{
    const String *s = asString(str);
    return s ? s->utf16Length : 0;
}

// The result leaves out the closing NUL. 10 units give 30 for UTF-8, so a buffer for
// CFStringGetCString needs 31 bytes.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    if (length < 0)
        return kCFNotFound;
    // One UTF-16 unit takes at most 3 UTF-8 bytes; a surrogate pair (2 units) takes 4.
    if (encoding == kCFStringEncodingUTF8)
        return length > std::numeric_limits<CFIndex>::max() / 3 ? kCFNotFound : length * 3;
    if (encoding == kCFStringEncodingASCII)
        return length;
    return kCFNotFound;
}

Boolean CFStringGetCString(CFStringRef str, char *buffer, CFIndex bufferSize, CFStringEncoding encoding)
{
    const String *s = asString(str);
    if (!s || !buffer || bufferSize <= 0)
        return false;
    // Units and bytes are equal in number only when every character is a single byte, because
    // longer sequences have more bytes than units. U+00E9 has 2 bytes but 1 unit, so it is refused
    // as ASCII.
    if (encoding == kCFStringEncodingASCII) {
        if (static_cast<size_t>(s->utf16Length) != s->utf8.size())
            return false;
    } else if (encoding != kCFStringEncodingUTF8) {
        return false;
    }
    // The text must fit whole with its NUL: 5 bytes need a bufferSize of 6. Otherwise the buffer
    // is left untouched, not filled with a cut text.
    if (s->utf8.size() >= static_cast<size_t>(bufferSize))
        return false;
    std::memcpy(buffer, s->utf8.c_str(), s->utf8.size() + 1);
    return true;
}

// The pointer leads into the string object and lasts only as long as that object. The caller must
// not free it.
const char *CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding)
{
    const String *s = asString(str);
    if (!s)
        return nullptr;
    if (encoding == kCFStringEncodingUTF8
        || (encoding == kCFStringEncodingASCII && static_cast<size_t>(s->utf16Length) == s->utf8.size()))
        return s->utf8.c_str();
    return nullptr;
}

// Text is held as UTF-8, so there is no UTF-16 buffer to point to and callers have to fetch the
// characters another way.
const uint16_t *CFStringGetCharactersPtr(CFStringRef)
{
    return nullptr;
}

CFStringEncoding CFStringGetSystemEncoding(void)
{
    return kCFStringEncodingUTF8;
}

CFStringEncoding CFStringGetFastestEncoding(CFStringRef)
{
    return kCFStringEncodingUTF8;
}

// ---- numbers and booleans

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void *valuePtr)
{
    if (!valuePtr)
        return nullptr;
    const Number *n = nullptr;
    // Types of the same width share one reader, and long is taken as 64 bits. The value is widened
    // to int64_t or double, so the requested type is not remembered.
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        n = readInteger<int8_t>(valuePtr);
        break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        n = readInteger<int16_t>(valuePtr);
        break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        n = readInteger<int32_t>(valuePtr);
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        n = readInteger<int64_t>(valuePtr);
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        n = readReal<float>(valuePtr);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        n = readReal<double>(valuePtr);
        break;
    default:
        return nullptr;
    }
    return handle<CFNumberRef>(n);
}

// Reports how the number is stored, not how it was made: one created from an int8_t answers
// kCFNumberSInt64Type. 0 means it is not a number.
CFNumberType CFNumberGetType(CFNumberRef number)
{
    const Number *n = asNumber(number);
    if (!n)
        return 0;
    return n->isReal ? kCFNumberFloat64Type : kCFNumberSInt64Type;
}

Boolean CFNumberIsFloatType(CFNumberRef number)
{
    const Number *n = asNumber(number);
    return n && n->isReal;
}

// False has two meanings: nothing was written, for a bad handle, null pointer or unknown type, or
// the value was written but changed by the conversion.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void *valuePtr)
{
    const Number *n = asNumber(number);
    if (!n || !valuePtr)
        return false;
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return storeInteger<int8_t>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return storeInteger<int16_t>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return storeInteger<int32_t>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
        return storeInteger<int64_t>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return storeReal<float>(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return storeReal<double>(n, valuePtr);
    default:
        return false;
    }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean)
{
    const auto *b = as<Bool, BooleanType>(boolean);
    return b && b->value;
}

// ---- data and dates

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t *bytes, CFIndex length)
{
    // A null pointer is accepted with length 0 and gives an empty object.
    if (length < 0 || (length > 0 && !bytes))
        return nullptr;
    return handle<CFDataRef>(new Data(std::vector<uint8_t>(bytes, bytes + length)));
}

CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef, const uint8_t *bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator)
{
    // The bytes are copied here despite the name. If creation fails the buffer is not freed and
    // stays with the caller. If it succeeds the buffer goes to std::free, so it must have come
    // from malloc.
    CFDataRef data = CFDataCreate(nullptr, bytes, length);
    // The caller handed the buffer over unless it said "do not free".
    if (data && bytes && bytesDeallocator != kCFAllocatorNull)
        std::free(const_cast<uint8_t *>(bytes));
    return data;
}

CFIndex CFDataGetLength(CFDataRef data)
{
    const Data *d = asData(data);
    return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

// Borrowed from the object, and valid only while the object lives. For empty data the pointer may
// be null.
const uint8_t *CFDataGetBytePtr(CFDataRef data)
{
    const Data *d = asData(data);
    return d ? d->bytes.data() : nullptr;
}

void CFDataGetBytes(CFDataRef data, CFRange range, uint8_t *buffer)
{
    const Data *d = asData(data);
    if (!d || !buffer || range.location < 0 || range.length <= 0)
        return;
    const size_t size = d->bytes.size();
    const auto loc = static_cast<size_t>(range.location);
    const auto len = static_cast<size_t>(range.length);
    // Subtracting from size avoids an overflow in loc + len. With size 10, location 8 and length
    // 3, 3 > 2 and nothing is copied; a range is copied whole or not at all.
    if (loc > size || len > size - loc)
        return;
    std::memcpy(buffer, d->bytes.data() + loc, len);
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return handle<CFDateRef>(new Date(at));
}

// 0.0 is also a valid time, so a caller that must tell the cases apart has to check the type
// first.
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date)
{
    const Date *d = as<Date, DateType>(date);
    return d ? d->time : 0.0;
}

// ---- arrays

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks *)
{
    // The capacity is checked only for its sign; it neither reserves nor limits, and the array
    // grows as needed.
    if (capacity < 0)
        return nullptr;
    return handle<CFMutableArrayRef>(new Array(true));
}

// The array takes its own reference, so the caller still has to release its own. Null values,
// foreign pointers and immutable arrays are ignored without a sign.
void CFArrayAppendValue(CFMutableArrayRef array, const void *value)
{
    const Array *a = asArray(array);
    const Object *v = object(value);
    if (!a || !a->isMutable || !v)
        return;
    const_cast<Array *>(a)->append(v);
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    const Array *a = asArray(array);
    return a ? static_cast<CFIndex>(a->items.size()) : 0;
}

// The item is borrowed. A caller that needs it beyond the life of the array must retain it.
const void *CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    const Array *a = asArray(array);
    if (!a || index < 0 || static_cast<size_t>(index) >= a->items.size())
        return nullptr;
    return a->items[static_cast<size_t>(index)];
}

// ---- dictionaries

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity, const CFDictionaryKeyCallBacks *,
                                                 const CFDictionaryValueCallBacks *)
{
    if (capacity < 0)
        return nullptr;
    return handle<CFMutableDictionaryRef>(new Dictionary(true));
}

// Common path of set and add. Keys must be strings, and a call with an unusable key, value or
// dictionary changes nothing.
static void dictionaryPut(CFMutableDictionaryRef dict, const void *key, const void *value, bool replace)
{
    const Dictionary *d = asDictionary(dict);
    const String *k = asString(key);
    const Object *v = object(value);
    if (!d || !d->isMutable || !k || !v)
        return;
    const_cast<Dictionary *>(d)->set(k, v, replace);
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void *key, const void *value)
{
    dictionaryPut(dict, key, value, true);
}

void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void *key, const void *value)
{
    dictionaryPut(dict, key, value, false);
}

const void *CFDictionaryGetValue(CFDictionaryRef dict, const void *key)
{
    const Dictionary *d = asDictionary(dict);
    const String *k = asString(key);
    return d && k ? d->find(k) : nullptr;
}

// dictionaryPut refuses null values, so a null result can only mean that the key is absent.
Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void *key)
{
    return CFDictionaryGetValue(dict, key) != nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict)
{
    const Dictionary *d = asDictionary(dict);
    return d ? static_cast<CFIndex>(d->items.size()) : 0;
}

// Each array passed must have room for CFDictionaryGetCount entries, and either may be null. The
// same position in both belongs to one entry, in insertion order, and the pointers are borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void **keys, const void **values)
{
    const Dictionary *d = asDictionary(dict);
    if (!d)
        return;
    for (size_t i = 0; i < d->items.size(); ++i) {
        if (keys)
            keys[i] = d->items[i].first;
        if (values)
            values[i] = d->items[i].second;
    }
}

// Returns at once, so a caller cannot use it to wait for events.
void CFRunLoopRun(void) { }

} // extern "C"
