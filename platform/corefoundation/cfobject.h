// Objects behind the CF handles. Internal to libCoreFoundation.so.
#pragma once

#include "CoreFoundation.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cf {

enum TypeId : CFTypeID {
    StringType = 1,
    NumberType,
    BooleanType,
    DataType,
    DateType,
    ArrayType,
    DictionaryType,
    URLType,
    ReadStreamType,
};

// Every handle points at one of these. The magic word, first in memory, lets a stray
// pointer to something else be refused instead of being used as an object. Not
// polymorphic: destroy() picks the type's destructor.
struct Object
{
    static constexpr uint32_t Magic = 0x43466f62;

    explicit Object(TypeId t, bool immortalObject = false)
        : type(t)
        , immortal(immortalObject)
    {
    }
    ~Object() { magic = 0; }
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    uint32_t magic = Magic;
    const TypeId type;
    const bool immortal; // constant strings and the two booleans
    std::atomic<CFIndex> refs{1};
};

struct String : Object
{
    String(std::string text, bool immortalObject = false);
    const std::string utf8;
    const CFIndex utf16Length;
};

struct Number : Object
{
    explicit Number(int64_t v)
        : Object(NumberType)
        , isReal(false)
        , integer(v)
    {
    }
    explicit Number(double v)
        : Object(NumberType)
        , isReal(true)
        , real(v)
    {
    }
    const bool isReal;
    const int64_t integer = 0;
    const double real = 0.0;
};

struct Bool : Object
{
    explicit Bool(bool v)
        : Object(BooleanType, true)
        , value(v)
    {
    }
    const bool value;
};

struct Data : Object
{
    explicit Data(std::vector<uint8_t> b)
        : Object(DataType)
        , bytes(std::move(b))
    {
    }
    const std::vector<uint8_t> bytes;
};

struct Date : Object
{
    explicit Date(CFAbsoluteTime t)
        : Object(DateType)
        , time(t)
    {
    }
    const CFAbsoluteTime time;
};

struct Array : Object
{
    explicit Array(bool mutableArray)
        : Object(ArrayType)
        , isMutable(mutableArray)
    {
    }
    ~Array();
    void append(const Object *value); // retains
    const bool isMutable;
    std::vector<const Object *> items;
};

struct Dictionary : Object
{
    explicit Dictionary(bool mutableDict)
        : Object(DictionaryType)
        , isMutable(mutableDict)
    {
    }
    ~Dictionary();
    const Object *find(const String *key) const;
    void set(const String *key, const Object *value, bool replace); // retains both
    const bool isMutable;
    std::vector<std::pair<const String *, const Object *>> items; // insertion order
    std::unordered_map<std::string_view, size_t> index; // views into the keys
};

struct URL : Object
{
    explicit URL(std::string p)
        : Object(URLType)
        , path(std::move(p))
    {
    }
    const std::string path;
};

struct ReadStream : Object
{
    explicit ReadStream(std::string p)
        : Object(ReadStreamType)
        , path(std::move(p))
    {
    }
    ~ReadStream();
    void close();
    const std::string path;
    int fd = -1;
    int openError = 0; // errno of a failed open
};

// The object behind a handle, or null when it is null or not one of ours.
inline const Object *object(CFTypeRef ref)
{
    uint32_t magic = 0;
    if (ref)
        std::memcpy(&magic, ref, sizeof magic);
    return magic == Object::Magic ? static_cast<const Object *>(ref) : nullptr;
}

template <typename T, TypeId Id>
const T *as(CFTypeRef ref)
{
    const Object *o = object(ref);
    return o && o->type == Id ? static_cast<const T *>(o) : nullptr;
}

inline const String *asString(CFTypeRef r)
{
    return as<String, StringType>(r);
}
inline const Number *asNumber(CFTypeRef r)
{
    return as<Number, NumberType>(r);
}
inline const Data *asData(CFTypeRef r)
{
    return as<Data, DataType>(r);
}
inline const Array *asArray(CFTypeRef r)
{
    return as<Array, ArrayType>(r);
}
inline const Dictionary *asDictionary(CFTypeRef r)
{
    return as<Dictionary, DictionaryType>(r);
}

void destroy(const Object *o);

inline const Object *retain(const Object *o)
{
    if (o && !o->immortal)
        const_cast<Object *>(o)->refs.fetch_add(1, std::memory_order_relaxed);
    return o;
}

inline void release(const Object *o)
{
    if (!o || o->immortal)
        return;
    if (const_cast<Object *>(o)->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        destroy(o);
}

template <typename T>
inline T handle(const Object *o)
{
    return (T)(o);
} // the C handle types hide the const

// UTF-16 length of valid UTF-8, or -1 when the bytes are not valid UTF-8.
CFIndex utf16Length(std::string_view utf8);
// Valid UTF-8 with every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

const String *newString(std::string utf8);

const Bool &trueBoolean();
const Bool &falseBoolean();

} // namespace cf
