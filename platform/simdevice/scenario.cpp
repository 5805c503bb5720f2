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

void setDefaults(Device &device)
{
    char serial[16], udid[48];
    std::snprintf(serial, sizeof serial, "C39SIM%06d", device.id);
    std::snprintf(udid, sizeof udid, "%040x", static_cast<unsigned>(device.id) * 0x1f3d5b79u);
    const std::pair<const char *, const char *> values[] = {
        {"DeviceName", "iPhone"},        {"DeviceClass", "iPhone"},      {"DeviceColor", "black"},
        {"ProductType", "iPhone4,1"},    {"ActivationState", "Activated"}, {"ActivityURL", "https://activation.invalid/activity"},
        {"ProductVersion", "6.1.3"},     {"SerialNumber", serial},       {"FirmwareVersion", "iBoot-1537.9.55"},
        {"HardwareModel", "N94AP"},      {"UniqueDeviceID", udid},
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

void mergeValues(Device &device, const std::string &domain, const QJsonObject &values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        device.setValue(domain, it.key().toStdString(), fromJson(it.value()));
}

uint32_t colourOf(const QString &text, const std::string &seed)
{
    if (text.startsWith('#') && (text.size() == 7 || text.size() == 9)) {
        const uint32_t rgb = text.mid(1).toUInt(nullptr, 16);
        return text.size() == 7 ? (rgb << 8 | 0xff) : rgb;
    }
    return static_cast<uint32_t>(std::hash<std::string>()(seed)) | 0xff;
}

bool setIcon(InstalledApp &app, const QJsonValue &icon, const std::string &bundleId, const QDir &base, std::string *error)
{
    if (icon.isString() && icon.toString() == "none") {
        app.iconReply = InstalledApp::NoPngData;
    } else if (icon.isString() && icon.toString() == "noreply") {
        app.iconReply = InstalledApp::NoReply;
    } else if (icon.isObject() && icon.toObject().contains("file")) {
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
        const QJsonObject spec = icon.toObject();
        app.icon = std::make_shared<AppIcon>(
            solidPng(spec.value("size").toInt(57), colourOf(spec.value("color").toString(), bundleId)));
    }
    return true;
}

// Adds an app made of `attributes`, with what a device fills in itself (type, path).
// `sharedIcon`: the icon already made for apps that all name the same one (generated apps);
// else the icon is made from `icon`.
bool addApp(Device &device, PlistPtr attributes, const QJsonValue &icon, const QDir &base, std::string *error,
            const InstalledApp *sharedIcon = nullptr)
{
    InstalledApp app;
    app.attributes = std::move(attributes);
    const std::string bundleId = dictString(app.attributes.get(), "CFBundleIdentifier").value_or("");
    if (bundleId.empty()) {
        *error = "an app has no CFBundleIdentifier";
        return false;
    }
    plist_t dict = app.attributes.get();
    if (!plist_dict_get_item(dict, "ApplicationType"))
        plist_dict_set_item(dict, "ApplicationType", plist_new_string("User"));
    if (!plist_dict_get_item(dict, "Path")) {
        const std::string name = dictString(dict, "CFBundleName").value_or("App");
        char container[64];
        std::snprintf(container, sizeof container, "%016zX", std::hash<std::string>()(bundleId));
        const std::string path = "/private/var/mobile/Applications/" + std::string(container) + "/" + name + ".app";
        plist_dict_set_item(dict, "Path", plist_new_string(path.c_str()));
    }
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

bool addApp(Device &device, const QJsonObject &spec, const QDir &base, std::string *error)
{
    QJsonObject attributes = spec;
    attributes.remove("icon");
    return addApp(device, fromJson(attributes), spec.value("icon"), base, error);
}

// "generatedApps": many apps made from a pattern, for large libraries. Their attributes are
// made directly (in the order a JSON object would give them) rather than through JSON.
void addGeneratedApps(Device &device, const QJsonObject &spec, const QDir &base, std::string *error)
{
    const int count = spec.value("count").toInt();
    const std::string prefix = spec.value("prefix").toString("com.example.app").toStdString();
    const std::string name = spec.value("name").toString("App").toStdString();
    const std::string type = spec.value("type").toString("User").toStdString();
    const double staticUsage = spec.value("staticDiskUsage").toDouble(12000000);
    const double dynamicUsage = spec.value("dynamicDiskUsage").toDouble(3000000);
    // An icon given as a file, data or "none"/"noreply" is the same for every app: made once.
    // A drawn icon without a colour takes its colour from each identifier, so it is drawn per app.
    const QJsonValue iconSpec = spec.value("icon");
    InstalledApp shared;
    const bool sameIcon = iconSpec.isString()
        || (iconSpec.isObject() && (iconSpec.toObject().contains("file") || iconSpec.toObject().contains("$data")));
    if (sameIcon && count > 0 && !setIcon(shared, iconSpec, prefix, base, error))
        return;
    auto text = [](plist_t dict, const char *key, const std::string &value) {
        plist_dict_set_item(dict, key, plist_new_string(value.c_str()));
    };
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
        plist_dict_set_item(dict, "DynamicDiskUsage", fromJson(QJsonValue(dynamicUsage + i * 512)).release());
        plist_dict_set_item(dict, "StaticDiskUsage", fromJson(QJsonValue(staticUsage + i * 1024)).release());
        if (!addApp(device, std::move(attributes), iconSpec, base, error, sameIcon ? &shared : nullptr))
            return;
    }
}

bool addFiles(Device &device, const QJsonObject &files, std::string *error)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const std::string path = it.key().toStdString();
        const QJsonValue spec = it.value();
        bool ok;
        if (spec.isString() && spec.toString() == "dir") {
            ok = device.tree.makeDirectory(path);
        } else if (spec.toObject().contains("link")) {
            ok = device.tree.addLink(path, spec.toObject().value("link").toString().toStdString());
        } else if (spec.toObject().contains("text")) {
            const QByteArray text = spec.toObject().value("text").toString().toUtf8();
            ok = device.tree.addSparseFile(path, 0) && device.tree.append(path, text.constData(), text.size());
        } else {
            ok = device.tree.addSparseFile(path, static_cast<uint64_t>(spec.toObject().value("size").toDouble()));
        }
        if (!ok) {
            *error = "cannot create " + path + " on the simulated device";
            return false;
        }
    }
    return true;
}

bool loadDevice(Device &device, const QJsonObject &spec, const QDir &base, std::string *error)
{
    if (spec.contains("folder"))
        device.tree.setFolder(QDir::cleanPath(base.absoluteFilePath(spec.value("folder").toString())).toStdString());
    setDefaults(device);
    device.paired = spec.value("paired").toBool(true);
    device.afc2 = spec.value("afc2").toBool(false);
    device.pageSize = spec.value("browsePageSize").toInt(20);
    device.announcedTotal = spec.value("browseTotal").toInt(-1);
    if (spec.contains("name"))
        device.setValue("", "DeviceName", fromJson(spec.value("name")));
    mergeValues(device, "", spec.value("values").toObject());
    mergeValues(device, kDiskUsage, spec.value("diskUsage").toObject());
    const QJsonObject domains = spec.value("domains").toObject();
    for (auto it = domains.begin(); it != domains.end(); ++it)
        mergeValues(device, it.key().toStdString(), it.value().toObject());
    for (const QJsonValue &app : spec.value("apps").toArray()) {
        if (!addApp(device, app.toObject(), base, error))
            return false;
    }
    if (spec.contains("generatedApps"))
        addGeneratedApps(device, spec.value("generatedApps").toObject(), base, error);
    if (!addFiles(device, spec.value("files").toObject(), error))
        return false;
    if (spec.contains("installReplies"))
        device.installScript = fromJson(spec.value("installReplies"));
    for (const QJsonValue &fault : spec.value("faults").toArray()) {
        const QJsonObject f = fault.toObject();
        device.faults.push_back({f.value("fault").toString().toStdString(), f.value("service").toString().toStdString(),
                                 static_cast<int64_t>(f.value("arg").toDouble())});
    }
    return error->empty();
}

} // namespace

bool Scenario::load(const std::string &source, int firstId, std::vector<std::shared_ptr<Device>> *devices,
                    std::string *error)
{
    QByteArray text = QByteArray::fromStdString(source).trimmed();
    QDir base = QDir::current();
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
    QJsonArray specs = document.object().value("devices").toArray();
    if (!document.object().contains("devices"))
        specs.append(document.object());
    error->clear();
    for (const QJsonValue &spec : specs) {
        auto device = std::make_shared<Device>(firstId++);
        if (!loadDevice(*device, spec.toObject(), base, error))
            return false;
        devices->push_back(std::move(device));
    }
    return !devices->empty();
}

} // namespace simdev
