#pragma once

#include "afctree.h"
#include "plistnode.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace simdev {

struct Fault
{
    std::string name;
    std::string service; // empty: every service; else a service name or its last part
    int64_t arg = 0;
};

// An app's icon and the text of its reply. Apps made from one pattern share one.
struct AppIcon
{
    explicit AppIcon(std::string bytes)
        : png(std::move(bytes))
    {
    }
    const std::string png; // PNG bytes
    std::string replyXml; // the plain reply's text, made on first request (under the device's mutex)
};

struct InstalledApp
{
    PlistPtr attributes; // CFBundleIdentifier, names, versions, Path, ApplicationType, usages, ...
    std::shared_ptr<AppIcon> icon; // none: no icon
    enum IconReply {
        Png,
        NoPngData,
        NoReply
    } iconReply = Png;
};

// One simulated device. The handle given to the program is the address of this object,
// which lives until the library is unloaded. Every member below `mutex` is guarded by it.
class Device
{
public:
    explicit Device(int id);

    const int id;
    std::mutex mutex;
    std::condition_variable changed; // stalled replies wait here

    bool attached = false;
    bool paired = true;
    bool afc2 = false;
    bool session = false;
    std::map<std::string, PlistPtr> domains; // "" holds the values without domain
    std::vector<InstalledApp> apps;
    int pageSize = 20;
    int64_t announcedTotal = -1; // "Total" sent while browsing; -1: the real count
    AfcTree tree;
    std::vector<Fault> faults;
    uint64_t releases = 0; // bumped to let stalled replies go
    PlistPtr installScript; // replies of the next install, as given
    PlistPtr log; // array of every request received

    // Persistent faults stay until cleared; one-shot faults are taken when they fire.
    bool hasFault(const std::string &name, const std::string &service, int64_t *arg = nullptr) const;
    bool takeFault(const std::string &name, const std::string &service, int64_t *arg = nullptr);
    Fault *fault(const std::string &name, const std::string &service);
    void record(const char *service, const char *call, plist_t request = nullptr, const char *argument = nullptr,
                const char *domain = nullptr);
    // Looked up through an index of the identifiers, rebuilt after appsChanged(); anything
    // that adds, removes or reorders `apps` calls that.
    InstalledApp *findApp(const std::string &bundleId);
    void appsChanged() { m_appIndexValid = false; }
    plist_t value(const std::string &domain, const std::string &key) const;
    void setValue(const std::string &domain, const std::string &key, PlistPtr value);

private:
    std::vector<Fault>::const_iterator faultAt(const std::string &name, const std::string &service) const;

    std::unordered_map<std::string, size_t> m_appIndex; // identifier -> first app holding it
    bool m_appIndexValid = false;
};

} // namespace simdev
