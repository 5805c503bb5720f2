/*
 * Opens, appends to and describes the files of a device's tree, answering in AFC result codes.
 * Opening puts the path, and for a host folder a descriptor too, into the connection's table under
 * a new number; a later write is given that entry. A write finds the file's present size, lets the
 * scenario's faults fail it, and only then appends.
 */
#include "afcservice.h"

#include "MobileDevice.h"
#include "device.h"

#include <sys/stat.h>

namespace simdev {
namespace {

const char *kindName(AfcTree::Kind kind)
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

int openDeviceFile(Device &device, AfcConnection &connection, const std::string &path, uint64_t mode, uint64_t *ref)
{
    AfcTree::Info info;
    int hostFd = -1;
    // The file is emptied as soon as it is opened. hostFd stays -1 when the tree is in memory.
    if (mode == AFC_MODE_WRONLY || mode == AFC_MODE_WR) {
        if (!device.tree.createFile(path, &hostFd))
            return AFCERR_NOT_FOUND;
    } else if (mode == AFC_MODE_RDONLY || mode == AFC_MODE_RW) {
        // These modes need an existing regular file and keep its content; folders and links are
        // refused.
        if (!device.tree.stat(path, &info) || info.kind != AfcTree::File)
            return AFCERR_NOT_FOUND;
    } else {
        return AFCERR_INVALID_ARGUMENT;
    }
    *ref = connection.nextFile++;
    AfcConnection::OpenFile &file = connection.files[*ref];
    file.path = path;
    file.host = HostFile(hostFd);
    return MDERR_OK;
}

int writeOpenFile(std::unique_lock<std::mutex> &lock, Device &device, AfcConnection::OpenFile &file, const char *bytes,
                  uint32_t length)
{
    AfcTree::Info info;
    const int hostFd = file.host.fd();
    if (hostFd >= 0) {
        struct stat st;
        // Asks the descriptor and not the path, so the size is that of the opened file even if its
        // name has since changed.
        if (::fstat(hostFd, &st) != 0)
            return AFCERR_NOT_FOUND;
        info.size = static_cast<uint64_t>(st.st_size);
    } else if (!device.tree.stat(file.path, &info)) {
        return AFCERR_NOT_FOUND;
    }
    int64_t limit = 0;
    if (device.takeFault("writeFails", "afc2"))
        return AFCERR_IO;
    // The limit is the largest size allowed. With a limit of 100 and 90 bytes present, 10 more
    // pass and 11 fail, with none of them written.
    if (device.hasFault("diskFull", "afc2", &limit) && info.size + length > static_cast<uint64_t>(limit)) {
        device.takeFault("diskFull", "afc2");
        return AFCERR_NO_SPACE;
    }
    // Reaching the limit is enough here: with a limit of 100 and 90 bytes present, a write of 10
    // detaches the device and is not stored.
    if (device.hasFault("detachDuringUpload", "afc2", &limit) && info.size + length >= static_cast<uint64_t>(limit)) {
        device.takeFault("detachDuringUpload", "afc2");
        // Copied while the mutex is still held; after the unlock the device and the file are left
        // alone.
        const int id = device.id;
        lock.unlock();
        SimWorld::instance().setAttached(id, false);
        return AFCERR_NOT_CONNECTED;
    }
    const bool written =
        hostFd >= 0 ? AfcTree::appendTo(hostFd, bytes, length) : device.tree.append(file.path, bytes, length);
    return written ? MDERR_OK : AFCERR_IO;
}

std::vector<std::pair<std::string, std::string>> fileInfoPairs(const AfcTree::Info &info)
{
    // Blocks are the size in units of 512, rounded up: 0 bytes give 0, 512 give 1 and 513 give 2.
    // Both times are the same for each file.
    std::vector<std::pair<std::string, std::string>> pairs = {{"st_size", std::to_string(info.size)},
                                                              {"st_blocks", std::to_string((info.size + 511) / 512)},
                                                              {"st_nlink", info.kind == AfcTree::Directory ? "2" : "1"},
                                                              {"st_ifmt", kindName(info.kind)},
                                                              {"st_mtime", "1356048000000000000"},
                                                              {"st_birthtime", "1356048000000000000"}};
    if (info.kind == AfcTree::Link)
        pairs.emplace_back("LinkTarget", info.linkTarget);
    return pairs;
}

} // namespace simdev
