// One reply page of the installation service's app browse, read into what the listings use:
// from its XML text directly when it has the plain form the device writes, otherwise from the
// full property-list parse. Both give the same values for the same page.
#include "mobiledevicebridge_p.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

using namespace bridge;

namespace {

// ---- The plain XML form: dictionaries, arrays, keys, strings, integers and booleans, with
// the five named entities. Anything else (binary lists, reals, data, dates, numeric character
// references, comments, CDATA, carriage returns, control characters, invalid UTF-8, duplicate
// keys, deep nesting) is left to the full parse.

struct PlainValue
{
    enum Kind { String, Integer, Boolean, Array, Dictionary } kind = String;
    std::string text;
    int64_t integer = 0;
    std::vector<PlainValue> items;   // array items, or dictionary values
    std::vector<std::string> keys;   // dictionary keys, one per value

    const PlainValue *value(std::string_view key) const
    {
        if (kind != Dictionary)
            return nullptr;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key)
                return &items[i];
        }
        return nullptr;
    }
};

constexpr int kPlainDepth = 8;
// The duplicate check looks at every earlier key: a dictionary beyond this goes to the full parse.
constexpr size_t kPlainKeys = 256;

bool validUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const unsigned char *const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            // XML allows tab and line feed; a carriage return would be normalised.
            if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            ++p;
            continue;
        }
        int length;
        uint32_t least;
        uint32_t code;
        if ((c & 0xe0) == 0xc0) {
            length = 2, least = 0x80, code = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3, least = 0x800, code = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4, least = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

// The inside of a declaration or a tag that is skipped: text the full parse also skips to the
// same '>' (it honours double quotes, so they must pair up; no internal subset).
bool plainSkipped(std::string_view text)
{
    return std::count(text.begin(), text.end(), '"') % 2 == 0 && text.find('[') == std::string_view::npos
           && validUtf8(text);
}

class PlainReader
{
public:
    PlainReader(const char *text, size_t length) : m_at(text), m_end(text + length) {}

    // The declaration, document type and opening <plist> tag of the plain form.
    bool open()
    {
        if (!skipDeclaration("<?xml") || !skipDeclaration("<!DOCTYPE"))
            return false;
        skipSpace();
        if (!take("<plist"))
            return false;
        const char *close = find('>');
        if (!close || memchr(m_at, '<', size_t(close - m_at)) || (m_at < close && !isSpace(*m_at))
            || close[-1] == '/' || !plainSkipped(std::string_view(m_at, size_t(close - m_at))))
            return false;
        m_at = close + 1;
        return true;
    }

    // The closing </plist> tag, and nothing after it but white space.
    bool close()
    {
        skipSpace();
        if (!take("</plist>"))
            return false;
        skipSpace();
        return m_at == m_end;
    }

    bool document(PlainValue *root) { return open() && value(root, 0) && close(); }

    const char *position() const { return m_at; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }

    void skipSpace()
    {
        while (m_at < m_end && isSpace(*m_at))
            ++m_at;
    }

    bool take(std::string_view literal)
    {
        if (size_t(m_end - m_at) < literal.size() || memcmp(m_at, literal.data(), literal.size()) != 0)
            return false;
        m_at += literal.size();
        return true;
    }

    const char *find(char c) const { return static_cast<const char *>(memchr(m_at, c, size_t(m_end - m_at))); }

    // A declaration or document type, skipped to its end.
    bool skipDeclaration(std::string_view opening)
    {
        skipSpace();
        if (!take(opening))
            return true;
        const char *close = find('>');
        if (!close || memchr(m_at, '<', size_t(close - m_at)) || !plainSkipped(std::string_view(m_at, size_t(close - m_at))))
            return false;
        // The XML declaration ends with "?>".
        if (opening == "<?xml" && (close == m_at || close[-1] != '?'))
            return false;
        m_at = close + 1;
        return true;
    }

    // The text up to the next tag, with its entities replaced; false for anything the full
    // parse might read otherwise.
    bool text(std::string *out)
    {
        const char *stop = find('<');
        if (!stop)
            return false;
        const std::string_view raw(m_at, size_t(stop - m_at));
        m_at = stop;
        if (raw.find('&') == std::string_view::npos) {
            out->assign(raw);
        } else {
            out->clear();
            out->reserve(raw.size());
            for (size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] != '&') {
                    out->push_back(raw[i]);
                    continue;
                }
                static const std::pair<std::string_view, char> entities[] = {
                    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
                bool known = false;
                for (const auto &[name, c] : entities) {
                    if (raw.substr(i, name.size()) == name) {
                        out->push_back(c);
                        i += name.size() - 1;
                        known = true;
                        break;
                    }
                }
                if (!known)
                    return false;
            }
        }
        return validUtf8(*out);
    }

    // <name>text</name>, or <name/> for an empty text.
    bool element(std::string_view name, std::string *content)
    {
        const std::string open = "<" + std::string(name) + ">";
        const std::string empty = "<" + std::string(name) + "/>";
        if (take(empty)) {
            content->clear();
            return true;
        }
        if (!take(open) || !text(content))
            return false;
        return take("</") && take(name) && take(">");
    }

    static bool integer(const std::string &digits, int64_t *out)
    {
        // Plain decimal only; other spellings are left to the full parse.
        size_t at = digits.size() > 1 && digits[0] == '-' ? 1 : 0;
        const size_t count = digits.size() - at;
        if (count == 0 || count > 18 || (digits[at] == '0' && (count > 1 || at == 1)))
            return false;
        int64_t value = 0;
        for (; at < digits.size(); ++at) {
            if (digits[at] < '0' || digits[at] > '9')
                return false;
            value = value * 10 + (digits[at] - '0');
        }
        *out = digits[0] == '-' ? -value : value;
        return true;
    }

    bool value(PlainValue *out, int depth)
    {
        skipSpace();
        if (depth > kPlainDepth || m_at == m_end || *m_at != '<')
            return false;
        if (take("<true/>")) {
            out->kind = PlainValue::Boolean;
            out->integer = 1;
            return true;
        }
        if (take("<false/>")) {
            out->kind = PlainValue::Boolean;
            out->integer = 0;
            return true;
        }
        if (m_end - m_at > 7 && memcmp(m_at, "<string", 7) == 0) {
            out->kind = PlainValue::String;
            return element("string", &out->text);
        }
        if (m_end - m_at > 8 && memcmp(m_at, "<integer", 8) == 0) {
            out->kind = PlainValue::Integer;
            std::string digits;
            return element("integer", &digits) && integer(digits, &out->integer);
        }
        if (take("<array/>")) {
            out->kind = PlainValue::Array;
            return true;
        }
        if (take("<dict/>")) {
            out->kind = PlainValue::Dictionary;
            return true;
        }
        if (take("<array>")) {
            out->kind = PlainValue::Array;
            for (;;) {
                skipSpace();
                if (take("</array>"))
                    return true;
                out->items.emplace_back();
                if (!value(&out->items.back(), depth + 1))
                    return false;
            }
        }
        if (take("<dict>")) {
            out->kind = PlainValue::Dictionary;
            for (;;) {
                skipSpace();
                if (take("</dict>"))
                    return true;
                std::string key;
                // An empty key element (<key/>) is read otherwise by the full parse.
                if (out->keys.size() >= kPlainKeys || m_end - m_at < 6 || memcmp(m_at, "<key/>", 6) == 0
                    || !element("key", &key) || out->value(key))
                    return false; // a duplicate key: which one counts is the parser's choice
                out->keys.push_back(std::move(key));
                out->items.emplace_back();
                if (!value(&out->items.back(), depth + 1))
                    return false;
            }
        }
        return false;
    }

    const char *m_at;
    const char *const m_end;
};

void fillEntry(const PlainValue &item, BrowseEntry *entry)
{
    entry->dictionary = item.kind == PlainValue::Dictionary;
    if (!entry->dictionary)
        return;
    for (size_t field = 0; field < kBrowseFieldCount; ++field) {
        const PlainValue *value = item.value(kBrowseFields[field]);
        if (!value)
            continue;
        if (value->kind == PlainValue::String)
            entry->strings[field] = value->text;
        else if (value->kind == PlainValue::Integer)
            entry->numbers[field] = value->integer;
    }
}

} // namespace

const char *bridge::plainPlistContent(const char *text, size_t length)
{
    PlainReader reader(text, length);
    return text && reader.open() ? reader.position() : nullptr;
}

bool bridge::plainPlistClosed(const char *at, const char *end)
{
    return PlainReader(at, size_t(end - at)).close();
}

bool bridge::browsePageFromText(const char *text, size_t length, BrowsePage *page)
{
    PlainValue root;
    if (!text || !PlainReader(text, length).document(&root) || root.kind != PlainValue::Dictionary)
        return false;
    *page = BrowsePage();
    if (const PlainValue *status = root.value("Status"); status && status->kind == PlainValue::String)
        page->status = status->text;
    if (const PlainValue *total = root.value("Total"); total && total->kind == PlainValue::Integer) {
        // A count the 32-bit read would change is left to the full parse.
        if (total->integer < INT_MIN || total->integer > INT_MAX)
            return false;
        page->total = int(total->integer);
    }
    const PlainValue *list = root.value("CurrentList");
    page->hasList = list && list->kind == PlainValue::Array;
    if (page->hasList) {
        page->items.resize(list->items.size());
        for (size_t i = 0; i < list->items.size(); ++i)
            fillEntry(list->items[i], &page->items[i]);
    }
    return true;
}

bool bridge::browsePageFromPlist(CFTypeRef reply, BrowsePage *page)
{
    if (!hasType(reply, &CFFunctions::dictionaryType))
        return false;
    *page = BrowsePage();
    page->status = stringFor(reply, literal("Status"));
    page->total = cfNumberToInt(static_cast<CFNumberRef>(valueFor(reply, literal("Total"))));
    CFTypeRef list = valueFor(reply, literal("CurrentList"));
    page->hasList = hasType(list, &CFFunctions::arrayType);
    if (!page->hasList)
        return true;
    const CFIndex count = cf()->CFArrayGetCount(static_cast<CFArrayRef>(list));
    page->items.resize(size_t(count));
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef item = cf()->CFArrayGetValueAtIndex(static_cast<CFArrayRef>(list), i);
        BrowseEntry &entry = page->items[size_t(i)];
        entry.dictionary = hasType(item, &CFFunctions::dictionaryType);
        if (!entry.dictionary)
            continue;
        for (size_t field = 0; field < kBrowseFieldCount; ++field) {
            CFTypeRef value = valueFor(item, cf()->__CFStringMakeConstantString(kBrowseFields[field]));
            if (hasType(value, &CFFunctions::stringType)) {
                std::unique_ptr<char, decltype(&free)> text(cfStringCopyUtf8(static_cast<CFStringRef>(value)), &free);
                if (text)
                    entry.strings[field] = std::string(text.get());
            } else {
                entry.numbers[field] = cfNumberToInt64(static_cast<CFNumberRef>(value));
            }
        }
    }
    return true;
}
