// The control calls of the simulated library (see simdevice.h).

#include "device.h"
#include "exports.h"
#include "plistnode.h"
#include "simworld.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdlib>
#include <cstring>

using namespace simdev;

namespace {

// Guards lastError, which attaching threads may write at the same time.
std::mutex errorMutex;
std::string lastError;

// Uses malloc because the caller gives the text back through SimDevice_Free, which calls free.
// Null when memory runs out.
char *copyText(const std::string &text)
{
    char *out = static_cast<char *>(std::malloc(text.size() + 1));
    if (out)
        std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // namespace

SIM_EXPORT int SimDevice_Attach(const char *scenario)
{
    std::string error;
    // An id of 0 stands for failure, so a null scenario takes the same path as one that attach
    // refuses.
    const int id = scenario ? SimWorld::instance().attach(scenario, &error) : 0;
    if (!id) {
        std::lock_guard<std::mutex> lock(errorMutex);
        lastError = scenario ? error : "no scenario";
    }
    return id;
}

SIM_EXPORT const char *SimDevice_LastError(void)
{
    std::lock_guard<std::mutex> lock(errorMutex);
    // The lock ends with this return while the pointer still leads into lastError, so the text
    // must be copied before another attach fails.
    return lastError.c_str();
}

SIM_EXPORT int SimDevice_Detach(int id)
{
    return SimWorld::instance().setAttached(id, false) ? 0 : -1;
}
SIM_EXPORT int SimDevice_Reattach(int id)
{
    return SimWorld::instance().setAttached(id, true) ? 0 : -1;
}
SIM_EXPORT void SimDevice_DetachAll(void)
{
    SimWorld::instance().detachAll();
}

SIM_EXPORT void *SimDevice_Handle(int id)
{
    // A borrowed pointer: the caller gets no share in the device's ownership and must not free it.
    return SimWorld::instance().deviceById(id).get();
}

SIM_EXPORT int SimDevice_SetFault(int id, const char *service, const char *fault, long long arg)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    if (!device || !fault)
        return -1;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        // Faults add up, so setting the same one twice leaves two entries. A null service is kept
        // as an empty name.
        device->faults.push_back({fault, service ? service : "", arg});
    }
    // Notified after the mutex is released, so a woken thread can take it at once.
    device->changed.notify_all();
    return 0;
}

SIM_EXPORT void SimDevice_ClearFaults(int id)
{
    if (std::shared_ptr<Device> device = SimWorld::instance().deviceById(id)) {
        std::lock_guard<std::mutex> lock(device->mutex);
        device->faults.clear();
    }
}

SIM_EXPORT void SimDevice_Release(int id)
{
    if (std::shared_ptr<Device> device = SimWorld::instance().deviceById(id)) {
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            // A count and not a flag, so two releases in a row are both kept, even if nobody is
            // waiting yet.
            ++device->releases;
        }
        device->changed.notify_all();
    }
}

SIM_EXPORT int SimDevice_SetValue(int id, const char *domain, const char *key, const char *json)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    if (!device || !key || !json)
        return -1;
    // Wrapped in an array so that a bare value parses too.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + json + "]");
    // Exactly one value is accepted: "5" becomes [5] and passes, while "1,2" makes two elements
    // and an empty text makes none, and both are refused.
    if (!document.isArray() || document.array().size() != 1)
        return -1;
    std::lock_guard<std::mutex> lock(device->mutex);
    device->setValue(domain ? domain : "", key, fromJson(document.array().at(0)));
    return 0;
}

SIM_EXPORT int SimDevice_SetInstallReplies(int id, const char *json)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    const QJsonDocument document = QJsonDocument::fromJson(json ? QByteArray(json) : QByteArray());
    // Null or malformed JSON gives a document that is no array, so it is refused here along with
    // objects. An empty array is accepted.
    if (!device || !document.isArray())
        return -1;
    std::lock_guard<std::mutex> lock(device->mutex);
    // Replaces the earlier replies as a whole.
    device->installScript = fromJson(document.array());
    return 0;
}

SIM_EXPORT char *SimDevice_CopyRequestLog(int id)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    if (!device)
        return nullptr;
    std::lock_guard<std::mutex> lock(device->mutex);
    // Turned into text under the mutex, so no entry is added halfway through. The caller frees the
    // result with SimDevice_Free.
    return copyText(toXml(device->log.get()));
}

SIM_EXPORT void SimDevice_ClearRequestLog(int id)
{
    if (std::shared_ptr<Device> device = SimWorld::instance().deviceById(id)) {
        std::lock_guard<std::mutex> lock(device->mutex);
        // A new empty array and not null, so there is still a list to append to.
        device->log.reset(plist_new_array());
    }
}

SIM_EXPORT char *SimDevice_CopyAppList(int id)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    if (!device)
        return nullptr;
    std::lock_guard<std::mutex> lock(device->mutex);
    PlistPtr list(plist_new_array());
    for (const InstalledApp &app : device->apps)
        plist_array_append_item(list.get(), plist_copy(app.attributes.get()));
    return copyText(toXml(list.get()));
}

SIM_EXPORT long long SimDevice_ReadFile(int id, const char *path, void *buffer, long long capacity)
{
    std::shared_ptr<Device> device = SimWorld::instance().deviceById(id);
    if (!device || !path)
        return -1;
    std::string content;
    {
        // Held only for the read; the copy to the caller works on the local content.
        std::lock_guard<std::mutex> lock(device->mutex);
        if (!device->tree.read(path, &content))
            return -1;
    }
    // At most capacity bytes are copied, but the full size is returned: a file of 100 bytes with a
    // capacity of 40 fills 40 and returns 100. A null buffer therefore just asks for the size.
    if (buffer && capacity > 0)
        std::memcpy(buffer, content.data(), std::min<size_t>(content.size(), static_cast<size_t>(capacity)));
    return static_cast<long long>(content.size());
}

SIM_EXPORT int SimDevice_WaitIdle(int timeoutMs)
{
    return SimWorld::instance().notifier().waitIdle(timeoutMs) ? 0 : -1;
}

SIM_EXPORT void SimDevice_Free(void *memory)
{
    // Memory from copyText has to come back here, so that the same C library that allocated it
    // also frees it.
    std::free(memory);
}
