// The icons of the installed-app list: the springboard's icon requests, sent ahead in batches,
// and its replies.
#include "mobiledevicebridge_p.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace bridge;

namespace {

// An icon reply as the device's property-list writer lays it out, around the image's base64
// text. A reply in exactly this form is taken as it stands; any other goes through the parse.
constexpr std::string_view kIconReplyHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                            "<plist version=\"1.0\">\n"
                                            "<dict>\n"
                                            "\t<key>pngData</key>\n"
                                            "\t<data>";
constexpr std::string_view kIconReplyTail = "</data>\n"
                                            "</dict>\n"
                                            "</plist>\n";

// Appends the icon request of `app` to `frames`; false when it cannot be written.
bool appendIconRequest(const remoteApp &app, std::string *frames)
{
    const std::string text = iconRequestText(app.identifier);
    if (!text.empty())
        return appendFrame(text.data(), text.size(), frames);
    CFRef request = makeDictionary();
    CFRef bundleId = makeString(app.identifier);
    setValue(request, literal("command"), literal("getIconPNGData"));
    setValue(request, literal("bundleId"), bundleId.get());
    return appendFrame(request.get(), frames);
}

// Copies `length` bytes to the C heap for the record; false when there is no room.
bool storeIcon(remoteApp &app, const void *bytes, size_t length)
{
    auto *copy = static_cast<unsigned char *>(malloc(length));
    if (!copy)
        return false;
    memcpy(copy, bytes, length);
    app.iconPng = copy;
    app.iconSize = int64_t(length);
    return true;
}

// Reads the reply to the icon request of `app`. An empty or unreadable reply, or one without
// image data, leaves that app without an icon and the next reply is read. False only when the
// stream is out of step (no reply in time, the connection cut, a length too large to read):
// every later reply would be taken for the wrong app or wait for the full time-out.
bool receiveIconReply(int socket, remoteApp &app)
{
    std::string body;
    if (!receiveFrame(socket, &body))
        return false;
    if (body.empty())
        return true;
    const uint32_t bodyLength = uint32_t(body.size());
    QByteArray direct;
    if (iconDataOfWrittenReply(body.data(), bodyLength, &direct)) {
        if (!direct.isEmpty())
            storeIcon(app, direct.constData(), size_t(direct.size()));
        return true;
    }
    CFRef reply(plistFromFrame(reinterpret_cast<const unsigned char *>(body.data()), bodyLength));
    if (!reply)
        return true;
    CFTypeRef png = valueFor(reply.get(), literal("pngData"));
    if (!hasType(png, &CFFunctions::dataType))
        return true;
    const CFIndex length = cf()->CFDataGetLength(static_cast<CFDataRef>(png));
    if (length > 0)
        storeIcon(app, cf()->CFDataGetBytePtr(static_cast<CFDataRef>(png)), size_t(length));
    return true;
}

} // namespace

std::string bridge::iconRequestText(const char *identifier)
{
    if (!identifier || !*identifier)
        return {};
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n"
                       "\t<key>command</key>\n"
                       "\t<string>getIconPNGData</string>\n"
                       "\t<key>bundleId</key>\n"
                       "\t<string>";
    for (const char *c = identifier; *c; ++c) {
        switch (*c) {
        case '&':
            text += "&amp;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        default:
            if (*c < 0x20 || *c > 0x7e)
                return {};
            text += *c;
        }
    }
    text += "</string>\n"
            "</dict>\n"
            "</plist>\n";
    return text;
}

bool bridge::decodeBase64(std::string_view text, QByteArray *out)
{
    QByteArray compact(qsizetype(text.size()), Qt::Uninitialized);
    const char *const end = std::remove_copy_if(text.begin(), text.end(), compact.data(),
                                                [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    compact.truncate(end - compact.constData());
    // Without its '=' padding a last group is refused: the property-list parse reads it otherwise.
    if (compact.size() % 4 != 0)
        return false;
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(std::move(compact), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    *out = std::move(*decoded);
    return true;
}

bool bridge::iconDataOfWrittenReply(const char *text, size_t length, QByteArray *png)
{
    if (!text)
        return false;
    const std::string_view reply(text, length);
    if (reply.size() < kIconReplyHead.size() + kIconReplyTail.size()
        || reply.substr(0, kIconReplyHead.size()) != kIconReplyHead
        || reply.substr(reply.size() - kIconReplyTail.size()) != kIconReplyTail)
        return false;
    // Base64 and white space only, so no markup can hide between the two fixed ends.
    return decodeBase64(
        reply.substr(kIconReplyHead.size(), reply.size() - kIconReplyHead.size() - kIconReplyTail.size()), png);
}

IconPipeline::IconPipeline(int socket, remoteApp *apps, int count)
    : m_socket(socket)
    , m_apps(apps)
    , m_count(count)
    , m_answering(socket > 0)
    , m_failedAt(count)
{
}

void IconPipeline::fetch(int index)
{
    if (m_next <= index)
        fill(index + kAheadMost);
    if (!m_answering)
        return;
    if (index >= m_failedAt) {
        // The request of this app could not be sent: nothing is asked for any more.
        m_answering = false;
        return;
    }
    if (m_apps[index].identifier)
        m_answering = receiveIconReply(m_socket, m_apps[index]);
    if (m_next - (index + 1) < kAheadLeast)
        fill(index + 1 + kAheadMost);
}

void IconPipeline::fill(int upTo)
{
    upTo = std::min(upTo, m_count);
    if (!m_answering)
        return;
    const int first = m_next;
    int unwritable = m_failedAt;
    std::string frames;
    for (; m_next < upTo && m_next < m_failedAt; ++m_next) {
        if (m_apps[m_next].identifier && !appendIconRequest(m_apps[m_next], &frames)) {
            unwritable = m_next++;
            break;
        }
    }
    // The requests before one that cannot be written still go out.
    if (!frames.empty() && !sendFrames(m_socket, frames))
        m_failedAt = first;
    else
        m_failedAt = std::min(m_failedAt, unwritable);
}
