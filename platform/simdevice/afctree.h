#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace simdev {

// The device's file system as the file service sees it: kept in memory, or mapped onto a
// folder of the host when the scenario names one. Paths are device paths, absolute or
// relative to the root; ".." never climbs above the root.
class AfcTree
{
public:
    enum Kind {
        Directory,
        File,
        Link
    };
    struct Info
    {
        Kind kind = File;
        uint64_t size = 0;
        std::string linkTarget;
    };

    AfcTree();
    ~AfcTree();

    void setFolder(const std::string &hostFolder);

    bool stat(const std::string &path, Info *info) const;
    bool list(const std::string &path, std::vector<std::string> *names) const;

    bool makeDirectory(const std::string &path);
    // A file of `size` bytes whose content is not kept (photo libraries, large folders).
    bool addSparseFile(const std::string &path, uint64_t size);
    bool addLink(const std::string &path, const std::string &target);

    // Create or truncate; the parent folder must exist. In a host folder, *hostFd (when given)
    // receives the file opened for appending, for writes that need not find it again.
    bool createFile(const std::string &path, int *hostFd = nullptr);
    bool append(const std::string &path, const char *bytes, size_t length);
    static bool appendTo(int hostFd, const char *bytes, size_t length);
    bool read(const std::string &path, std::string *content) const;

    static std::vector<std::string> components(const std::string &path);

private:
    struct Node
    {
        Kind kind = Directory;
        std::map<std::string, std::unique_ptr<Node>> children;
        std::string content;
        uint64_t sparseSize = 0;
        std::string linkTarget;
    };

    Node *find(const std::string &path) const;
    Node *parentFor(const std::string &path, std::string *leaf, bool createParents);
    std::string hostPath(const std::string &path) const;

    std::unique_ptr<Node> m_root;
    std::string m_folder;
};

} // namespace simdev
