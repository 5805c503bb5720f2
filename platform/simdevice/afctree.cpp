/*
 * Serves device paths from one of two stores, chosen in each call by whether m_folder is empty: a
 * tree of nodes in memory, or system calls on a folder of the host. Both take their path through
 * components() first, so they agree on what a path means. In memory, find() walks to an existing
 * node and parentFor() to the folder that will hold a new one. Nothing here locks, so callers must
 * keep threads apart.
 */
#include "afctree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace simdev {

AfcTree::AfcTree()
    : m_root(std::make_unique<Node>())
{
}
AfcTree::~AfcTree() = default;

// Nodes already built are not carried over to the folder; they are just no longer consulted, so
// the folder belongs before any content.
void AfcTree::setFolder(const std::string &hostFolder)
{
    m_folder = hostFolder;
}

// Splits a path and resolves it by its text alone: "/a/./b//../c" gives "a" and "c", while "" and
// "/" give an empty list, which stands for the root.
std::vector<std::string> AfcTree::components(const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes path.size(), so an empty path or a trailing slash yields one last empty
    // part, which is dropped below.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // At the root ".." has nothing to remove and is ignored.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// The result starts with m_folder and holds no ".." added from the device path; the root gives
// m_folder itself.
std::string AfcTree::hostPath(const std::string &path) const
{
    std::string result = m_folder;
    for (const std::string &part : components(path))
        result += "/" + part;
    return result;
}

// Links are not followed: a path that goes on below a file or a link finds nothing, but the last
// part may be of any kind.
AfcTree::Node *AfcTree::find(const std::string &path) const
{
    Node *node = m_root.get();
    for (const std::string &part : components(path)) {
        if (node->kind != Directory)
            return nullptr;
        auto it = node->children.find(part);
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

// Returns the folder that holds the last part and puts that part's name in *leaf. The root has no
// name of its own, so it gives null. Missing folders can be made on the way, as a new Node is a
// Directory by default.
AfcTree::Node *AfcTree::parentFor(const std::string &path, std::string *leaf, bool createParents)
{
    std::vector<std::string> parts = components(path);
    if (parts.empty())
        return nullptr;
    *leaf = parts.back();
    parts.pop_back();
    Node *node = m_root.get();
    for (const std::string &part : parts) {
        auto it = node->children.find(part);
        if (it == node->children.end()) {
            if (!createParents)
                return nullptr;
            it = node->children.emplace(part, std::make_unique<Node>()).first;
        }
        node = it->second.get();
        if (node->kind != Directory)
            return nullptr;
    }
    return node;
}

bool AfcTree::stat(const std::string &path, Info *info) const
{
    if (!m_folder.empty()) {
        struct stat st;
        const std::string host = hostPath(path);
        // Describes a link itself and not what it points to, as the branch in memory does.
        if (::lstat(host.c_str(), &st) != 0)
            return false;
        info->size = static_cast<uint64_t>(st.st_size);
        info->linkTarget.clear();
        if (S_ISDIR(st.st_mode)) {
            info->kind = Directory;
        } else if (S_ISLNK(st.st_mode)) {
            info->kind = Link;
            char target[4096];
            // readlink adds no terminator, so the returned count sets the length. If it fails, the
            // link is still reported, with an empty target.
            const ssize_t n = ::readlink(host.c_str(), target, sizeof target);
            if (n > 0)
                info->linkTarget.assign(target, static_cast<size_t>(n));
        } else {
            info->kind = File;
        }
        return true;
    }
    const Node *node = find(path);
    if (!node)
        return false;
    info->kind = node->kind;
    info->linkTarget = node->linkTarget;
    // A file's size is that of its content once it has some, and until then the size given to
    // addSparseFile, or 0. A link's size is the length of its target, and a folder's is fixed.
    info->size = node->kind == File ? (node->content.empty() ? node->sparseSize : node->content.size())
        : node->kind == Link        ? node->linkTarget.size()
                                    : 68;
    return true;
}

bool AfcTree::list(const std::string &path, std::vector<std::string> *names) const
{
    names->clear();
    if (!m_folder.empty()) {
        DIR *dir = ::opendir(hostPath(path).c_str());
        if (!dir)
            return false;
        while (dirent *entry = ::readdir(dir))
            names->push_back(entry->d_name);
        ::closedir(dir);
        return true;
    }
    const Node *node = find(path);
    if (!node || node->kind != Directory)
        return false;
    // A host folder's listing normally brings these two entries from readdir, so they are added
    // here to match.
    names->push_back(".");
    names->push_back("..");
    for (const auto &child : node->children)
        names->push_back(child.first);
    return true;
}

bool AfcTree::makeDirectory(const std::string &path)
{
    if (!m_folder.empty()) {
        std::string host = m_folder;
        for (const std::string &part : components(path)) {
            host += "/" + part;
            // Each prefix is made in turn, for "/a/b" first "a" and then "a/b", and one that
            // already exists is no failure.
            if (::mkdir(host.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
        return true;
    }
    Node *node = m_root.get();
    for (const std::string &part : components(path)) {
        auto it = node->children.find(part);
        if (it == node->children.end())
            it = node->children.emplace(part, std::make_unique<Node>()).first;
        node = it->second.get();
        if (node->kind != Directory)
            return false;
    }
    return true;
}

bool AfcTree::addSparseFile(const std::string &path, uint64_t size)
{
    if (!m_folder.empty()) {
        std::vector<std::string> parts = components(path);
        if (parts.empty())
            return false;
        parts.pop_back();
        std::string parent;
        for (const std::string &part : parts)
            parent += "/" + part;
        // The outcome is left to the open below, which fails if the parent is not there.
        makeDirectory(parent);
        const std::string host = hostPath(path);
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        // Sets the length without writing any data; the new bytes read as zeros.
        const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ::close(fd);
        return ok;
    }
    std::string leaf;
    Node *parent = parentFor(path, &leaf, true);
    if (!parent)
        return false;
    auto node = std::make_unique<Node>();
    node->kind = File;
    node->sparseSize = size;
    // Replaces whatever had this name, including a folder with all it holds.
    parent->children[leaf] = std::move(node);
    return true;
}

bool AfcTree::addLink(const std::string &path, const std::string &target)
{
    // The target is stored as given. In a host folder the parent must exist and the name must be
    // free; in memory, parents are made and an old node is replaced.
    if (!m_folder.empty())
        return ::symlink(target.c_str(), hostPath(path).c_str()) == 0;
    std::string leaf;
    Node *parent = parentFor(path, &leaf, true);
    if (!parent)
        return false;
    auto node = std::make_unique<Node>();
    node->kind = Link;
    node->linkTarget = target;
    parent->children[leaf] = std::move(node);
    return true;
}

bool AfcTree::createFile(const std::string &path, int *hostFd)
{
    if (hostFd)
        *hostFd = -1;
    if (!m_folder.empty()) {
        // O_APPEND puts each write at the current end, and O_NOFOLLOW makes the open fail when the
        // last part is a link. A caller that passes hostFd has to close the descriptor.
        const int fd =
            ::open(hostPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return false;
        if (hostFd)
            *hostFd = fd;
        else
            ::close(fd);
        return true;
    }
    std::string leaf;
    Node *parent = parentFor(path, &leaf, false);
    if (!parent)
        return false;
    // Indexing adds an empty slot for a new name, hence the null test before the kind is read. A
    // folder is kept; a file or link is replaced, which is what empties it.
    auto &slot = parent->children[leaf];
    if (slot && slot->kind == Directory)
        return false;
    slot = std::make_unique<Node>();
    slot->kind = File;
    return true;
}

bool AfcTree::appendTo(int hostFd, const char *bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(hostFd, bytes + done, length - done);
        // An interrupted write is tried again, and a short one goes on from done: 6 and then 4
        // bytes complete a length of 10. After a failure the bytes already written stay in the
        // file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done == length;
}

bool AfcTree::append(const std::string &path, const char *bytes, size_t length)
{
    if (!m_folder.empty()) {
        // Without O_CREAT, a file that is not there is an error and not a new file.
        const int fd = ::open(hostPath(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        const bool ok = appendTo(fd, bytes, length);
        ::close(fd);
        return ok;
    }
    Node *node = find(path);
    if (!node || node->kind != File)
        return false;
    node->content.append(bytes, length);
    return true;
}

bool AfcTree::read(const std::string &path, std::string *content) const
{
    content->clear();
    if (!m_folder.empty()) {
        const int fd = ::open(hostPath(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            content->append(buffer, static_cast<size_t>(n));
        ::close(fd);
        // The loop ends with 0 at the end of the file and below 0 on an error; in that case
        // *content may hold a part of it.
        return n == 0;
    }
    const Node *node = find(path);
    if (!node || node->kind != File)
        return false;
    *content = node->content;
    return true;
}

} // namespace simdev
