/*
 * Serves one connection to a simulated device service on a thread of its own. The loop reads a
 * framed property list, records it on the device and hands it to the handler for its command; a
 * handler returning false ends the connection. Nearly all answers go through reply, where the
 * faults set on the device delay, distort or cut them off. The device is shared with other
 * sessions and guarded by its mutex, which reply takes itself, so handlers must let go of it
 * before answering.
 */
#include "servicesession.h"

#include "device.h"
#include "frameio.h"
#include "packagereader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

namespace simdev {
namespace {

constexpr const char *kInstallationProxy = "com.apple.mobile.installation_proxy";
constexpr const char *kSpringboard = "com.apple.springboardservices";
constexpr const char *kMediaFolder = "/private/var/mobile/Media/";

struct Step
{
    const char *status;
    int percent;
};
// The statuses a device reports while it installs a package.
const Step kInstallSteps[] = {
    {"CreatingStagingDirectory", 5},  {"ExtractingPackage", 15},       {"InspectingPackage", 20},
    {"TakingInstallLock", 20},        {"PreflightingApplication", 30}, {"InstallingEmbeddedProfile", 30},
    {"VerifyingApplication", 40},     {"CreatingContainer", 50},       {"InstallingApplication", 60},
    {"PostflightingApplication", 70}, {"SandboxingApplication", 80},   {"GeneratingApplicationMap", 90},
};

// These keys are exempt at every depth, so under the fault a program can still tell progress,
// completion and errors apart.
bool keepsType(const std::string &key)
{
    return key == "Status" || key == "Error" || key == "ErrorDescription";
}

// The "wrongTypes" fault: numbers become strings, strings numbers, data a string.
plist_t retype(plist_t node)
{
    // The result is a new tree owned by the caller, and the input stays unchanged. {"Status":
    // "Complete", "Total": 3} becomes {"Status": "Complete", "Total": "3"}. Kinds not listed, such
    // as booleans, are copied.
    switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return plist_new_string(std::to_string(v).c_str());
    }
    case PLIST_STRING:
        return plist_new_uint(7);
    case PLIST_DATA:
        return plist_new_string("data");
    case PLIST_ARRAY: {
        plist_t out = plist_new_array();
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            plist_array_append_item(out, retype(plist_array_get_item(node, i)));
        return out;
    }
    case PLIST_DICT: {
        plist_t out = plist_new_dict();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char *key = nullptr;
        plist_t value = nullptr;
        // libplist allocates each key for the caller, hence the free in every round, but only
        // lends the value, which is therefore copied or rebuilt. A null value marks the end.
        for (plist_dict_next_item(node, it, &key, &value); value; plist_dict_next_item(node, it, &key, &value)) {
            plist_dict_set_item(out, key, keepsType(key) ? plist_copy(value) : retype(value));
            free(key);
            key = nullptr;
        }
        free(key);
        free(it);
        return out;
    }
    default:
        return plist_copy(node);
    }
}

// Makes a folder name shaped like a UUID from two hashes, so one identifier maps to the same
// folder throughout a run. The first hash fills the groups of 8, 4 and 4 digits, the second those
// of 4 and 12: 36 characters in all, which the buffer holds with its terminator.
std::string containerPath(const std::string &bundleId, const std::string &appName)
{
    char uuid[40];
    const size_t h1 = std::hash<std::string>()(bundleId);
    const size_t h2 = std::hash<std::string>()(bundleId + "#");
    std::snprintf(uuid, sizeof uuid, "%08X-%04X-%04X-%04X-%012llX", unsigned(h1 >> 32), unsigned(h1 >> 16) & 0xffff,
                  unsigned(h1) & 0xffff, unsigned(h2 >> 48) & 0xffff, (unsigned long long)(h2 & 0xffffffffffffULL));
    return std::string("/private/var/mobile/Containers/Bundle/Application/") + uuid + "/" + appName;
}

} // namespace

// The session owns fd from here on and closes it in the destructor. Nothing is read until start()
// is called.
ServiceSession::ServiceSession(std::shared_ptr<Device> device, std::string service, int fd)
    : m_device(std::move(device))
    , m_service(std::move(service))
    , m_fd(fd)
{
}

ServiceSession::~ServiceSession()
{
    // The order matters: close() wakes the thread, join() waits for it, and only then is the
    // descriptor released. Released earlier, its number could be reused while the thread still
    // reads from it.
    close();
    join();
    ::close(m_fd);
}

void ServiceSession::start()
{
    m_thread = std::thread(&ServiceSession::run, this);
}

// Asks the thread to stop without waiting for it, and leaves the descriptor open. It takes the
// device mutex, so the caller must not hold it.
void ServiceSession::close()
{
    {
        // pause() tests the flag with this mutex held, so setting it under the lock keeps the
        // notification from falling between its test and its wait.
        std::lock_guard<std::mutex> lock(m_device->mutex);
        m_closing = true;
    }
    m_device->changed.notify_all();
    ::shutdown(m_fd, SHUT_RDWR);
}

void ServiceSession::join()
{
    // A thread cannot join itself, so a call from the session's own thread does nothing.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

// Returns false so that a handler can end the session with "return hangUp()". The shutdown also
// lets the other side see the end while the descriptor is still open.
bool ServiceSession::hangUp()
{
    ::shutdown(m_fd, SHUT_RDWR);
    return false;
}

// Asks without waiting. Unread data does not count as gone, because only hang-up and error events
// are looked at.
bool ServiceSession::peerGone() const
{
    pollfd p{m_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

void ServiceSession::run()
{
    const bool framed = m_service == kInstallationProxy || m_service == kSpringboard;
    while (!m_closing) {
        // Other services have no protocol here: their bytes are read and dropped until the peer
        // closes or the socket fails.
        if (!framed) {
            char byte;
            if (::recv(m_fd, &byte, 1, 0) <= 0)
                break;
            continue;
        }
        std::string body;
        if (!receiveFrame(m_fd, &body, -1))
            break;
        PlistPtr request = parsePlist(body);
        {
            // Recorded before it is checked, so malformed requests show up in the record as well.
            std::lock_guard<std::mutex> lock(m_device->mutex);
            m_device->record(m_service.c_str(), nullptr, request.get(), request ? nullptr : "not a property list");
        }
        if (!request || plist_get_node_type(request.get()) != PLIST_DICT) {
            // A frame with the wrong content gets an error answer, and the connection goes on; it
            // ends only if that answer cannot be sent.
            if (!error("InvalidRequest", "The request is not a dictionary"))
                break;
            continue;
        }
        if (!dispatch(request.get()))
            break;
    }
    // A request it cannot read ends the connection for the program too, not in silence.
    hangUp();
    m_finished = true;
}

bool ServiceSession::dispatch(plist_t request)
{
    // The two services spell the key differently: "command" here, "Command" for the installation
    // proxy. Other springboard commands, or none, are answered with an empty dictionary.
    if (m_service == kSpringboard) {
        if (dictString(request, "command") == std::string("getIconPNGData"))
            return icon(request);
        PlistPtr empty(plist_new_dict());
        return reply(empty.get());
    }
    const std::string command = dictString(request, "Command").value_or("");
    if (command == "Browse")
        return browse(request);
    if (command == "Install")
        return install(request);
    if (command == "Uninstall")
        return uninstall(request);
    return error("UnknownCommand", "Unknown command: " + command);
}

// Copies the matching apps while holding the mutex, then sends them in pages without it. The
// answer is thus a snapshot that installs in other sessions cannot change halfway.
bool ServiceSession::browse(plist_t request)
{
    plist_t options = plist_dict_get_item(request, "ClientOptions");
    const std::string type = dictString(options, "ApplicationType").value_or("Any");
    plist_t attributes = options ? plist_dict_get_item(options, "ReturnAttributes") : nullptr;
    // A ReturnAttributes value that is not an array counts as absent, and whole app dictionaries
    // are returned.
    if (attributes && plist_get_node_type(attributes) != PLIST_ARRAY)
        attributes = nullptr;

    std::vector<PlistPtr> items;
    int pageSize;
    int64_t total;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        for (const InstalledApp &app : m_device->apps) {
            if (type != "Any" && dictString(app.attributes.get(), "ApplicationType") != type)
                continue;
            if (!attributes) {
                items.emplace_back(plist_copy(app.attributes.get()));
                continue;
            }
            PlistPtr item(plist_new_dict());
            // Names that are not strings are skipped, and attributes the app lacks are left out,
            // so an item can be an empty dictionary.
            for (uint32_t i = 0; i < plist_array_get_size(attributes); ++i) {
                plist_t name = plist_array_get_item(attributes, i);
                if (plist_get_node_type(name) != PLIST_STRING)
                    continue;
                char *key = nullptr;
                plist_get_string_val(name, &key);
                if (plist_t value = plist_dict_get_item(app.attributes.get(), key))
                    plist_dict_set_item(item.get(), key, plist_copy(value));
                free(key);
            }
            items.push_back(std::move(item));
        }
        pageSize = m_device->pageSize > 0 ? m_device->pageSize : 20;
        // An announced total takes the place of the real count and may differ from the number of
        // apps sent.
        total = m_device->announcedTotal >= 0 ? m_device->announcedTotal : static_cast<int64_t>(items.size());
    }

    size_t index = 0;
    // Runs at least once, so an empty library still gets one page with an amount of 0. 45 apps at
    // 20 per page go out as 20, 20 and 5, with CurrentIndex 0, 20 and 40.
    do {
        const size_t amount = std::min(items.size() - index, static_cast<size_t>(pageSize));
        PlistPtr page(plist_new_dict());
        plist_dict_set_item(page.get(), "Status", plist_new_string("BrowsingApplications"));
        plist_dict_set_item(page.get(), "Total", plist_new_uint(static_cast<uint64_t>(total)));
        plist_dict_set_item(page.get(), "CurrentIndex", plist_new_uint(index));
        plist_dict_set_item(page.get(), "CurrentAmount", plist_new_uint(amount));
        plist_t list = plist_new_array();
        // Ownership moves from the vector to the list, which is freed together with its page.
        for (size_t i = index; i < index + amount; ++i)
            plist_array_append_item(list, items[i].release());
        plist_dict_set_item(page.get(), "CurrentList", list);
        if (!reply(page.get()))
            return false;
        index += amount;
    } while (index < items.size());

    PlistPtr done(plist_new_dict());
    plist_dict_set_item(done.get(), "Status", plist_new_string("Complete"));
    return reply(done.get());
}

// A negative percentage leaves PercentComplete out, as in the closing "Complete" message.
bool ServiceSession::progress(const char *status, int percent)
{
    PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "Status", plist_new_string(status));
    if (percent >= 0)
        plist_dict_set_item(message.get(), "PercentComplete", plist_new_uint(static_cast<uint64_t>(percent)));
    return reply(message.get());
}

// The result tells whether the message was sent, not that something failed: true after a reported
// error, so the session goes on to the next request.
bool ServiceSession::error(const char *error, const std::string &description)
{
    PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "Error", plist_new_string(error));
    plist_dict_set_item(message.get(), "ErrorDescription", plist_new_string(description.c_str()));
    return reply(message.get());
}

// Collects all it needs from the device under one lock, then reads the package and sends the
// statuses without it, so other sessions are not held up.
bool ServiceSession::install(plist_t request)
{
    const std::string packagePath = dictString(request, "PackagePath").value_or("");
    std::string bytes;
    bool found;
    int64_t failAfter = -1, stallAfter = -1;
    PlistPtr script;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // A relative path is taken below the media folder: "Staging/a.ipa" is read from
        // "/private/var/mobile/Media/Staging/a.ipa".
        const std::string path =
            packagePath.empty() || packagePath[0] == '/' ? packagePath : kMediaFolder + packagePath;
        found = !packagePath.empty() && m_device->tree.read(path, &bytes);
        int64_t arg = 0;
        // The argument is the number of steps reported before the failure, with 2 used for 0 or
        // less. A value of 2 sends the first two statuses and then the error.
        if (m_device->takeFault("failInstall", m_service, &arg))
            failAfter = arg > 0 ? arg : 2;
        if (m_device->takeFault("stallInstall", m_service, &arg))
            stallAfter = arg > 0 ? arg : 1;
        // Moving the script out means it answers this one install; the next runs through the
        // ordinary steps.
        script = std::move(m_device->installScript);
    }
    PackageReader package;
    const bool readable = found && package.read(bytes);
    bytes.clear();

    if (script) {
        // The replies exactly as scripted; a "Complete" among them installs the package.
        for (uint32_t i = 0; i < plist_array_get_size(script.get()); ++i) {
            plist_t message = plist_array_get_item(script.get(), i);
            // Installed before the message goes out, so a Browse sent on seeing "Complete" already
            // finds the app.
            if (readable && dictString(message, "Status") == std::string("Complete"))
                addApp(package);
            if (!reply(message))
                return false;
        }
        return true;
    }

    if (!found)
        return error("PackageExtractionFailed", "Could not open the package " + packagePath);
    // An unreadable package fails after two steps, unless failInstall has already picked the
    // place.
    if (!readable && failAfter < 0)
        failAfter = 2;

    const int steps = static_cast<int>(sizeof kInstallSteps / sizeof kInstallSteps[0]);
    for (int i = 0; i < steps; ++i) {
        // Tested before the stall, so if both name the same step the install fails without
        // stalling.
        if (i == failAfter)
            return readable ? error("APIInternalError", "The install failed")
                            : error("PackageInspectionFailed", package.error());
        // A time of 0 sets no limit: the install waits for a release of the device, and gives up
        // when the session closes or the peer leaves.
        if (i == stallAfter && !pause(0, true))
            return false;
        if (!progress(kInstallSteps[i].status, kInstallSteps[i].percent))
            return false;
    }
    addApp(package);
    return progress("Complete", -1);
}

// Adds the app or replaces the one with the same identifier, which keeps its place in the list and
// its path. It takes the mutex itself, so it must be called without it, and it needs a package
// that was read and has a CFBundleIdentifier.
void ServiceSession::addApp(const PackageReader &package)
{
    std::lock_guard<std::mutex> lock(m_device->mutex);
    const std::string bundleId = *dictString(package.info(), "CFBundleIdentifier");
    InstalledApp *app = m_device->findApp(bundleId);
    std::string path;
    if (app) {
        // Copied out now, because replacing the attributes further down frees the old dictionary.
        path = dictString(app->attributes.get(), "Path").value_or("");
    } else {
        m_device->apps.emplace_back();
        app = &m_device->apps.back();
    }
    const std::string folder = package.appFolder();
    // The part after the last slash is kept: "Payload/Foo.app" gives "Foo.app". Without a slash,
    // rfind + 1 wraps to 0 and the whole name is used.
    if (path.empty())
        path = containerPath(bundleId, folder.substr(folder.rfind('/') + 1));
    app->attributes.reset(plist_copy(package.info()));
    plist_t attributes = app->attributes.get();
    plist_dict_set_item(attributes, "Path", plist_new_string(path.c_str()));
    plist_dict_set_item(attributes, "ApplicationType", plist_new_string("User"));
    plist_dict_set_item(attributes, "StaticDiskUsage", plist_new_uint(package.unpackedSize()));
    plist_dict_set_item(attributes, "DynamicDiskUsage", plist_new_uint(0));
    const std::string icon = package.icon();
    // A fresh AppIcon starts without cached reply text, so the icon of a replaced app is not
    // served again.
    app->icon = icon.empty() ? nullptr : std::make_shared<AppIcon>(icon);
    app->iconReply = icon.empty() ? InstalledApp::NoPngData : InstalledApp::Png;
    m_device->appsChanged();
}

// An identifier that matches no app still runs through to "Complete", just like a real removal.
bool ServiceSession::uninstall(plist_t request)
{
    const std::string bundleId = dictString(request, "ApplicationIdentifier").value_or("");
    bool fail;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        // The fault is taken at the start but shows after the first status, so the program sees
        // the removal begin and then fail.
        fail = m_device->takeFault("failUninstall", m_service);
    }
    if (!progress("RemovingApplication", 50))
        return false;
    if (fail)
        return error("APIInternalError", "Could not remove " + bundleId);
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        auto &apps = m_device->apps;
        for (auto it = apps.begin(); it != apps.end(); ++it) {
            if (dictString(it->attributes.get(), "CFBundleIdentifier") == bundleId) {
                // Erasing invalidates the iterator, so the loop has to end here.
                apps.erase(it);
                m_device->appsChanged();
                break;
            }
        }
    }
    // The second message is sent only if the first one got through.
    return progress("GeneratingApplicationMap", 90) && progress("Complete", -1);
}

// There are three outcomes: a frame of length zero for NoReply, the image for an app that has one,
// and an empty dictionary for an unknown app or one without image data.
bool ServiceSession::icon(plist_t request)
{
    const std::string bundleId = dictString(request, "bundleId").value_or("");
    std::shared_ptr<const AppIcon> image; // its reply text is set once and never changes after
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        InstalledApp *app = m_device->findApp(bundleId);
        if (app && app->iconReply == InstalledApp::NoReply) {
            // Nothing comes back for this icon, but the connection stays usable.
            return sendRaw(lengthWord(0));
        }
        if (app && app->iconReply == InstalledApp::Png && app->icon) {
            // Icons are asked for again with every list: their text is made once.
            if (app->icon->replyXml.empty()) {
                PlistPtr message(plist_new_dict());
                plist_dict_set_item(message.get(), "pngData",
                                    plist_new_data(app->icon->png.data(), app->icon->png.size()));
                app->icon->replyXml = toXml(message.get());
            }
            // This reference keeps the image and its text alive while sending, even if the app is
            // removed meanwhile.
            image = app->icon;
        }
    }
    if (image)
        return reply(nullptr, &image->replyXml);
    PlistPtr empty(plist_new_dict());
    return reply(empty.get());
}

// Waits for a time, for a release, or for whichever comes first; ms = 0 means no time limit. True
// means the wait ended as planned, false that the session is closing or the peer has gone. The
// mutex is taken here, so callers must not hold it.
bool ServiceSession::pause(int64_t ms, bool untilRelease)
{
    std::unique_lock<std::mutex> lock(m_device->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Comparing with the count at entry means that releases made before the wait do not end it.
    const uint64_t seen = m_device->releases;
    for (;;) {
        if (m_closing || peerGone())
            return false;
        if (untilRelease && m_device->releases != seen)
            return true;
        if (ms > 0 && std::chrono::steady_clock::now() >= deadline)
            return true;
        // A peer that hangs up does not signal the condition variable, so the loop wakes every 20
        // ms to look. A timed wait can therefore run over slightly.
        m_device->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
}

bool ServiceSession::sendRaw(const std::string &bytes)
{
    return sendAll(m_fd, bytes.data(), bytes.size()) || hangUp();
}

// Sends one answer, given as a node or as ready-made XML. The faults are picked under one lock;
// then come the waits, the choice of the body and the sending, all without it. A false result ends
// the session.
bool ServiceSession::reply(plist_t message, const std::string *xml)
{
    static const char *const kFrameFaults[] = {"splitLength",  "splitBody", "zeroLength", "closeAfterLength",
                                               "closeMidBody", "oversized", "garbage"};
    int64_t latency = 0, stall = -1, frameArg = 0;
    bool binary, wrongTypes;
    std::string frameFault;
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        Device &d = *m_device;
        // A count already at 0 or below closes the connection before this reply; higher counts are
        // lowered after sending, at the end of the method.
        if (Fault *closing = d.fault("closeAfterReplies", m_service); closing && closing->arg <= 0) {
            d.takeFault("closeAfterReplies", m_service);
            return hangUp();
        }
        d.hasFault("latency", m_service, &latency);
        // The argument alone cannot tell a stall of 0, which lasts until a release, from no stall
        // at all, so -1 stands for none.
        if (!d.takeFault("stall", m_service, &stall))
            stall = -1;
        binary = d.hasFault("binary", m_service);
        wrongTypes = d.hasFault("wrongTypes", m_service);
        // One framing fault at most is taken per reply, the first in the order of the list. Others
        // stay on the device for later replies.
        for (const char *name : kFrameFaults) {
            if (d.takeFault(name, m_service, &frameArg)) {
                frameFault = name;
                break;
            }
        }
    }
    if (stall >= 0 && !pause(stall, true))
        return false;
    if (latency > 0 && !pause(latency, false))
        return false;

    // A reply given only as text is parsed back when a fault needs its values.
    PlistPtr parsedText;
    if (!message && xml && (binary || wrongTypes)) {
        parsedText = parsePlist(*xml);
        message = parsedText.get();
    }
    // retype builds a new tree, so the caller's message, perhaps an item of an install script,
    // keeps its types.
    PlistPtr retyped(wrongTypes && message ? retype(message) : nullptr);
    plist_t out = retyped ? retyped.get() : message;
    std::string made;
    if (binary)
        made = toBinary(out);
    else if (!xml || retyped)
        made = toXml(out);
    // Unchanged text is sent straight from the caller's string, which saves copying a cached icon.
    // Otherwise the body is what was just serialised.
    const std::string &body = !binary && xml && !retyped ? *xml : made;

    bool ok = true;
    if (frameFault.empty()) {
        ok = sendFrame(m_fd, body);
    } else if (frameFault == "splitLength") {
        // The four length bytes go out in two halves with a pause between them, 20 ms by default,
        // so the reader meets an incomplete length.
        const std::string word = lengthWord(static_cast<uint32_t>(body.size()));
        ok = sendAll(m_fd, word.data(), 2) && pause(frameArg > 0 ? frameArg : 20, false)
            && sendAll(m_fd, word.data() + 2, 2) && sendAll(m_fd, body.data(), body.size());
    } else if (frameFault == "splitBody") {
        // A body of 2500 bytes with the default piece goes out as 1024, 1024 and 452 bytes, with
        // 10 ms before each piece but the first.
        const size_t piece = frameArg > 0 ? static_cast<size_t>(frameArg) : 1024;
        ok = sendRaw(lengthWord(static_cast<uint32_t>(body.size())));
        for (size_t at = 0; ok && at < body.size(); at += piece)
            ok = (at == 0 || pause(10, false)) && sendAll(m_fd, body.data() + at, std::min(piece, body.size() - at));
    } else if (frameFault == "zeroLength") {
        return sendRaw(lengthWord(0));
    } else if (frameFault == "closeAfterLength") {
        // The result does not matter here, since the connection is ended either way.
        sendRaw(lengthWord(static_cast<uint32_t>(body.size())));
        return hangUp();
    } else if (frameFault == "closeMidBody") {
        sendRaw(lengthWord(static_cast<uint32_t>(body.size())) + body.substr(0, body.size() / 2));
        return hangUp();
    } else if (frameFault == "oversized") {
        // The length word carries this number in place of the real size, and the connection ends
        // after the body.
        const uint32_t claimed = frameArg > 0 ? static_cast<uint32_t>(frameArg) : 0xFFFFFFF0u;
        sendRaw(lengthWord(claimed) + body);
        return hangUp();
    } else if (frameFault == "garbage") {
        // The frame itself is correct and only its content is not a property list, so the reader
        // gets past the framing and fails in parsing.
        return sendFrame(m_fd, "this is not a property list") || hangUp();
    }
    if (!ok)
        return hangUp();

    std::lock_guard<std::mutex> lock(m_device->mutex);
    // Looked up again because the mutex was free during sending, when the list of faults could
    // change. With an argument of 2, two replies go out and the connection closes after the
    // second.
    if (Fault *closing = m_device->fault("closeAfterReplies", m_service)) {
        if (--closing->arg <= 0) {
            m_device->takeFault("closeAfterReplies", m_service);
            return hangUp();
        }
    }
    return true;
}

} // namespace simdev
