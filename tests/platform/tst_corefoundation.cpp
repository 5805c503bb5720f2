// The CF library as the device code uses it: objects, property lists in both formats,
// file streams, and tolerance of null and wrong-typed arguments.
#include "plistfixture.h"

#include <CoreFoundation.h>
#include <plist/plist.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <functional>

namespace {

// Owns one CF reference.
class Ref
{
public:
    // Takes over the caller's reference without retaining, so pass it the result of a Create call,
    // not a borrowed pointer from a Get call.
    explicit Ref(CFTypeRef p = nullptr)
        : m_p(p)
    {
    }
    // Runs for null as well, which relies on this library's CFRelease accepting null; the null
    // rows of nullAndWrongType cover that.
    ~Ref() { CFRelease(m_p); }
    // A copy would release the same reference a second time.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    template <typename T = CFTypeRef>
    T get() const
    {
        // An unchecked cast that also drops const, so the caller answers for the type. The pointer
        // is borrowed and must not be used after the Ref is gone.
        return (T)m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CFTypeRef m_p;
};

CFStringRef str(const char *s)
{
    // Gives an interned constant that nobody has to release, which is why the tests pass it inline
    // as key or value.
    return __CFStringMakeConstantString(s);
}

QByteArray bytesOf(CFDataRef data)
{
    // Copies the bytes, so the result stays valid after the CF object is released.
    return QByteArray(reinterpret_cast<const char *>(CFDataGetBytePtr(data)), int(CFDataGetLength(data)));
}

QByteArray utf8Of(CFTypeRef s)
{
    // The bound is computed from the UTF-16 length and leaves out the terminating NUL, hence the
    // extra byte.
    const CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength((CFStringRef)s), kCFStringEncodingUTF8);
    QByteArray buf(int(max + 1), '\0');
    // A null or wrong-typed value ends up here, so a missing entry shows as a failed comparison
    // with readable text.
    if (!CFStringGetCString((CFStringRef)s, buf.data(), max + 1, kCFStringEncodingUTF8))
        return "<not a string>";
    // Going through the C string drops the unused tail of the buffer, which is usually longer than
    // the text.
    return QByteArray(buf.constData());
}

qint64 int64Of(CFTypeRef n)
{
    // The result of the conversion is not looked at: for a value that is not a number, v keeps its
    // 0.
    int64_t v = 0;
    CFNumberGetValue((CFNumberRef)n, kCFNumberSInt64Type, &v);
    return v;
}

CFTypeRef numberOf(int64_t v)
{
    // The caller owns the new number and hands it to put() or a Ref.
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}

void put(CFMutableDictionaryRef d, const char *key, CFTypeRef owned)
{
    // The dictionary retains the value, so releasing the creator's reference leaves the dictionary
    // as its owner. Passing a borrowed value would release it once too often.
    CFDictionarySetValue(d, str(key), owned);
    CFRelease(owned);
}

const char *const chinese = "设备名称：张三的 iPhone";
// Both code points lie outside the 16-bit range and take a surrogate pair each: 2 + 2 + 1 = 5
// UTF-16 units, but 4 + 4 + 1 = 9 bytes of UTF-8.
const char *const astral = "\xF0\x9F\x98\x80\xF0\xA0\x80\x80x"; // U+1F600 U+20000 "x"
// The pattern is 2^63 + 5, so it is negative when read as signed. CFNumber is read through a
// signed type here, and the tests compare the bits in that form.
const int64_t above2p63 = int64_t(0x8000000000000005ULL); // 9223372036854775813 unsigned

// A dictionary holding every property-list type.
CFMutableDictionaryRef makeEveryType()
{
    // The caller owns the result. checkEveryType() is the counterpart and names the same keys and
    // values, so change the two together.
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    put(d, "ascii", CFStringCreateWithCString(nullptr, "Complete", kCFStringEncodingUTF8));
    put(d, "chinese", CFStringCreateWithCString(nullptr, chinese, kCFStringEncodingUTF8));
    put(d, "astral", CFStringCreateWithCString(nullptr, astral, kCFStringEncodingUTF8));
    put(d, "empty", CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8));
    put(d, "zero", numberOf(0));
    put(d, "minusOne", numberOf(-1));
    // Larger than 2^31 - 1 = 2147483647, so a reader or writer that narrows to 32 bits would be
    // noticed.
    put(d, "above2p31", numberOf(3000000000LL));
    put(d, "max63", numberOf(INT64_MAX));
    put(d, "above2p63", numberOf(above2p63));
    // 0.5625 is 9/16, so the value is exact in binary and can be compared with == after a trip
    // through decimal text.
    const double real = -1234.5625;
    put(d, "real", CFNumberCreate(nullptr, kCFNumberDoubleType, &real));
    // Shared constants rather than owned references, so they are set directly and not through
    // put().
    CFDictionarySetValue(d, str("yes"), kCFBooleanTrue);
    CFDictionarySetValue(d, str("no"), kCFBooleanFalse);
    // The zero bytes in the middle show up any code that treats data as a C string.
    const uint8_t bytes[] = {0x89, 'P', 'N', 'G', 0, 0, 0xff, 0x10};
    put(d, "data", CFDataCreate(nullptr, bytes, sizeof bytes));
    put(d, "emptyData", CFDataCreate(nullptr, nullptr, 0));
    put(d, "date", CFDateCreate(nullptr, 600000000.0) /* XML dates carry whole seconds */);
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef item =
        CFDictionaryCreateMutable(nullptr, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    put(item, "CFBundleIdentifier", CFStringCreateWithCString(nullptr, "com.example.app", kCFStringEncodingUTF8));
    // 5 GiB is 5368709120, which does not fit in 32 bits.
    put(item, "StaticDiskUsage", numberOf(5LL * 1024 * 1024 * 1024));
    CFArrayAppendValue(list, item);
    // The array holds its own reference now, so the one from creation is given up.
    CFRelease(item);
    CFArrayAppendValue(list, str("second"));
    put(d, "CurrentList", list);
    // Empty containers are kept as separate cases because a reader could easily turn them into
    // missing entries.
    put(d, "emptyArray", CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    put(d, "emptyDict",
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return d;
}

void checkEveryType(CFTypeRef plist)
{
    // Checked before the cast below. A failing QCOMPARE returns from this function alone, so the
    // calling test carries on after it.
    QCOMPARE(CFGetTypeID(plist), CFDictionaryGetTypeID());
    auto d = (CFDictionaryRef)plist;
    // Values come back borrowed from the dictionary and are not released. A missing key gives
    // null, which the helpers above tolerate.
    const auto v = [&](const char *key) { return CFDictionaryGetValue(d, str(key)); };
    QCOMPARE(utf8Of(v("ascii")), QByteArray("Complete"));
    QCOMPARE(QString::fromUtf8(utf8Of(v("chinese"))), QString::fromUtf8(chinese));
    QCOMPARE(utf8Of(v("astral")), QByteArray(astral));
    // Length counts UTF-16 units, not characters: three characters, two of them surrogate pairs,
    // make 5.
    QCOMPARE(CFStringGetLength((CFStringRef)v("astral")), CFIndex(5));
    QCOMPARE(utf8Of(v("empty")), QByteArray());
    QCOMPARE(int64Of(v("zero")), 0);
    QCOMPARE(int64Of(v("minusOne")), -1);
    QCOMPARE(int64Of(v("above2p31")), 3000000000LL);
    QCOMPARE(int64Of(v("max63")), INT64_MAX);
    QCOMPARE(int64Of(v("above2p63")), above2p63);
    double real = 0;
    QVERIFY(CFNumberGetValue((CFNumberRef)v("real"), kCFNumberDoubleType, &real));
    QCOMPARE(real, -1234.5625);
    // A flag must come back as a boolean object, not as the number 1.
    QCOMPARE(CFGetTypeID(v("yes")), CFBooleanGetTypeID());
    QVERIFY(CFBooleanGetValue((CFBooleanRef)v("yes")));
    QVERIFY(!CFBooleanGetValue((CFBooleanRef)v("no")));
    // The length is given because the literal contains zero bytes, where a plain C string would
    // end.
    QCOMPARE(bytesOf((CFDataRef)v("data")), QByteArray("\x89PNG\0\0\xff\x10", 8));
    // The type is checked as well, since the length of a null object is also 0 and would hide a
    // lost entry.
    QCOMPARE(CFGetTypeID(v("emptyData")), CFDataGetTypeID());
    QCOMPARE(CFDataGetLength((CFDataRef)v("emptyData")), CFIndex(0));
    // Exact comparison works because the date was made from whole seconds.
    QCOMPARE(CFDateGetAbsoluteTime((CFDateRef)v("date")), 600000000.0);
    auto list = (CFArrayRef)v("CurrentList");
    QCOMPARE(CFArrayGetCount(list), CFIndex(2));
    auto item = (CFDictionaryRef)CFArrayGetValueAtIndex(list, 0);
    QCOMPARE(utf8Of(CFDictionaryGetValue(item, str("CFBundleIdentifier"))), QByteArray("com.example.app"));
    QCOMPARE(int64Of(CFDictionaryGetValue(item, str("StaticDiskUsage"))), 5LL * 1024 * 1024 * 1024);
    QCOMPARE(utf8Of(CFArrayGetValueAtIndex(list, 1)), QByteArray("second"));
    // As with the empty data, a count of 0 alone would not tell an empty array from a missing one.
    QCOMPARE(CFGetTypeID(v("emptyArray")), CFArrayGetTypeID());
    QCOMPARE(CFArrayGetCount((CFArrayRef)v("emptyArray")), CFIndex(0));
    QCOMPARE(CFDictionaryGetCount((CFDictionaryRef)v("emptyDict")), CFIndex(0));
}

QByteArray libplistBinary(plist_t root)
{
    // Frees root, so the caller must not use the tree afterwards. The bytes are copied before
    // libplist's buffer is freed.
    char *bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    QByteArray out(bin, int(len));
    free(bin);
    plist_free(root);
    return out;
}

CFTypeRef parseBytes(const QByteArray &bytes, CFOptionFlags options = kCFPropertyListImmutable,
                     QByteArray *error = nullptr)
{
    // The input object is released when this function returns, while the parsed tree goes to the
    // caller, who owns it.
    Ref data(CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size()));
    CFStringRef err = nullptr;
    CFTypeRef plist = CFPropertyListCreateFromXMLData(nullptr, data.get<CFDataRef>(), options, &err);
    // Cleared on success too, so a caller never sees a message left over from an earlier parse.
    if (error)
        *error = err ? utf8Of(err) : QByteArray();
    // Null after a successful parse, which this library's CFRelease accepts.
    CFRelease(err);
    return plist;
}

using Check = std::function<bool()>;

} // namespace

// Lets the test table store a function in a column. The macro must stand at global scope, hence
// after the unnamed namespace has been closed.
Q_DECLARE_METATYPE(Check)

class TestCoreFoundation : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with its table by name: the one ending in _data runs first, then the
    // test itself runs once per row. Rename both together.
    void roundTrip_data();
    void roundTrip();
    void independentBinaryWriter();
    void unsignedAbove2p63FromXml();
    void maximumSizeBound_data();
    void maximumSizeBound();
    void numberConversion_data();
    void numberConversion();
    void referenceCounting();
    void dictionaryKeysByContent();
    void mutability();
    void damagedInput_data();
    void damagedInput();
    void acceptedEdges_data();
    void acceptedEdges();
    void nullAndWrongType_data();
    void nullAndWrongType();
    void fromStream_data();
    void fromStream();
};

void TestCoreFoundation::roundTrip_data()
{
    QTest::addColumn<CFPropertyListFormat>("format");
    // The cast gives the cell the same type as the declared column, which QtTest insists on when a
    // row is filled and when it is fetched.
    QTest::newRow("xml") << CFPropertyListFormat(kCFPropertyListXMLFormat_v1_0);
    QTest::newRow("binary") << CFPropertyListFormat(kCFPropertyListBinaryFormat_v1_0);
}

void TestCoreFoundation::roundTrip()
{
    QFETCH(CFPropertyListFormat, format);
    Ref original(makeEveryType());
    // Checking the tree before it is written separates a mistake in building it from one in
    // writing or parsing.
    checkEveryType(original.get());

    Ref data(CFPropertyListCreateData(nullptr, original.get(), format, 0, nullptr));
    QVERIFY(data);
    const QByteArray bytes = bytesOf(data.get<CFDataRef>());
    // Works in both directions: binary output must have the signature, and XML output must not.
    QCOMPARE(bytes.startsWith("bplist00"), format == kCFPropertyListBinaryFormat_v1_0);

    Ref parsed(parseBytes(bytes));
    QVERIFY(parsed);
    checkEveryType(parsed.get());

    // Both trees serialise to the same XML, so nothing was added, lost or reordered.
    Ref xmlA(CFPropertyListCreateXMLData(nullptr, original.get()));
    Ref xmlB(CFPropertyListCreateXMLData(nullptr, parsed.get()));
    // This catches what checkEveryType() cannot, such as an additional key, since that function
    // looks up known keys alone.
    QCOMPARE(bytesOf(xmlB.get<CFDataRef>()), bytesOf(xmlA.get<CFDataRef>()));
    QVERIFY(bytesOf(xmlA.get<CFDataRef>()).startsWith("<?xml"));
    // The characters must stand in the XML as plain UTF-8, not as numeric references.
    QVERIFY(bytesOf(xmlA.get<CFDataRef>()).contains(chinese));
}

void TestCoreFoundation::independentBinaryWriter()
{
    // libplist's own writer, as a device would send it (non-ASCII strings in UTF-16).
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Status", plist_new_string("Complete"));
    plist_dict_set_item(root, "DeviceName", plist_new_string(chinese));
    plist_dict_set_item(root, "TotalDiskCapacity", plist_new_uint(64000000000ULL));
    // Written as an unsigned number, but read below through a signed type, where the same 64 bits
    // equal above2p63.
    plist_dict_set_item(root, "Huge", plist_new_uint(0x8000000000000005ULL));
    plist_dict_set_item(root, "Ratio", plist_new_real(0.75));
    plist_dict_set_item(root, "Flag", plist_new_bool(1));
    plist_dict_set_item(root, "pngData", plist_new_data("\x89PNG\r\n", 6));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("iPhone"));
    plist_array_append_item(list, plist_new_uint(2));
    // The dictionary takes over the list, so freeing root in libplistBinary() frees it as well.
    plist_dict_set_item(root, "List", list);

    Ref parsed(parseBytes(libplistBinary(root)));
    QVERIFY(parsed);
    auto d = parsed.get<CFDictionaryRef>();
    // One for each key set above; a key that was dropped or split would change the count.
    QCOMPARE(CFDictionaryGetCount(d), CFIndex(8));
    QCOMPARE(utf8Of(CFDictionaryGetValue(d, str("Status"))), QByteArray("Complete"));
    QCOMPARE(QString::fromUtf8(utf8Of(CFDictionaryGetValue(d, str("DeviceName")))), QString::fromUtf8(chinese));
    QCOMPARE(int64Of(CFDictionaryGetValue(d, str("TotalDiskCapacity"))), 64000000000LL);
    QCOMPARE(int64Of(CFDictionaryGetValue(d, str("Huge"))), above2p63);
    double ratio = 0;
    QVERIFY(CFNumberGetValue((CFNumberRef)CFDictionaryGetValue(d, str("Ratio")), kCFNumberFloat64Type, &ratio));
    QCOMPARE(ratio, 0.75);
    // Compares pointers: the parser must hand out the shared constant, not a boolean object of its
    // own.
    QCOMPARE(CFDictionaryGetValue(d, str("Flag")), (const void *)kCFBooleanTrue);
    auto png = (CFDataRef)CFDictionaryGetValue(d, str("pngData"));
    uint8_t head[3] = {};
    // Skips the first byte and copies the next three, which are the letters P, N and G.
    CFDataGetBytes(png, CFRange{1, 3}, head);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(head), 3), QByteArray("PNG"));
    auto l = (CFArrayRef)CFDictionaryGetValue(d, str("List"));
    QCOMPARE(CFArrayGetCount(l), CFIndex(2));
    QCOMPARE(int64Of(CFArrayGetValueAtIndex(l, 1)), 2);
}

void TestCoreFoundation::unsignedAbove2p63FromXml()
{
    // The second number is 2^64 - 1, with all 64 bits set, so it reads as -1 when signed. The
    // third really is negative and must not be confused with the large ones.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array>"
                           "<integer>9223372036854775813</integer><integer>18446744073709551615</integer>"
                           "<integer>-7</integer></array></plist>";
    Ref parsed(parseBytes(xml));
    QVERIFY(parsed);
    auto a = parsed.get<CFArrayRef>();
    QCOMPARE(int64Of(CFArrayGetValueAtIndex(a, 0)), above2p63);
    QCOMPARE(int64Of(CFArrayGetValueAtIndex(a, 1)), -1);
    QCOMPARE(int64Of(CFArrayGetValueAtIndex(a, 2)), -7);
    // The 64-bit pattern survives a further trip in both formats.
    for (CFPropertyListFormat f : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0}) {
        Ref data(CFPropertyListCreateData(nullptr, a, f, 0, nullptr));
        Ref again(parseBytes(bytesOf(data.get<CFDataRef>())));
        // Writing goes from the signed view back to text or bytes, so a sign error in either
        // writer would show here.
        QCOMPARE(int64Of(CFArrayGetValueAtIndex(again.get<CFArrayRef>(), 0)), above2p63);
        QCOMPARE(int64Of(CFArrayGetValueAtIndex(again.get<CFArrayRef>(), 1)), -1);
    }
}

void TestCoreFoundation::maximumSizeBound_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("utf16Units");
    QTest::newRow("ascii") << QByteArray("iPhone") << 6;
    // Five characters of one unit each, but three bytes each in UTF-8: 15 bytes from 5 units, the
    // highest ratio in this table.
    QTest::newRow("chinese") << QByteArray("张三的手机") << 5;
    // A surrogate pair takes four bytes for two units, so 4 units give 8 bytes.
    QTest::newRow("astral only") << QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98\x81") << 4;
    // The 5 units of astral plus one each for the three characters added make 8.
    QTest::newRow("mixed") << QByteArray(astral) + "中a\xC3\xA9" << 8;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestCoreFoundation::maximumSizeBound()
{
    QFETCH(QByteArray, text);
    QFETCH(int, utf16Units);
    Ref s(CFStringCreateWithCString(nullptr, text.constData(), kCFStringEncodingUTF8));
    QVERIFY(s);
    const CFIndex length = CFStringGetLength(s.get<CFStringRef>());
    QCOMPARE(length, CFIndex(utf16Units));
    const CFIndex max = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
    // The bound sees a unit count, not the text, so it has to cover the worst case of three bytes
    // per unit.
    QVERIFY(max >= text.size());

    // Filled with a visible letter so that a missing terminator would make the comparison below
    // fail.
    QByteArray buf(int(max + 1), 'x');
    QVERIFY(CFStringGetCString(s.get<CFStringRef>(), buf.data(), max + 1, kCFStringEncodingUTF8));
    QCOMPARE(QByteArray(buf.constData()), text);
    // No room for the terminating NUL: refused, not cut.
    QByteArray tight(text.size() + 1, 'x');
    // The size passed is exactly the text's length, one byte short. For the empty string that
    // means a size of 0, which must be refused too.
    QVERIFY(!CFStringGetCString(s.get<CFStringRef>(), tight.data(), text.size(), kCFStringEncodingUTF8));
    QVERIFY(CFStringGetCString(s.get<CFStringRef>(), tight.data(), text.size() + 1, kCFStringEncodingUTF8));
}

void TestCoreFoundation::numberConversion_data()
{
    // The flag real decides whether realValue or intValue is used; the other cell is a filler. The
    // column exact holds the return value expected from CFNumberGetValue.
    QTest::addColumn<bool>("real");
    QTest::addColumn<double>("realValue");
    QTest::addColumn<qint64>("intValue");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("exact");
    QTest::newRow("int32 fits") << false << 0.0 << qint64(-42) << int(kCFNumberSInt32Type) << qint64(-42) << true;
    QTest::newRow("int fits") << false << 0.0 << qint64(100) << int(kCFNumberIntType) << qint64(100) << true;
    // Keeps the low 32 bits: 3000000000 - 4294967296 = -1294967296. The value is still stored, but
    // the call reports that it was not exact.
    QTest::newRow("int32 above 2^31") << false << 0.0 << qint64(3000000000LL) << int(kCFNumberSInt32Type)
                                      << qint64(int32_t(3000000000LL)) << false;
    QTest::newRow("int64 above 2^31") << false << 0.0 << qint64(3000000000LL) << int(kCFNumberSInt64Type)
                                      << qint64(3000000000LL) << true;
    QTest::newRow("real truncated") << true << 41.9 << qint64(0) << int(kCFNumberSInt32Type) << qint64(41) << false;
    // Conversion cuts towards zero, so -2.5 gives -2 and not -3.
    QTest::newRow("negative real truncated")
        << true << -2.5 << qint64(0) << int(kCFNumberSInt64Type) << qint64(-2) << false;
    // A real without a fraction converts without loss and so counts as exact.
    QTest::newRow("whole real") << true << 7.0 << qint64(0) << int(kCFNumberIntType) << qint64(7) << true;
    // Out of range for 64 bits, so the result is held at the largest value instead of wrapping.
    QTest::newRow("huge real") << true << 1e30 << qint64(0) << int(kCFNumberSInt64Type) << qint64(INT64_MAX) << false;
}

void TestCoreFoundation::numberConversion()
{
    QFETCH(bool, real);
    QFETCH(double, realValue);
    QFETCH(qint64, intValue);
    QFETCH(int, type);
    QFETCH(qint64, expected);
    QFETCH(bool, exact);
    const int64_t i = intValue;
    Ref n(real ? CFNumberCreate(nullptr, kCFNumberDoubleType, &realValue)
               : CFNumberCreate(nullptr, kCFNumberSInt64Type, &i));
    QCOMPARE(bool(CFNumberIsFloatType(n.get<CFNumberRef>())), real);
    // CFNumberGetValue writes as many bytes as the type asks for, so the variable has to match:
    // eight bytes here, four for both types in the other branch.
    if (type == kCFNumberSInt64Type) {
        int64_t out = 0;
        QCOMPARE(bool(CFNumberGetValue(n.get<CFNumberRef>(), type, &out)), exact);
        QCOMPARE(qint64(out), expected);
    } else {
        int32_t out = 0;
        QCOMPARE(bool(CFNumberGetValue(n.get<CFNumberRef>(), type, &out)), exact);
        QCOMPARE(qint64(out), expected);
    }
}

void TestCoreFoundation::referenceCounting()
{
    Ref value(CFStringCreateWithCString(nullptr, "v", kCFStringEncodingUTF8));
    // A newly created object carries one reference, the one held by this Ref.
    QCOMPARE(CFGetRetainCount(value.get()), CFIndex(1));
    {
        Ref array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        Ref dict(
            CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFArrayAppendValue(array.get<CFMutableArrayRef>(), value.get());
        CFDictionarySetValue(dict.get<CFMutableDictionaryRef>(), str("k"), value.get());
        // One from the Ref, one from the array and one from the dictionary.
        QCOMPARE(CFGetRetainCount(value.get()), CFIndex(3));
        // Replacing a value releases the old one.
        CFDictionarySetValue(dict.get<CFMutableDictionaryRef>(), str("k"), kCFBooleanTrue);
        // The dictionary gave its reference up, so the Ref and the array remain.
        QCOMPARE(CFGetRetainCount(value.get()), CFIndex(2));
        // CFRetain returns its argument. The release that follows balances it and keeps the counts
        // below right.
        QCOMPARE(CFRetain(value.get()), value.get());
        CFRelease(value.get());
        // Out of range and wrong-typed lookups find nothing.
        QVERIFY(!CFArrayGetValueAtIndex(array.get<CFArrayRef>(), 1));
        // A negative index must be caught as well, not turned into a huge unsigned one.
        QVERIFY(!CFArrayGetValueAtIndex(array.get<CFArrayRef>(), -1));
    }
    // The array was destroyed with the block and released its element.
    QCOMPARE(CFGetRetainCount(value.get()), CFIndex(1));

    // Constant strings are interned and outlive any number of releases.
    CFStringRef a = str("com.apple.mobile.installation_proxy");
    // Equal pointers, not just equal text: the same literal must give the same object.
    QCOMPARE(a, str("com.apple.mobile.installation_proxy"));
    CFRelease(a);
    CFRelease(a);
    // Still readable after two releases without a matching retain, which an ordinary object with
    // one reference would not survive.
    QCOMPARE(utf8Of(a), QByteArray("com.apple.mobile.installation_proxy"));
    CFRelease(kCFBooleanTrue);
    QVERIFY(CFBooleanGetValue(kCFBooleanTrue));
}

void TestCoreFoundation::dictionaryKeysByContent()
{
    Ref dict(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto d = dict.get<CFMutableDictionaryRef>();
    put(d, "Status", CFStringCreateWithCString(nullptr, "Installing", kCFStringEncodingUTF8));
    // A separate object with the same text as the key stored by put(), so a lookup that compared
    // pointers would fail.
    Ref key(CFStringCreateWithCString(nullptr, "Status", kCFStringEncodingUTF8));
    QVERIFY(CFDictionaryContainsKey(d, key.get()));
    QCOMPARE(utf8Of(CFDictionaryGetValue(d, key.get())), QByteArray("Installing"));
    // Add keeps an existing value; Set replaces it.
    CFDictionaryAddValue(d, key.get(), str("ignored"));
    QCOMPARE(utf8Of(CFDictionaryGetValue(d, str("Status"))), QByteArray("Installing"));
    CFDictionarySetValue(d, key.get(), str("Complete"));
    QCOMPARE(utf8Of(CFDictionaryGetValue(d, str("Status"))), QByteArray("Complete"));
    // Replacing a value through an equal key must not add a second entry.
    QCOMPARE(CFDictionaryGetCount(d), CFIndex(1));
    // Keys differ by case.
    QVERIFY(!CFDictionaryContainsKey(d, str("status")));
}

void TestCoreFoundation::mutability()
{
    const QByteArray xml = "<plist version=\"1.0\"><dict><key>a</key><array/></dict></plist>";
    Ref frozen(parseBytes(xml, kCFPropertyListImmutable));
    QVERIFY(frozen);
    // The cast gets past the compiler, so it is the object itself that has to refuse the change.
    // It does so silently, and the counts below are the proof.
    CFDictionarySetValue((CFMutableDictionaryRef)frozen.get(), str("b"), kCFBooleanTrue);
    auto inner = (CFMutableArrayRef)CFDictionaryGetValue(frozen.get<CFDictionaryRef>(), str("a"));
    // Nested containers of an immutable list are frozen too, not just the outermost one.
    CFArrayAppendValue(inner, kCFBooleanTrue);
    QCOMPARE(CFDictionaryGetCount(frozen.get<CFDictionaryRef>()), CFIndex(1));
    QCOMPARE(CFArrayGetCount(inner), CFIndex(0));

    // The same input and the same changes with the other option: the dictionary grows from 1 to 2
    // entries and the inner array from 0 to 1.
    Ref open(parseBytes(xml, kCFPropertyListMutableContainersAndLeaves));
    CFDictionarySetValue((CFMutableDictionaryRef)open.get(), str("b"), kCFBooleanTrue);
    inner = (CFMutableArrayRef)CFDictionaryGetValue(open.get<CFDictionaryRef>(), str("a"));
    CFArrayAppendValue(inner, kCFBooleanTrue);
    QCOMPARE(CFDictionaryGetCount(open.get<CFDictionaryRef>()), CFIndex(2));
    QCOMPARE(CFArrayGetCount(inner), CFIndex(1));
}

void TestCoreFoundation::damagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The lambda builds a small valid list and libplistBinary() frees it. The intact bytes are the
    // starting point for the cut row.
    QByteArray binary = libplistBinary([] {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "Status", plist_new_string("Complete"));
        return d;
    }());
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("Status: Complete");
    QTest::newRow("cut xml") << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Status</key>");
    // A binary list ends in a 32-byte trailer that tells where its objects are, so losing 10 bytes
    // makes that trailer unusable.
    QTest::newRow("cut binary") << binary.left(binary.size() - 10);
    QTest::newRow("binary header only") << QByteArray("bplist00");
    QByteArray deep;
    // Far above the 512 levels that acceptedEdges_data() shows to be the deepest allowed.
    for (int i = 0; i < 2000; ++i)
        deep += "<array>";
    QTest::newRow("nested too deep") << QByteArray("<plist version=\"1.0\">") + deep + "<true/>"
            + deep.replace("<array>", "</array>") + "</plist>";
    // Deep enough that any recursion over it, in libplist or here, runs out of stack.
    QTest::newRow("nested 300000 deep, XML") << nestedArrays(300000, false);
    QTest::newRow("nested 300000 deep, binary") << nestedArrays(300000, true);
    // Together with the 512-level rows in acceptedEdges_data() this pins the limit from both
    // sides. If the limit moves, change both tables.
    QTest::newRow("nested one past the limit, XML") << nestedArrays(513, false);
    QTest::newRow("nested one past the limit, binary") << nestedArrays(513, true);
    // A NUL inside a string or key makes the list not parse (libplist asserts on it).
    const QByteArray nul("a\0b", 3);
    // Strings and keys are tried separately, and in both formats, since a check on one of them
    // would not cover the other.
    QTest::newRow("NUL in a string, XML") << dictionaryWithRawStrings("k", nul, false);
    QTest::newRow("NUL in a key, XML") << dictionaryWithRawStrings(nul, "v", false);
    QTest::newRow("NUL in a string, binary") << dictionaryWithRawStrings("k", nul, true);
    QTest::newRow("NUL in a key, binary") << dictionaryWithRawStrings(nul, "v", true);
    // The length is given because the bytes contain zeros. Here the NUL is a 16-bit unit, so a
    // search for it has to know the string's encoding.
    QTest::newRow("NUL in a UTF-16 string, binary") << rawBinaryPlist({QByteArray("\x62\x00\x61\x00\x00", 5)});
    // Shared arrays, each holding the next twice: a few hundred bytes, 2^40 nodes once expanded.
    QList<QByteArray> doubling;
    // Object i refers twice to object i + 1, so the last array, number 39, points at number 40.
    // Any walk without a limit on the work would visit the leaf 2^40 times.
    for (int i = 0; i < 40; ++i)
        doubling.append(QByteArray(1, char(0xA2)) + binaryRef(quint32(i + 1)) + binaryRef(quint32(i + 1)));
    // Has to follow the loop, so that it becomes object 40, the one the last array refers to.
    doubling.append(QByteArray(1, char(0x09)));
    QTest::newRow("shared arrays doubling") << rawBinaryPlist(doubling);
    // Object 0 refers to object 0, so expanding it would never come to an end.
    QTest::newRow("array holding itself") << rawBinaryPlist({QByteArray(1, char(0xA1)) + binaryRef(0)});
    // The list has a single object, number 0, so reference 7 leads nowhere.
    QTest::newRow("reference past the objects") << rawBinaryPlist({QByteArray(1, char(0xA1)) + binaryRef(7)});
    // The count must be checked against the bytes present before it is used for a size or a loop.
    QTest::newRow("count past the end") << rawBinaryPlist({QByteArray("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)});
    QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF");
}

// What the guard lets through still reads in full: the deepest nesting allowed, strings whose
// bytes are near a NUL, a list behind a UTF-8 byte-order mark.
void TestCoreFoundation::acceptedEdges_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 0 stands for a dictionary whose key k holds value. Any other number is the depth of nested
    // arrays, and value is then unused.
    QTest::addColumn<int>("levels");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("deepest allowed, XML") << nestedArrays(512, false) << 512 << QByteArray();
    QTest::newRow("deepest allowed, binary") << nestedArrays(512, true) << 512 << QByteArray();
    QTest::newRow("control characters, binary")
        << dictionaryWithRawStrings("k", "a\x01b", true) << 0 << QByteArray("a\x01b");
    // The array tag inside the comment must not be counted as nesting, and the escaped character
    // must come back as a plain one.
    QTest::newRow("comment and doctype, XML")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><!-- <array> -->"
                      "<plist version=\"1.0\"><dict><key>k</key><string>v&gt;</string></dict></plist>")
        << 0 << QByteArray("v>");
    // The mark must be skipped before the format is recognised. Without a list behind it, it is an
    // error, as the last row of damagedInput_data() expects.
    QTest::newRow("byte-order mark, XML")
        << QByteArray("\xEF\xBB\xBF") + dictionaryWithRawStrings("k", "v", false) << 0 << QByteArray("v");
}

void TestCoreFoundation::acceptedEdges()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, levels);
    QFETCH(QByteArray, value);
    QByteArray error;
    Ref parsed(parseBytes(bytes, kCFPropertyListImmutable, &error));
    // Shows the parser's own message if a row is rejected.
    QVERIFY2(parsed, error.constData());
    if (levels == 0) {
        QCOMPARE(CFGetTypeID(parsed.get()), CFDictionaryGetTypeID());
        QCOMPARE(utf8Of(CFDictionaryGetValue(parsed.get<CFDictionaryRef>(), str("k"))), value);
        return;
    }
    // Borrowed from parsed, which keeps the whole tree alive during the walk, so nothing is
    // released on the way down.
    CFTypeRef node = parsed.get();
    for (int i = 0; i < levels; ++i) {
        QCOMPARE(CFGetTypeID(node), CFArrayGetTypeID());
        QCOMPARE(CFArrayGetCount((CFArrayRef)node), CFIndex(1));
        node = CFArrayGetValueAtIndex((CFArrayRef)node, 0);
    }
    // After 512 steps the walk must stand on the innermost value, so no level was lost or added.
    QCOMPARE(node, CFTypeRef(kCFBooleanTrue));
}

void TestCoreFoundation::damagedInput()
{
    QFETCH(QByteArray, bytes);
    QByteArray error;
    Ref parsed(parseBytes(bytes, kCFPropertyListImmutable, &error));
    QVERIFY(!parsed);
    // A failure has to come with a reason, since callers have nothing else to report.
    QVERIFY(!error.isEmpty());
}

void TestCoreFoundation::nullAndWrongType_data()
{
    QTest::addColumn<Check>("check");
    // Static because the checks run after this function has returned. They are shared by the rows
    // and deliberately keep their one reference until the process ends.
    static CFTypeRef number = numberOf(5);
    static CFTypeRef text = CFStringCreateWithCString(nullptr, "text", kCFStringEncodingUTF8);
    static CFTypeRef dict =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Readable memory that is not a CF object: the library has to notice this from the pointer or
    // its content and treat it like null.
    static const int notAnObject[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char buf[16] = {};

    // Three kinds of bad argument for the same calls: no object, a real object of the wrong type,
    // and memory that is no object.
    for (CFTypeRef bad : {CFTypeRef(nullptr), number, CFTypeRef(notAnObject)}) {
        const QByteArray what = !bad ? "null" : bad == number ? "number" : "foreign";
        const auto row = [&](const char *name, Check c) {
            // The tag joins function and kind, as in CFArrayGetCount(null). QtTest copies it, so
            // the temporary string may go.
            QTest::newRow((QByteArray(name) + "(" + what + ")").constData()) << c;
        };
        row("CFStringGetLength", [=] { return CFStringGetLength((CFStringRef)bad) == 0; });
        // Marked mutable because the lambda writes to its own copy of buf, not to the array in
        // this function.
        row("CFStringGetCString",
            [=]() mutable { return !CFStringGetCString((CFStringRef)bad, buf, sizeof buf, kCFStringEncodingUTF8); });
        row("CFStringGetCStringPtr", [=] { return !CFStringGetCStringPtr((CFStringRef)bad, kCFStringEncodingUTF8); });
        row("CFDictionaryGetValue dict", [=] { return !CFDictionaryGetValue((CFDictionaryRef)bad, text); });
        row("CFDictionaryGetValue key", [=] { return !CFDictionaryGetValue((CFDictionaryRef)dict, bad); });
        row("CFDictionaryContainsKey", [=] { return !CFDictionaryContainsKey((CFDictionaryRef)bad, text); });
        // Tries the bad pointer as dictionary, as key and as value. The shared dictionary must
        // stay empty, because other rows use it.
        row("CFDictionarySetValue", [=] {
            CFDictionarySetValue((CFMutableDictionaryRef)bad, text, text);
            CFDictionarySetValue((CFMutableDictionaryRef)dict, bad, text);
            // A stored number would leave an entry behind and break the count below.
            if (bad != number) // a number is a fine value
                CFDictionarySetValue((CFMutableDictionaryRef)dict, text, bad);
            return CFDictionaryGetCount((CFDictionaryRef)dict) == 0;
        });
        row("CFDictionaryGetCount", [=] { return CFDictionaryGetCount((CFDictionaryRef)bad) == 0; });
        // There is no result to look at; the row passes if the call returns.
        row("CFArrayAppendValue", [=] {
            CFArrayAppendValue((CFMutableArrayRef)bad, text);
            return true;
        });
        row("CFArrayGetCount", [=] { return CFArrayGetCount((CFArrayRef)bad) == 0; });
        row("CFArrayGetValueAtIndex", [=] { return !CFArrayGetValueAtIndex((CFArrayRef)bad, 0); });
        row("CFDataGetLength", [=] { return CFDataGetLength((CFDataRef)bad) == 0; });
        row("CFDataGetBytePtr", [=] { return !CFDataGetBytePtr((CFDataRef)bad); });
        row("CFDataGetBytes", [=]() mutable {
            // The marker shows whether anything was written: the first byte must still be 7
            // afterwards.
            std::memset(buf, 7, sizeof buf);
            CFDataGetBytes((CFDataRef)bad, CFRange{0, 4}, reinterpret_cast<uint8_t *>(buf));
            return buf[0] == 7;
        });
        // A lone number can be a property list, so that case passes without making the call.
        row("CFPropertyListCreateXMLData", [=] { return bad == number || !CFPropertyListCreateXMLData(nullptr, bad); });
        row("CFPropertyListCreateFromXMLData", [=] {
            CFStringRef err = nullptr;
            CFTypeRef p = CFPropertyListCreateFromXMLData(nullptr, (CFDataRef)bad, 0, &err);
            // The error must be a real string, because the caller is going to read and release it.
            const bool ok = !p && CFGetTypeID(err) == CFStringGetTypeID();
            CFRelease(err);
            return ok;
        });
        row("CFURLCreateWithFileSystemPath",
            [=] { return !CFURLCreateWithFileSystemPath(nullptr, (CFStringRef)bad, kCFURLPOSIXPathStyle, false); });
        row("CFReadStreamCreateWithFile", [=] { return !CFReadStreamCreateWithFile(nullptr, (CFURLRef)bad); });
        row("CFReadStreamOpen", [=] {
            // Closing a stream that was never opened, or is none, must do no harm either.
            CFReadStreamClose((CFReadStreamRef)bad);
            return !CFReadStreamOpen((CFReadStreamRef)bad);
        });
        row("CFPropertyListCreateFromStream", [=] {
            CFStringRef err = nullptr;
            CFPropertyListFormat format = 0;
            CFTypeRef p = CFPropertyListCreateFromStream(nullptr, (CFReadStreamRef)bad, 0, 2, &format, &err);
            // On failure the format must be left as the caller set it.
            const bool ok = !p && err && format == 0;
            CFRelease(err);
            return ok;
        });
        row("CFBooleanGetValue", [=] { return !CFBooleanGetValue((CFBooleanRef)bad); });
        row("CFRelease and CFGetTypeID", [=] {
            // The number is left out because a release here would drop the one reference that the
            // other rows depend on.
            if (bad != number) {
                CFRelease(bad);
                return CFGetTypeID(bad) == 0 && !CFRetain(bad) && CFGetRetainCount(bad) == 0;
            }
            return true;
        });
        // For the number this call is the valid one, so there is nothing to refuse.
        if (bad != number) {
            row("CFNumberGetValue", [=] {
                int32_t v = 99;
                // The variable must be untouched as well, so that a caller's default survives a
                // failed read.
                return !CFNumberGetValue((CFNumberRef)bad, kCFNumberSInt32Type, &v) && v == 99;
            });
        }
    }
    QTest::newRow("CFNumberGetValue(text)") << Check([] {
        int64_t v = 99;
        return !CFNumberGetValue((CFNumberRef)text, kCFNumberSInt64Type, &v) && v == 99;
    });
    QTest::newRow("CFNumberGetValue(null out)")
        << Check([] { return !CFNumberGetValue((CFNumberRef)number, kCFNumberSInt64Type, nullptr); });
    QTest::newRow("CFNumberCreate(null, unknown type)") << Check([] {
        const int v = 1;
        // Two separate refusals: no value to read from, and a type the library does not know.
        return !CFNumberCreate(nullptr, kCFNumberIntType, nullptr) && !CFNumberCreate(nullptr, 99, &v);
    });
    QTest::newRow("CFStringCreate(null, invalid UTF-8)") << Check([] {
        // The second string opens a two-byte sequence and does not continue it; the last holds a
        // byte that never occurs in UTF-8.
        return !CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8)
            && !CFStringCreateWithCString(nullptr, "\xC3(", kCFStringEncodingUTF8)
            && !__CFStringMakeConstantString(nullptr) && !__CFStringMakeConstantString("\xFF");
    });
    QTest::newRow("CFDataCreate(null bytes)")
        << Check([] { return !CFDataCreate(nullptr, nullptr, 4) && !CFDataCreate(nullptr, nullptr, -1); });
    QTest::newRow("CFDataGetBytes(out of range)") << Check([] {
        Ref data(CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>("abc"), 3));
        uint8_t out[8] = {7, 7, 7, 7};
        // Starts inside the data but ends at 4, one past its 3 bytes. Nothing may be copied then,
        // not even the byte that exists.
        CFDataGetBytes(data.get<CFDataRef>(), CFRange{2, 2}, out);
        CFDataGetBytes(data.get<CFDataRef>(), CFRange{-1, 1}, out);
        CFDataGetBytes(data.get<CFDataRef>(), CFRange{0, 3}, nullptr);
        return out[0] == 7;
    });
    QTest::newRow("CFStringGetCString(null buffer)") << Check([] {
        // A size of 0 leaves no room even for the NUL, so the made-up address in the second call
        // must never be written to.
        return !CFStringGetCString((CFStringRef)text, nullptr, 10, kCFStringEncodingUTF8)
            && !CFStringGetCString((CFStringRef)text, reinterpret_cast<char *>(1), 0, kCFStringEncodingUTF8);
    });
}

void TestCoreFoundation::nullAndWrongType()
{
    QFETCH(Check, check);
    // The table is complete before the first check runs, and each check brings its own captured
    // arguments.
    QVERIFY(check());
}

void TestCoreFoundation::fromStream_data()
{
    QTest::addColumn<QString>("kind");
    // What the caller puts in the format variable before the call. Rows that parse expect the
    // format found in the file, whatever was preset; rows that fail expect the preset unchanged.
    QTest::addColumn<CFPropertyListFormat>("presetFormat");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<CFPropertyListFormat>("formatOut");
    const auto xml = CFPropertyListFormat(kCFPropertyListXMLFormat_v1_0);
    const auto bin = CFPropertyListFormat(kCFPropertyListBinaryFormat_v1_0);
    QTest::newRow("xml, xml expected") << "xml" << xml << true << xml;
    QTest::newRow("xml, binary expected") << "xml" << bin << true << xml;
    QTest::newRow("binary, binary expected") << "binary" << bin << true << bin;
    QTest::newRow("binary, xml expected") << "binary" << xml << true << bin;
    QTest::newRow("missing") << "missing" << xml << false << xml;
    QTest::newRow("folder") << "folder" << bin << false << bin;
    QTest::newRow("empty") << "empty" << xml << false << xml;
    QTest::newRow("damaged") << "damaged" << bin << false << bin;
}

void TestCoreFoundation::fromStream()
{
    QFETCH(QString, kind);
    QFETCH(CFPropertyListFormat, presetFormat);
    QFETCH(bool, parses);
    QFETCH(CFPropertyListFormat, formatOut);

    QTemporaryDir dir;
    // A space and non-ASCII characters in the name make sure the path reaches the file system as
    // UTF-8.
    QString path = dir.filePath(QStringLiteral("信息 Info.plist"));
    {
        Ref content(makeEveryType());
        QFile f(path);
        // The kinds missing and folder write no file at all.
        if (kind == "xml" || kind == "binary" || kind == "empty" || kind == "damaged") {
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (kind != "empty") {
                Ref data(CFPropertyListCreateData(
                    nullptr, content.get(),
                    kind == "xml" ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
                QByteArray bytes = bytesOf(data.get<CFDataRef>());
                if (kind == "damaged")
                    bytes.chop(bytes.size() / 2);
                f.write(bytes);
            }
        }
        if (kind == "folder")
            path = dir.path();
    }

    Ref url(CFURLCreateWithFileSystemPath(nullptr, str(path.toUtf8().constData()), kCFURLWindowsPathStyle, false));
    QVERIFY(url);
    // Creating the stream works for a missing file too; the problem is reported when it is opened.
    Ref stream(CFReadStreamCreateWithFile(nullptr, url.get<CFURLRef>()));
    QVERIFY(stream);
    // Empty and damaged files do open, and fail later in the parser.
    QCOMPARE(bool(CFReadStreamOpen(stream.get<CFReadStreamRef>())), kind != "missing" && kind != "folder");
    CFPropertyListFormat format = presetFormat;
    CFStringRef err = nullptr;
    // Called even if opening failed, since the reason is then expected in err.
    Ref plist(CFPropertyListCreateFromStream(nullptr, stream.get<CFReadStreamRef>(), 0,
                                             kCFPropertyListMutableContainersAndLeaves, &format, &err));
    // Takes over the reference, so err stays readable until the end of the test and is released on
    // each way out.
    Ref error(err);
    CFReadStreamClose(stream.get<CFReadStreamRef>());
    QCOMPARE(bool(plist), parses);
    QCOMPARE(format, formatOut);
    if (parses) {
        QVERIFY(!err);
        // The same content must arrive through a stream as through bytes in memory.
        checkEveryType(plist.get());
        // Mutable containers, as asked.
        CFDictionarySetValue((CFMutableDictionaryRef)plist.get(), str("added"), kCFBooleanTrue);
        QVERIFY(CFDictionaryContainsKey(plist.get<CFDictionaryRef>(), str("added")));
    } else {
        QCOMPARE(CFGetTypeID(err), CFStringGetTypeID());
        QVERIFY(!utf8Of(err).isEmpty());
        // The cause of the failed open must reach the message from the parser, not be replaced by
        // a general one about bad data.
        if (kind == "missing")
            QVERIFY2(utf8Of(err).contains("No such file"), utf8Of(err).constData());
    }
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestCoreFoundation)
#include "tst_corefoundation.moc"
