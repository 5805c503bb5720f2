/*
 * Turns a JSON scenario into simulated devices. The text is parsed once, and each device
 * description then fills one Device in a fixed order: folder, defaults, overriding values, apps,
 * files, scripted install replies and faults. Relative file names are resolved against the folder
 * of the scenario file, or the current directory when the JSON was passed directly. Failures
 * travel as a false result together with a message in the shared error string, which has to be
 * empty when loading of a device begins.
 */
#include "scenario.h"

#include "device.h"
#include "pngimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

namespace simdev {
namespace {

constexpr const char *kDiskUsage = "com.apple.disk_usage";

// loadDevice calls this before it merges the scenario's own values, so those are written later
// than these. Serial number and UDID are derived from the device id, which keeps devices of one
// scenario apart.
void setDefaults(Device &device)
{
    char serial[16], udid[48];
    // Id 1 gives the serial C39SIM000001. Its UDID is 1f3d5b79 padded on the left with zeros to 40
    // hex digits; for larger ids the unsigned product wraps at 32 bits.
    std::snprintf(serial, sizeof serial, "C39SIM%06d", device.id);
    std::snprintf(udid, sizeof udid, "%040x", static_cast<unsigned>(device.id) * 0x1f3d5b79u);
    const std::pair<const char *, const char *> values[] = {
        {"DeviceName", "iPhone"},
        {"DeviceClass", "iPhone"},
        {"DeviceColor", "black"},
        {"ProductType", "iPhone4,1"},
        {"ActivationState", "Activated"},
        {"ActivityURL", "https://activation.invalid/activity"},
        {"ProductVersion", "6.1.3"},
        {"SerialNumber", serial},
        {"FirmwareVersion", "iBoot-1537.9.55"},
        {"HardwareModel", "N94AP"},
        {"UniqueDeviceID", udid},
    };
    for (const auto &value : values)
        device.setValue("", value.first, PlistPtr(plist_new_string(value.second)));
    device.setValue(kDiskUsage, "CalculateDiskUsage", PlistPtr(plist_new_string("OkilyDokily")));
    device.setValue(kDiskUsage, "TotalDiskCapacity", PlistPtr(plist_new_uint(16000000000ULL)));
    device.setValue(kDiskUsage, "TotalDataAvailable", PlistPtr(plist_new_uint(10000000000ULL)));
    device.setValue(kDiskUsage, "MobileApplicationUsage", PlistPtr(plist_new_uint(2000000000ULL)));
    for (const char *folder : {"/Applications", "/private/var/mobile/Media"})
        device.tree.makeDirectory(folder);
}

// Each value is converted on its own, so a JSON null reaches setValue as an empty pointer.
void mergeValues(Device &device, const std::string &domain, const QJsonObject &values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        device.setValue(domain, it.key().toStdString(), fromJson(it.value()));
}

// Gives a colour as 0xRRGGBBAA, the byte order solidPng writes out. "#ff8000" has no alpha and
// becomes 0xff8000ff, while "#ff800080" is used as it stands. Other text, including none, takes a
// colour from the hash of the seed, so one identifier keeps its colour for the whole run.
uint32_t colourOf(const QString &text, const std::string &seed)
{
    if (text.startsWith('#') && (text.size() == 7 || text.size() == 9)) {
        const uint32_t rgb = text.mid(1).toUInt(nullptr, 16);
        // The shift makes room for an opaque alpha byte. Six characters that are not hex digits
        // parse as 0 and so give opaque black.
        return text.size() == 7 ? (rgb << 8 | 0xff) : rgb;
    }
    return static_cast<uint32_t>(std::hash<std::string>()(seed)) | 0xff;
}

// Fills in either the icon or the way its request is answered. The one failure is a file that
// cannot be opened; that message goes to *error.
bool setIcon(InstalledApp &app, const QJsonValue &icon, const std::string &bundleId, const QDir &base,
             std::string *error)
{
    if (icon.isString() && icon.toString() == "none") {
        app.iconReply = InstalledApp::NoPngData;
    } else if (icon.isString() && icon.toString() == "noreply") {
        app.iconReply = InstalledApp::NoReply;
    } else if (icon.isObject() && icon.toObject().contains("file")) {
        // An absolute name is kept as it is; a relative one is looked up below base.
        QFile file(base.absoluteFilePath(icon.toObject().value("file").toString()));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = "icon file cannot be read: " + file.fileName().toStdString();
            return false;
        }
        const QByteArray bytes = file.readAll();
        app.icon = std::make_shared<AppIcon>(bytes.toStdString());
    } else if (icon.isObject() && icon.toObject().contains("$data")) {
        const QByteArray bytes = QByteArray::fromBase64(icon.toObject().value("$data").toString().toLatin1());
        app.icon = std::make_shared<AppIcon>(bytes.toStdString());
    } else {
        // This also takes a missing icon: toObject() then gives an empty object, so the result is
        // a 57 pixel square coloured by the bundle identifier.
        const QJsonObject description = icon.toObject();
        app.icon = std::make_shared<AppIcon>(
            solidPng(description.value("size").toInt(57), colourOf(description.value("color").toString(), bundleId)));
    }
    return true;
}

// Adds an app made of `attributes`, with what a device fills in itself (type, path).
// `sharedIcon`: the icon already made for apps that all name the same one (generated apps);
// else the icon is made from `icon`.
bool addApp(Device &device, PlistPtr attributes, const QJsonValue &icon, const QDir &base, std::string *error,
            const InstalledApp *sharedIcon = nullptr)
{
    // The app is built completely in this local first. An early return therefore frees the
    // attributes and leaves the device's list untouched.
    InstalledApp app;
    app.attributes = std::move(attributes);
    const std::string bundleId = dictString(app.attributes.get(), "CFBundleIdentifier").value_or("");
    if (bundleId.empty()) {
        *error = "an app has no CFBundleIdentifier";
        return false;
    }
    // Borrowed from app.attributes, which stays the owner; nodes set below pass into the ownership
    // of the dictionary.
    plist_t dict = app.attributes.get();
    if (!plist_dict_get_item(dict, "ApplicationType"))
        plist_dict_set_item(dict, "ApplicationType", plist_new_string("User"));
    if (!plist_dict_get_item(dict, "Path")) {
        const std::string name = dictString(dict, "CFBundleName").value_or("App");
        char container[64];
        // The folder name is the hash of the identifier, so the same identifier gives the same
        // path throughout a run.
        std::snprintf(container, sizeof container, "%016zX", std::hash<std::string>()(bundleId));
        const std::string path = "/private/var/mobile/Applications/" + std::string(container) + "/" + name + ".app";
        plist_dict_set_item(dict, "Path", plist_new_string(path.c_str()));
    }
    // Copying the pointer lets the generated apps share one AppIcon, and with it the reply text
    // that is cached there on the first icon request.
    if (sharedIcon) {
        app.icon = sharedIcon->icon;
        app.iconReply = sharedIcon->iconReply;
    } else if (!setIcon(app, icon, bundleId, base, error)) {
        return false;
    }
    device.apps.push_back(std::move(app));
    device.appsChanged();
    return true;
}

bool addApp(Device &device, const QJsonObject &description, const QDir &base, std::string *error)
{
    // The icon is an instruction for the simulator, not an app attribute, so it is taken out
    // before the rest becomes the dictionary that a Browse request returns.
    QJsonObject attributes = description;
    attributes.remove("icon");
    return addApp(device, fromJson(attributes), description.value("icon"), base, error);
}

// "generatedApps": many apps made from a pattern, for large libraries. Their attributes are
// made directly (in the order a JSON object would give them) rather than through JSON.
void addGeneratedApps(Device &device, const QJsonObject &description, const QDir &base, std::string *error)
{
    // A missing count reads as 0, and then no app is made.
    const int count = description.value("count").toInt();
    const std::string prefix = description.value("prefix").toString("com.example.app").toStdString();
    const std::string name = description.value("name").toString("App").toStdString();
    const std::string type = description.value("type").toString("User").toStdString();
    const double staticUsage = description.value("staticDiskUsage").toDouble(12000000);
    const double dynamicUsage = description.value("dynamicDiskUsage").toDouble(3000000);
    // An icon given as a file, data or "none"/"noreply" is the same for every app: made once.
    // A drawn icon without a colour takes its colour from each identifier, so it is drawn per app.
    const QJsonValue iconDescription = description.value("icon");
    InstalledApp shared;
    const bool sameIcon = iconDescription.isString()
        || (iconDescription.isObject()
            && (iconDescription.toObject().contains("file") || iconDescription.toObject().contains("$data")));
    // With no apps to make, the icon is not even opened, so an unreadable file is no error in that
    // case. The prefix is passed as identifier but has no effect here, since these kinds of icon
    // draw nothing.
    if (sameIcon && count > 0 && !setIcon(shared, iconDescription, prefix, base, error))
        return;
    auto text = [](plist_t dict, const char *key, const std::string &value) {
        plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
    };
    // Numbers start at 1. With the defaults, app 12 is com.example.app12 with short version 1.2.0
    // (12 % 10 and 12 % 3) and bundle version 105 (100 + 12 % 7).
    for (int i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        PlistPtr attributes(plist_new_dict());
        plist_t dict = attributes.get();
        text(dict, "ApplicationType", type);
        text(dict, "CFBundleDisplayName", name + " " + number);
        text(dict, "CFBundleIdentifier", prefix + number);
        text(dict, "CFBundleName", name + number);
        text(dict, "CFBundleShortVersionString", "1." + std::to_string(i % 10) + "." + std::to_string(i % 3));
        text(dict, "CFBundleVersion", std::to_string(100 + i % 7));
        // fromJson makes whole numbers integer nodes: app 1 gets 3000000 + 512 = 3000512 by
        // default. release() hands the node to the dictionary, which frees it from then on.
        plist_dict_set_item(dict, "DynamicDiskUsage", fromJson(QJsonValue(dynamicUsage + i * 512)).release());
        plist_dict_set_item(dict, "StaticDiskUsage", fromJson(QJsonValue(staticUsage + i * 1024)).release());
        if (!addApp(device, std::move(attributes), iconDescription, base, error, sameIcon ? &shared : nullptr))
            return;
    }
}

// Each key is a path on the device, and its value picks the kind of entry. The first entry that
// cannot be made stops the loop, and the ones made before it stay.
bool addFiles(Device &device, const QJsonObject &files, std::string *error)
{
    // QJsonObject iterates in key order, so "/a" is handled before "/a/b" however the scenario
    // lists them.
    for (auto it = files.begin(); it != files.end(); ++it) {
        const std::string path = it.key().toStdString();
        const QJsonValue description = it.value();
        bool ok;
        if (description.isString() && description.toString() == "dir") {
            ok = device.tree.makeDirectory(path);
        } else if (description.toObject().contains("link")) {
            ok = device.tree.addLink(path, description.toObject().value("link").toString().toStdString());
        } else if (description.toObject().contains("text")) {
            // The file is created empty and then filled. The size is counted in UTF-8 bytes, not
            // in characters: "é" makes a file of two bytes.
            const QByteArray text = description.toObject().value("text").toString().toUtf8();
            ok = device.tree.addSparseFile(path, 0) && device.tree.append(path, text.constData(), text.size());
        } else {
            // Without a "size" the file is empty. JSON numbers are doubles, so sizes are exact up
            // to 2^53.
            ok =
                device.tree.addSparseFile(path, static_cast<uint64_t>(description.toObject().value("size").toDouble()));
        }
        if (!ok) {
            *error = "cannot create " + path + " on the simulated device";
            return false;
        }
    }
    return true;
}

// Later steps build on earlier ones, so the order matters. A false result can leave the device
// partly filled; the caller then drops it.
bool loadDevice(Device &device, const QJsonObject &description, const QDir &base, std::string *error)
{
    if (description.contains("folder"))
        device.tree.setFolder(
            QDir::cleanPath(base.absoluteFilePath(description.value("folder").toString())).toStdString());
    setDefaults(device);
    device.paired = description.value("paired").toBool(true);
    device.afc2 = description.value("afc2").toBool(false);
    // The browse code replaces a page size of 0 or less with 20, and takes a negative total as a
    // request to announce the real number of apps.
    device.pageSize = description.value("browsePageSize").toInt(20);
    device.announcedTotal = description.value("browseTotal").toInt(-1);
    // Written before "values", so a DeviceName given there is set after this one.
    if (description.contains("name"))
        device.setValue("", "DeviceName", fromJson(description.value("name")));
    mergeValues(device, "", description.value("values").toObject());
    mergeValues(device, kDiskUsage, description.value("diskUsage").toObject());
    const QJsonObject domains = description.value("domains").toObject();
    for (auto it = domains.begin(); it != domains.end(); ++it)
        mergeValues(device, it.key().toStdString(), it.value().toObject());
    for (const QJsonValue &app : description.value("apps").toArray()) {
        if (!addApp(device, app.toObject(), base, error))
            return false;
    }
    if (description.contains("generatedApps"))
        addGeneratedApps(device, description.value("generatedApps").toObject(), base, error);
    if (!addFiles(device, description.value("files").toObject(), error))
        return false;
    if (description.contains("installReplies"))
        device.installScript = fromJson(description.value("installReplies"));
    // An argument left out becomes 0, which each fault reads in its own way: failInstall then
    // fails at step 2, closeAfterReplies hangs up at once.
    for (const QJsonValue &fault : description.value("faults").toArray()) {
        const QJsonObject f = fault.toObject();
        device.faults.push_back({f.value("fault").toString().toStdString(), f.value("service").toString().toStdString(),
                                 static_cast<int64_t>(f.value("arg").toDouble())});
    }
    // addGeneratedApps returns nothing, so a failure there shows only in the error string. This is
    // why the string has to be empty at the start.
    return error->empty();
}

} // namespace

// Ids count up from firstId in the order of the descriptions. Devices are appended, and those
// loaded before a failing one stay in the list.
bool Scenario::load(const std::string &source, int firstId, std::vector<std::shared_ptr<Device>> *devices,
                    std::string *error)
{
    QByteArray text = QByteArray::fromStdString(source).trimmed();
    QDir base = QDir::current();
    // After trimming, a leading brace marks the source as JSON text; everything else is taken as a
    // path, untrimmed.
    if (!text.startsWith('{')) {
        QFile file(QString::fromStdString(source));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = "the scenario file cannot be read: " + source;
            return false;
        }
        text = file.readAll();
        base = QFileInfo(file.fileName()).absoluteDir();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (!document.isObject()) {
        *error = "the scenario is not a JSON object: " + parseError.errorString().toStdString();
        return false;
    }
    QJsonArray descriptions = document.object().value("devices").toArray();
    // An object without "devices" is itself the description of one device. The test is for the
    // key, so an empty "devices" array is not read that way.
    if (!document.object().contains("devices"))
        descriptions.append(document.object());
    // A message left from an earlier call would make loadDevice report failure for a good device.
    error->clear();
    for (const QJsonValue &description : descriptions) {
        auto device = std::make_shared<Device>(firstId++);
        if (!loadDevice(*device, description.toObject(), base, error))
            return false;
        devices->push_back(std::move(device));
    }
    return !devices->empty();
}

} // namespace simdev
