/*
 * Keeps the state of one simulated device and answers queries on it: faults to act out, the
 * request log, installed apps and values by domain. The fault methods share one search, so they
 * agree on which entry matches and differ in whether they test, remove or hand it out. Nothing
 * here locks; the caller holds the device's mutex, also while using a returned pointer, which
 * leads into the device's own containers.
 */
#include "device.h"

namespace simdev {
namespace {

// A filter fits the whole name or a tail that follows a dot: "afc2" fits "com.apple.afc2", but
// "proxy" does not fit "com.apple.mobile.installation_proxy", where an underscore precedes it.
bool serviceMatches(const std::string &filter, const std::string &service)
{
    if (filter.empty() || filter == service)
        return true;
    return service.size() > filter.size() && service.compare(service.size() - filter.size(), filter.size(), filter) == 0
        && service[service.size() - filter.size() - 1] == '.';
}

} // namespace

Device::Device(int id)
    : id(id)
    , log(plist_new_array())
{
    domains[""] = PlistPtr(plist_new_dict());
}

std::vector<Fault>::const_iterator Device::faultAt(const std::string &name, const std::string &service) const
{
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->name == name && serviceMatches(it->service, service))
            return it;
    }
    return faults.end();
}

bool Device::hasFault(const std::string &name, const std::string &service, int64_t *arg) const
{
    auto it = faultAt(name, service);
    if (it == faults.end())
        return false;
    if (arg)
        *arg = it->arg;
    return true;
}

bool Device::takeFault(const std::string &name, const std::string &service, int64_t *arg)
{
    auto it = faultAt(name, service);
    if (it == faults.end())
        return false;
    if (arg)
        *arg = it->arg;
    // Only the first match goes, so a fault queued twice fires twice.
    faults.erase(it);
    return true;
}

void Device::record(const char *service, const char *call, plist_t request, const char *argument, const char *domain)
{
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "Service", plist_new_string(service));
    if (call)
        plist_dict_set_item(entry, "Call", plist_new_string(call));
    if (domain)
        plist_dict_set_item(entry, "Domain", plist_new_string(domain));
    if (argument)
        plist_dict_set_item(entry, "Argument", plist_new_string(argument));
    // The entry takes ownership of its items, so the caller's request is copied.
    if (request)
        plist_dict_set_item(entry, "Request", plist_copy(request));
    plist_array_append_item(log.get(), entry);
}

Fault *Device::fault(const std::string &name, const std::string &service)
{
    auto it = faultAt(name, service);
    return it == faults.end() ? nullptr : &faults[static_cast<size_t>(it - faults.cbegin())];
}

InstalledApp *Device::findApp(const std::string &bundleId)
{
    if (!m_appIndexValid) {
        m_appIndex.clear();
        for (size_t i = 0; i < apps.size(); ++i) {
            // emplace keeps an existing entry, so of two apps with one identifier the lower index
            // wins.
            if (std::optional<std::string> id = dictString(apps[i].attributes.get(), "CFBundleIdentifier"))
                m_appIndex.emplace(std::move(*id), i);
        }
        m_appIndexValid = true;
    }
    auto it = m_appIndex.find(bundleId);
    return it != m_appIndex.end() && it->second < apps.size() ? &apps[it->second] : nullptr;
}

plist_t Device::value(const std::string &domain, const std::string &key) const
{
    auto it = domains.find(domain);
    return it == domains.end() ? nullptr : plist_dict_get_item(it->second.get(), key.c_str());
}

void Device::setValue(const std::string &domain, const std::string &key, PlistPtr value)
{
    PlistPtr &dict = domains[domain];
    if (!dict)
        dict.reset(plist_new_dict());
    // The dictionary takes over the released node; a null value removes the key instead.
    if (value)
        plist_dict_set_item(dict.get(), key.c_str(), value.release());
    else
        plist_dict_remove_item(dict.get(), key.c_str());
}

} // namespace simdev
