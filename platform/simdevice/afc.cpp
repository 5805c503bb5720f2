// The file-service calls (AFC*). The service socket carries no bytes: the calls work on
// the device's file tree directly, as the real library does over its own client.

#include "device.h"
#include "exports.h"
#include "simworld.h"

#include <cstring>

using namespace simdev;

namespace {

enum Mode : uint64_t { kRead = 1, kReadWrite = 2, kWriteTruncate = 3, kReadWriteTruncate = 4 };

struct Access {
    AfcConnection *connection;
    std::unique_lock<std::mutex> lock;
    int result = kOk;

    Access(void *handle, const char *call, const char *path)
        : connection(SimWorld::instance().live<AfcConnection>(handle))
    {
        if (!connection) {
            result = kInvalidArgument;
            return;
        }
        lock = std::unique_lock<std::mutex>(connection->device->mutex);
        if (call)
            connection->device->record(kAfc, call, nullptr, path);
        if (!connection->device->attached)
            result = kNotConnected;
    }
    Device &device() const { return *connection->device; }
};

std::string kindName(AfcTree::Kind kind)
{
    switch (kind) {
    case AfcTree::Directory:
        return "S_IFDIR";
    case AfcTree::Link:
        return "S_IFLNK";
    default:
        return "S_IFREG";
    }
}

} // namespace

SIM_EXPORT int AFCConnectionOpen(int socket, uint32_t, void **connection)
{
    if (!connection)
        return kInvalidArgument;
    *connection = nullptr;
    std::shared_ptr<Device> device = socket > 0 ? SimWorld::instance().afcServiceDevice(socket) : nullptr;
    if (!device)
        return kInvalidArgument;
    auto *open = new AfcConnection;
    open->device = device;
    SimWorld::instance().adopt(open);
    *connection = open;
    return kOk;
}

SIM_EXPORT int AFCConnectionClose(void *connection)
{
    if (!SimWorld::instance().live<AfcConnection>(connection))
        return kInvalidArgument;
    SimWorld::instance().drop(static_cast<AfcConnection *>(connection));
    return kOk;
}

SIM_EXPORT int AFCFileRefOpen(void *handle, const char *path, uint64_t mode, uint64_t *ref)
{
    Access access(handle, "AFCFileRefOpen", path);
    if (access.result != kOk || !path || !ref)
        return access.result != kOk ? access.result : kInvalidArgument;
    AfcTree &tree = access.device().tree;
    AfcTree::Info info;
    if (mode == kWriteTruncate || mode == kReadWriteTruncate) {
        if (!tree.createFile(path))
            return kNotFound;
    } else if (mode == kRead || mode == kReadWrite) {
        if (!tree.stat(path, &info) || info.kind != AfcTree::File)
            return kNotFound;
    } else {
        return kUnsupported;
    }
    *ref = access.connection->nextFile++;
    access.connection->files[*ref] = path;
    return kOk;
}

SIM_EXPORT int AFCFileRefWrite(void *handle, uint64_t ref, const void *bytes, uint32_t length)
{
    Access access(handle, nullptr, nullptr);
    if (access.result != kOk)
        return access.result;
    auto file = access.connection->files.find(ref);
    if (file == access.connection->files.end() || (!bytes && length))
        return kInvalidArgument;
    Device &device = access.device();
    AfcTree::Info info;
    if (!device.tree.stat(file->second, &info))
        return kNotFound;
    int64_t limit = 0;
    if (device.takeFault("writeFails", "afc2"))
        return kWriteError;
    if (device.hasFault("diskFull", "afc2", &limit) && info.size + length > static_cast<uint64_t>(limit)) {
        device.takeFault("diskFull", "afc2");
        return kNoSpace;
    }
    if (device.hasFault("detachDuringUpload", "afc2", &limit) && info.size + length >= static_cast<uint64_t>(limit)) {
        device.takeFault("detachDuringUpload", "afc2");
        const int id = device.id;
        access.lock.unlock();
        SimWorld::instance().setAttached(id, false);
        return kNotConnected;
    }
    return device.tree.append(file->second, static_cast<const char *>(bytes), length) ? kOk : kWriteError;
}

SIM_EXPORT int AFCFileRefRead(void *handle, uint64_t ref, void *buffer, uint32_t *length)
{
    (void)handle, (void)ref, (void)buffer, (void)length;
    return kUnsupported;
}

SIM_EXPORT int AFCFileRefClose(void *handle, uint64_t ref)
{
    Access access(handle, nullptr, nullptr);
    if (!access.connection)
        return kInvalidArgument;
    auto file = access.connection->files.find(ref);
    if (file == access.connection->files.end())
        return kInvalidArgument;
    access.connection->device->record(kAfc, "AFCFileRefClose", nullptr, file->second.c_str());
    access.connection->files.erase(file);
    return access.result;
}

SIM_EXPORT int AFCDirectoryOpen(void *handle, const char *path, void **directory)
{
    if (directory)
        *directory = nullptr;
    Access access(handle, "AFCDirectoryOpen", path);
    if (access.result != kOk || !path || !directory)
        return access.result != kOk ? access.result : kInvalidArgument;
    auto *open = new AfcDirectory;
    if (!access.device().tree.list(path, &open->names)) {
        delete open;
        return kNotFound;
    }
    access.lock.unlock();
    SimWorld::instance().adopt(open);
    *directory = open;
    return kOk;
}

SIM_EXPORT int AFCDirectoryRead(void *handle, void *directory, char **name)
{
    if (!name)
        return kInvalidArgument;
    *name = nullptr;
    AfcDirectory *open = SimWorld::instance().live<AfcDirectory>(directory);
    if (!SimWorld::instance().live<AfcConnection>(handle) || !open)
        return kInvalidArgument;
    if (open->next < open->names.size()) {
        open->current = open->names[open->next++];
        *name = &open->current[0];
    }
    return kOk;
}

SIM_EXPORT int AFCDirectoryClose(void *handle, void *directory)
{
    (void)handle;
    if (!SimWorld::instance().live<AfcDirectory>(directory))
        return kInvalidArgument;
    SimWorld::instance().drop(static_cast<AfcDirectory *>(directory));
    return kOk;
}

SIM_EXPORT int AFCFileInfoOpen(void *handle, const char *path, void **info)
{
    if (info)
        *info = nullptr;
    Access access(handle, "AFCFileInfoOpen", path);
    if (access.result != kOk || !path || !info)
        return access.result != kOk ? access.result : kInvalidArgument;
    AfcTree::Info stat;
    if (!access.device().tree.stat(path, &stat))
        return kNotFound;
    access.lock.unlock();
    auto *open = new AfcInfo;
    open->pairs = {{"st_size", std::to_string(stat.size)},
                   {"st_blocks", std::to_string((stat.size + 511) / 512)},
                   {"st_nlink", stat.kind == AfcTree::Directory ? "2" : "1"},
                   {"st_ifmt", kindName(stat.kind)},
                   {"st_mtime", "1356048000000000000"},
                   {"st_birthtime", "1356048000000000000"}};
    if (stat.kind == AfcTree::Link)
        open->pairs.emplace_back("LinkTarget", stat.linkTarget);
    SimWorld::instance().adopt(open);
    *info = open;
    return kOk;
}

SIM_EXPORT int AFCKeyValueRead(void *info, char **key, char **value)
{
    if (key)
        *key = nullptr;
    if (value)
        *value = nullptr;
    AfcInfo *open = SimWorld::instance().live<AfcInfo>(info);
    if (!open || !key || !value)
        return kInvalidArgument;
    if (open->next < open->pairs.size()) {
        open->key = open->pairs[open->next].first;
        open->value = open->pairs[open->next].second;
        ++open->next;
        *key = &open->key[0];
        *value = &open->value[0];
    }
    return kOk;
}

SIM_EXPORT int AFCKeyValueClose(void *info)
{
    if (!SimWorld::instance().live<AfcInfo>(info))
        return kInvalidArgument;
    SimWorld::instance().drop(static_cast<AfcInfo *>(info));
    return kOk;
}
