// The file service over the library's own client (afcclient.h). The descriptor that
// AMDeviceStartService hands out for a file service carries no bytes: it names the service's
// connection, until AFCConnectionOpen takes it.
#include "MobileDevice.h"
#include "afcclient.h"
#include "deviceconnection.h"
#include "mdinternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

struct afc_connection
{
    explicit afc_connection(std::unique_ptr<md::DeviceConnection> service)
        : client(std::move(service))
    {
    }
    md::AfcClient client;
    // Bytes written to a file and not sent yet, by file: each write waits for the device's
    // answer, so small writes go out together. They are sent before anything else is done with
    // the file, and before the connection closes; a failure to send them is the result of the
    // call that sent them.
    std::mutex writing;
    std::map<AFCFileRef, std::string> unsent;
};

// The directory listing and the file information, read whole; the caller walks them one entry
// (or pair) a call.
struct afc_directory
{
    std::vector<std::string> names;
    size_t next = 0;
};

struct afc_dictionary
{
    std::vector<std::string> pairs; // key, value, key, value, ...
    size_t next = 0;
};

namespace {

// Writes go to the device in pieces of up to this size (the stock clients' own upload size).
constexpr size_t kWriteBatch = 1024 * 1024;

struct PendingService
{
    dev_t dev;
    ino_t ino;
    int fd;
    std::unique_ptr<md::DeviceConnection> service;
};

struct Handles
{
    std::mutex lock;
    std::vector<PendingService> pending;
    std::unordered_set<const void *> live; // connections, directories and info objects handed out
};

// Never freed: the library's unload runs at the process's exit, after the objects of this file
// may already be gone.
Handles &handles()
{
    static auto *h = new Handles;
    return *h;
}

bool sameSocket(const PendingService &p)
{
    struct stat st;
    return ::fstat(p.fd, &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino;
}

bool isLive(const void *handle)
{
    Handles &h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    return handle && h.live.count(handle);
}

void forget(const void *handle)
{
    Handles &h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    h.live.erase(handle);
}

void remember(const void *handle)
{
    Handles &h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    h.live.insert(handle);
}

afc_connection *connectionOf(AFCConnectionRef c)
{
    return isLive(c) ? c : nullptr;
}

int writeNow(afc_connection *c, AFCFileRef ref, const char *bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // One packet at most a batch long: the device takes it whole or not at all.
        const size_t piece = std::min(length - done, kWriteBatch);
        if (const int e = c->client.write(ref, bytes + done, piece))
            return e;
        done += piece;
    }
    return MDERR_OK;
}

// Sends what was written to the file and not sent yet; called with `writing` held.
int sendUnsent(afc_connection *c, AFCFileRef ref)
{
    auto it = c->unsent.find(ref);
    if (it == c->unsent.end())
        return MDERR_OK;
    const std::string bytes = std::move(it->second);
    c->unsent.erase(it);
    return writeNow(c, ref, bytes.data(), bytes.size());
}

// Sends what every file of the connection has not sent yet: the first failure is the result.
int sendAllUnsent(afc_connection *c)
{
    std::lock_guard<std::mutex> guard(c->writing);
    int first = MDERR_OK;
    while (!c->unsent.empty()) {
        const int e = sendUnsent(c, c->unsent.begin()->first);
        if (first == MDERR_OK)
            first = e;
    }
    return first;
}

} // namespace

namespace md {

int registerAfcService(std::unique_ptr<DeviceConnection> service)
{
    dropStaleAfcServices();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    ::close(pair[1]);
    const int fd = aboveStdio(pair[0]);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    Handles &h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    h.pending.push_back({st.st_dev, st.st_ino, fd, std::move(service)});
    return fd;
}

void dropStaleAfcServices()
{
    std::vector<PendingService> stale;
    Handles &h = handles();
    std::lock_guard<std::mutex> guard(h.lock);
    for (auto it = h.pending.begin(); it != h.pending.end();) {
        if (!sameSocket(*it)) {
            stale.push_back(std::move(*it));
            it = h.pending.erase(it);
        } else {
            ++it;
        }
    }
}

void dropAllAfcServices()
{
    std::vector<PendingService> all;
    std::lock_guard<std::mutex> guard(handles().lock);
    all.swap(handles().pending);
}

} // namespace md

extern "C" {

int AFCConnectionOpen(int serviceSocket, uint32_t, AFCConnectionRef *connection)
{
    if (!connection)
        return AFCERR_INVALID_ARGUMENT;
    *connection = nullptr;
    if (serviceSocket <= 0)
        return AFCERR_INVALID_ARGUMENT;
    std::unique_ptr<md::DeviceConnection> service;
    {
        Handles &h = handles();
        std::lock_guard<std::mutex> guard(h.lock);
        for (auto it = h.pending.begin(); it != h.pending.end(); ++it) {
            if (it->fd == serviceSocket && sameSocket(*it)) {
                service = std::move(it->service);
                h.pending.erase(it);
                break;
            }
        }
    }
    if (!service)
        return AFCERR_NOT_CONNECTED;
    auto *c = new afc_connection(std::move(service));
    remember(c);
    *connection = c;
    return MDERR_OK;
}

int AFCConnectionClose(AFCConnectionRef connection)
{
    afc_connection *c = connectionOf(connection);
    if (!c)
        return AFCERR_INVALID_ARGUMENT;
    forget(c);
    sendAllUnsent(c);
    delete c;
    return MDERR_OK;
}

int AFCFileRefOpen(AFCConnectionRef connection, const char *path, uint64_t mode, AFCFileRef *ref)
{
    if (ref)
        *ref = 0;
    afc_connection *c = connectionOf(connection);
    if (!c || !path || !ref || mode < AFC_MODE_RDONLY || mode > AFC_MODE_RDAPPEND)
        return AFCERR_INVALID_ARGUMENT;
    return c->client.openFile(path, mode, ref);
}

int AFCFileRefRead(AFCConnectionRef connection, AFCFileRef ref, void *buffer, uint32_t *length)
{
    afc_connection *c = connectionOf(connection);
    if (!c || !buffer || !length)
        return AFCERR_INVALID_ARGUMENT;
    {
        std::lock_guard<std::mutex> guard(c->writing);
        if (const int e = sendUnsent(c, ref)) {
            *length = 0;
            return e;
        }
    }
    return c->client.read(ref, static_cast<char *>(buffer), length);
}

int AFCFileRefWrite(AFCConnectionRef connection, AFCFileRef ref, const void *buffer, uint32_t length)
{
    afc_connection *c = connectionOf(connection);
    if (!c || (!buffer && length > 0))
        return AFCERR_INVALID_ARGUMENT;
    const char *bytes = static_cast<const char *>(buffer);
    std::lock_guard<std::mutex> guard(c->writing);
    auto it = c->unsent.find(ref);
    if (it != c->unsent.end() && it->second.size() + length > kWriteBatch) {
        if (const int e = sendUnsent(c, ref))
            return e;
        it = c->unsent.end();
    }
    if (length >= kWriteBatch)
        return writeNow(c, ref, bytes, length);
    if (it == c->unsent.end()) {
        it = c->unsent.emplace(ref, std::string()).first;
        it->second.reserve(kWriteBatch);
    }
    it->second.append(bytes, length);
    return MDERR_OK;
}

int AFCFileRefClose(AFCConnectionRef connection, AFCFileRef ref)
{
    afc_connection *c = connectionOf(connection);
    if (!c)
        return AFCERR_INVALID_ARGUMENT;
    int sent;
    {
        std::lock_guard<std::mutex> guard(c->writing);
        sent = sendUnsent(c, ref);
    }
    const int closed = c->client.closeFile(ref);
    return sent != MDERR_OK ? sent : closed;
}

int AFCDirectoryOpen(AFCConnectionRef connection, const char *path, AFCDirectoryRef *dir)
{
    if (dir)
        *dir = nullptr;
    afc_connection *c = connectionOf(connection);
    if (!c || !path || !dir)
        return AFCERR_INVALID_ARGUMENT;
    auto *d = new afc_directory;
    if (const int e = c->client.readDirectory(path, &d->names)) {
        delete d;
        return e;
    }
    remember(d);
    *dir = d;
    return MDERR_OK;
}

int AFCDirectoryRead(AFCConnectionRef, AFCDirectoryRef dir, char **name)
{
    if (!name)
        return AFCERR_INVALID_ARGUMENT;
    *name = nullptr;
    if (!isLive(dir))
        return AFCERR_INVALID_ARGUMENT;
    if (dir->next < dir->names.size())
        *name = &dir->names[dir->next++][0];
    return MDERR_OK;
}

int AFCDirectoryClose(AFCConnectionRef, AFCDirectoryRef dir)
{
    if (!isLive(dir))
        return AFCERR_INVALID_ARGUMENT;
    forget(dir);
    delete dir;
    return MDERR_OK;
}

int AFCFileInfoOpen(AFCConnectionRef connection, const char *path, AFCDictionaryRef *info)
{
    if (info)
        *info = nullptr;
    afc_connection *c = connectionOf(connection);
    if (!c || !path || !info)
        return AFCERR_INVALID_ARGUMENT;
    // A file's information counts what was written to it.
    if (const int e = sendAllUnsent(c))
        return e;
    auto *d = new afc_dictionary;
    if (const int e = c->client.fileInfo(path, &d->pairs)) {
        delete d;
        return e;
    }
    remember(d);
    *info = d;
    return MDERR_OK;
}

int AFCKeyValueRead(AFCDictionaryRef info, char **key, char **value)
{
    if (key)
        *key = nullptr;
    if (value)
        *value = nullptr;
    if (!key || !value || !isLive(info))
        return AFCERR_INVALID_ARGUMENT;
    // A key without a value ends the list as well.
    if (info->next + 1 < info->pairs.size()) {
        *key = &info->pairs[info->next][0];
        *value = &info->pairs[info->next + 1][0];
        info->next += 2;
    }
    return MDERR_OK;
}

int AFCKeyValueClose(AFCDictionaryRef info)
{
    if (!isLive(info))
        return AFCERR_INVALID_ARGUMENT;
    forget(info);
    delete info;
    return MDERR_OK;
}

} // extern "C"
