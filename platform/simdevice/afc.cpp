// The file-service calls (AFC*). The service socket carries no bytes: the calls work on
// the device's file tree directly, as the real library does over its own client.

#include "afcservice.h"
#include "device.h"
#include "exports.h"
#include "simworld.h"

#include <cstring>

using namespace simdev;

namespace {

// Finds the connection behind a handle and keeps its device's mutex for as long as the object
// lives, so the lookup, the log entry and the work on the tree form one step for other threads.
struct Access
{
    AfcConnection *connection;
    std::unique_lock<std::mutex> lock;
    // Becomes an error for a dead handle or an unplugged device. Callers test it before they use
    // device().
    int result = MDERR_OK;

    Access(void *handle, const char *call, const char *path)
        : connection(SimWorld::instance().live<AfcConnection>(handle))
    {
        // Here the lock stays unowned and connection stays null, so device() must not be called.
        if (!connection) {
            result = AFCERR_INVALID_ARGUMENT;
            return;
        }
        lock = std::unique_lock<std::mutex>(connection->device->mutex);
        // The entry is made before the attached test, so a call on an unplugged device is logged
        // too. Callers that pass no name leave no entry here.
        if (call)
            connection->device->record(kAfc, call, nullptr, path);
        if (!connection->device->attached)
            result = AFCERR_NOT_CONNECTED;
    }
    Device &device() const { return *connection->device; }
};

} // namespace

int AFCConnectionOpen(int socket, uint32_t, AFCConnectionRef *connection)
{
    if (!connection)
        return AFCERR_INVALID_ARGUMENT;
    *connection = nullptr;
    // A socket of 0 or below skips the lookup and ends as not connected.
    std::shared_ptr<Device> device = socket > 0 ? SimWorld::instance().afcServiceDevice(socket) : nullptr;
    if (!device)
        return AFCERR_NOT_CONNECTED;
    auto *open = new AfcConnection;
    // The device is set before the connection goes to SimWorld, because Access dereferences it
    // without a null test.
    open->device = device;
    SimWorld::instance().adopt(open);
    *connection = reinterpret_cast<AFCConnectionRef>(open);
    return MDERR_OK;
}

int AFCConnectionClose(AFCConnectionRef connection)
{
    if (!SimWorld::instance().live<AfcConnection>(connection))
        return AFCERR_INVALID_ARGUMENT;
    SimWorld::instance().drop(reinterpret_cast<AfcConnection *>(connection));
    return MDERR_OK;
}

int AFCFileRefOpen(AFCConnectionRef handle, const char *path, uint64_t mode, AFCFileRef *ref)
{
    Access access(handle, "AFCFileRefOpen", path);
    // The state of the connection outranks bad arguments: a null path on an unplugged device gives
    // AFCERR_NOT_CONNECTED. The call has been recorded by then either way.
    if (access.result != MDERR_OK || !path || !ref)
        return access.result != MDERR_OK ? access.result : AFCERR_INVALID_ARGUMENT;
    return openDeviceFile(access.device(), *access.connection, path, mode, ref);
}

int AFCFileRefWrite(AFCConnectionRef handle, AFCFileRef ref, const void *bytes, uint32_t length)
{
    Access access(handle, nullptr, nullptr);
    if (access.result != MDERR_OK)
        return access.result;
    auto file = access.connection->files.find(ref);
    // References are looked up in this connection's own table. Null bytes are accepted only with a
    // length of 0.
    if (file == access.connection->files.end() || (!bytes && length))
        return AFCERR_INVALID_ARGUMENT;
    // The lock itself is passed on because a detach fault releases it, so nothing guarded by the
    // mutex may be used after this call.
    return writeOpenFile(access.lock, access.device(), file->second, static_cast<const char *>(bytes), length);
}

int AFCFileRefRead(AFCConnectionRef handle, AFCFileRef ref, void *buffer, uint32_t *length)
{
    Access access(handle, nullptr, nullptr);
    if (access.result != MDERR_OK)
        return access.result;
    auto file = access.connection->files.find(ref);
    if (file == access.connection->files.end() || !buffer || !length)
        return AFCERR_INVALID_ARGUMENT;
    // The whole file is read again on each call and then cut at the offset, so a change made
    // between two reads is seen.
    std::string content;
    if (!access.device().tree.read(file->second.path, &content))
        return AFCERR_NOT_FOUND;
    // The offset is capped first so that the subtraction below cannot wrap when the file has
    // shrunk. With 10 bytes of content, offset 8 and a request for 4, 2 bytes are copied and the
    // offset becomes 10; the next read gives length 0 with MDERR_OK, which is how the end of file
    // shows.
    const uint64_t offset = std::min<uint64_t>(file->second.offset, content.size());
    *length = static_cast<uint32_t>(std::min<uint64_t>(*length, content.size() - offset));
    std::memcpy(buffer, content.data() + offset, *length);
    file->second.offset = offset + *length;
    return MDERR_OK;
}

int AFCFileRefClose(AFCConnectionRef handle, AFCFileRef ref)
{
    Access access(handle, nullptr, nullptr);
    // Tests the connection and not the result, so a file can still be closed after the device is
    // unplugged. The final return then reports AFCERR_NOT_CONNECTED although the entry is gone.
    if (!access.connection)
        return AFCERR_INVALID_ARGUMENT;
    auto file = access.connection->files.find(ref);
    if (file == access.connection->files.end())
        return AFCERR_INVALID_ARGUMENT;
    // Recorded before the erase, since the path belongs to the entry being erased.
    access.connection->device->record(kAfc, "AFCFileRefClose", nullptr, file->second.path.c_str());
    access.connection->files.erase(file);
    return access.result;
}

int AFCDirectoryOpen(AFCConnectionRef handle, const char *path, AFCDirectoryRef *directory)
{
    if (directory)
        *directory = nullptr;
    Access access(handle, "AFCDirectoryOpen", path);
    if (access.result != MDERR_OK || !path || !directory)
        return access.result != MDERR_OK ? access.result : AFCERR_INVALID_ARGUMENT;
    auto *open = new AfcDirectory;
    if (!access.device().tree.list(path, &open->names)) {
        delete open;
        return AFCERR_NOT_FOUND;
    }
    // The names are already copied out of the tree, so the device's mutex is let go before
    // SimWorld is called.
    access.lock.unlock();
    SimWorld::instance().adopt(open);
    *directory = reinterpret_cast<AFCDirectoryRef>(open);
    return MDERR_OK;
}

int AFCDirectoryRead(AFCConnectionRef handle, AFCDirectoryRef directory, char **name)
{
    if (!name)
        return AFCERR_INVALID_ARGUMENT;
    *name = nullptr;
    AfcDirectory *open = SimWorld::instance().live<AfcDirectory>(directory);
    // The connection must be live but its device need not be attached: reading walks the names
    // taken at open time and never goes back to the tree.
    if (!SimWorld::instance().live<AfcConnection>(handle) || !open)
        return AFCERR_INVALID_ARGUMENT;
    if (open->next < open->names.size()) {
        // The caller gets a pointer into current, so a name holds only until the next read of the
        // same directory. After the last name *name stays null and the result is still MDERR_OK.
        open->current = open->names[open->next++];
        *name = &open->current[0];
    }
    return MDERR_OK;
}

int AFCDirectoryClose(AFCConnectionRef handle, AFCDirectoryRef directory)
{
    (void)handle;
    if (!SimWorld::instance().live<AfcDirectory>(directory))
        return AFCERR_INVALID_ARGUMENT;
    SimWorld::instance().drop(reinterpret_cast<AfcDirectory *>(directory));
    return MDERR_OK;
}

int AFCFileInfoOpen(AFCConnectionRef handle, const char *path, AFCDictionaryRef *info)
{
    if (info)
        *info = nullptr;
    Access access(handle, "AFCFileInfoOpen", path);
    if (access.result != MDERR_OK || !path || !info)
        return access.result != MDERR_OK ? access.result : AFCERR_INVALID_ARGUMENT;
    AfcTree::Info stat;
    if (!access.device().tree.stat(path, &stat))
        return AFCERR_NOT_FOUND;
    access.lock.unlock();
    auto *open = new AfcInfo;
    // Built from the local copy in stat, so the device's mutex is not needed any more.
    open->pairs = fileInfoPairs(stat);
    SimWorld::instance().adopt(open);
    *info = reinterpret_cast<AFCDictionaryRef>(open);
    return MDERR_OK;
}

int AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value)
{
    if (key)
        *key = nullptr;
    if (value)
        *value = nullptr;
    AfcInfo *open = SimWorld::instance().live<AfcInfo>(info);
    if (!open || !key || !value)
        return AFCERR_INVALID_ARGUMENT;
    if (open->next < open->pairs.size()) {
        // Both strings are copied into the object and handed out as pointers, so the next read
        // overwrites the previous pair. The end is a null key and value with MDERR_OK.
        open->key = open->pairs[open->next].first;
        open->value = open->pairs[open->next].second;
        ++open->next;
        *key = &open->key[0];
        *value = &open->value[0];
    }
    return MDERR_OK;
}

int AFCKeyValueClose(AFCDictionaryRef info)
{
    if (!SimWorld::instance().live<AfcInfo>(info))
        return AFCERR_INVALID_ARGUMENT;
    SimWorld::instance().drop(reinterpret_cast<AfcInfo *>(info));
    return MDERR_OK;
}
