/*
 * Opens an uploaded package as a zip archive held in memory and takes out the app's property list,
 * icon and unpacked size. The callbacks at the top let minizip read the caller's string without a
 * temporary file. PackageReader::read walks the members once to add up sizes, find Info.plist and
 * note the names, then tries the icon names derived from that list against them. A missing or
 * unreadable property list fails the read; a missing icon does not.
 */
#include "packagereader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace simdev {
namespace {

// Bounds what readCurrent allocates for one member: 16,777,216 bytes. The limit also lets a size
// fit the int that minizip returns.
constexpr uLong kMaxMemberSize = 16 * 1024 * 1024;

// minizip reads the package straight from the uploaded bytes.
struct MemoryStream
{
    const std::string *bytes;
    uint64_t position = 0;
};

// The opaque pointer is the package string set in read; the file name is ignored. memClose frees
// the stream made here.
voidpf ZCALLBACK memOpen(voidpf opaque, const void *, int)
{
    return new MemoryStream{static_cast<const std::string *>(opaque)};
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto *s = static_cast<MemoryStream *>(stream);
    // Clamping the position keeps the unsigned subtraction from wrapping. With 100 bytes and
    // position 90, a request for 20 copies 10 and moves to 100; the next one returns 0.
    const uint64_t left = s->bytes->size() - std::min<uint64_t>(s->position, s->bytes->size());
    const uLong n = static_cast<uLong>(std::min<uint64_t>(size, left));
    std::copy_n(s->bytes->data() + s->position, n, static_cast<char *>(buffer));
    s->position += n;
    return n;
}
uLong ZCALLBACK memWrite(voidpf, voidpf, const void *, uLong)
{
    return 0;
}
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream)
{
    return static_cast<MemoryStream *>(stream)->position;
}
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto *s = static_cast<MemoryStream *>(stream);
    uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = s->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = s->bytes->size();
    // The end itself is a valid position: in 100 bytes, offset 0 from the end gives 100, while 101
    // from the start fails and leaves the position unchanged.
    if (base + offset > s->bytes->size())
        return -1;
    s->position = base + offset;
    return 0;
}
int ZCALLBACK memClose(voidpf, voidpf stream)
{
    delete static_cast<MemoryStream *>(stream);
    return 0;
}
int ZCALLBACK memError(voidpf, voidpf)
{
    return 0;
}

// Closes the archive on each way out of read, which also ends the stream through memClose.
struct UnzClose
{
    void operator()(void *zip) const { unzClose(static_cast<unzFile>(zip)); }
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads the member that the archive is currently placed on. On failure the output may already hold
// bytes, so the caller must discard them.
bool readCurrent(unzFile zip, uLong size, std::string *out)
{
    if (size > kMaxMemberSize || unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    out->assign(size, '\0');
    const int n = size ? unzReadCurrentFile(zip, &(*out)[0], static_cast<unsigned>(size)) : 0;
    // Closing reports a checksum mismatch once the whole member has been read, so its status
    // counts as much as the length.
    const bool ok = unzCloseCurrentFile(zip) == UNZ_OK && n == static_cast<int>(size);
    return ok;
}

// Takes a single string or an array, nested ones included, and ignores other types, because the
// icon keys come in both forms.
void addIconNames(plist_t node, std::vector<std::string> *names)
{
    if (!node)
        return;
    if (plist_get_node_type(node) == PLIST_STRING) {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        if (text && *text)
            names->push_back(text);
        free(text);
    } else if (plist_get_node_type(node) == PLIST_ARRAY) {
        // The last file named is usually the largest.
        for (uint32_t i = plist_array_get_size(node); i > 0; --i)
            addIconNames(plist_array_get_item(node, i - 1), names);
    }
}

// File names an icon may have inside the app folder, best first.
std::vector<std::string> iconCandidates(plist_t info)
{
    std::vector<std::string> names;
    addIconNames(plist_access_path(info, 3, "CFBundleIcons", "CFBundlePrimaryIcon", "CFBundleIconFiles"), &names);
    addIconNames(plist_dict_get_item(info, "CFBundleIconFiles"), &names);
    addIconNames(plist_dict_get_item(info, "CFBundleIconFile"), &names);
    names.push_back("Icon");
    std::vector<std::string> files;
    for (const std::string &name : names) {
        const std::string l = lower(name);
        const bool hasExtension = l.size() > 4 && l.compare(l.size() - 4, 4, ".png") == 0;
        const std::string base = hasExtension ? l.substr(0, l.size() - 4) : l;
        files.push_back(base + "@2x.png");
        files.push_back(base + ".png");
    }
    return files;
}

} // namespace

// Expects a fresh object: m_unpackedSize is added to, and an m_appFolder already set would stop
// the search for Info.plist.
bool PackageReader::read(const std::string &zipBytes)
{
    zlib_filefunc64_def io{};
    io.zopen64_file = memOpen;
    io.zread_file = memRead;
    io.zwrite_file = memWrite;
    io.ztell64_file = memTell;
    io.zseek64_file = memSeek;
    io.zclose_file = memClose;
    io.zerror_file = memError;
    io.opaque = const_cast<std::string *>(&zipBytes);
    std::unique_ptr<void, UnzClose> zip(unzOpen2_64("package", &io));
    if (!zip) {
        m_error = "the package is not a zip archive";
        return false;
    }

    // One pass: the unpacked size, the app folder's Info.plist and the names of its files.
    std::vector<std::pair<std::string, std::string>> members; // lower-case name, name
    std::string infoBytes;
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        char name[1024];
        unz_file_info64 fileInfo;
        if (unzGetCurrentFileInfo64(zip.get(), &fileInfo, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        m_unpackedSize += fileInfo.uncompressed_size;
        const std::string path = name;
        members.emplace_back(lower(path), path);
        // Accepts only an app folder directly below Payload. In "Payload/Demo.app/Info.plist",
        // ".app/" starts at 12 and the first slash from 8 on is at 16, so the folder is the first
        // 16 characters. In "Payload/X/Demo.app/Info.plist" that slash is at 9, and the member is
        // passed over.
        const size_t app = path.find(".app/");
        if (m_appFolder.empty() && path.rfind("Payload/", 0) == 0 && app != std::string::npos
            && path.find('/', 8) == app + 4 && path.substr(app + 5) == "Info.plist") {
            if (!readCurrent(zip.get(), static_cast<uLong>(fileInfo.uncompressed_size), &infoBytes)) {
                m_error = "Info.plist cannot be read";
                return false;
            }
            m_appFolder = path.substr(0, app + 4);
        }
    }
    if (m_appFolder.empty()) {
        m_error = "no Payload/*.app/Info.plist in the package";
        return false;
    }
    std::string why;
    m_info = parsePlist(infoBytes, &why);
    if (!m_info) {
        m_error = "Info.plist cannot be read: " + why;
        return false;
    }
    // The identifier must be a string. Otherwise the list is dropped, so that info() returns null
    // after this failure.
    if (plist_get_node_type(m_info.get()) != PLIST_DICT || !dictString(m_info.get(), "CFBundleIdentifier")) {
        m_info.reset();
        m_error = "Info.plist has no CFBundleIdentifier";
        return false;
    }

    const std::string folder = lower(m_appFolder) + "/";
    for (const std::string &candidate : iconCandidates(m_info.get())) {
        auto it = std::find_if(members.begin(), members.end(),
                               [&](const auto &member) { return member.first == folder + candidate; });
        if (it == members.end())
            continue;
        // The search ignored case, but the archive is asked for the member's original spelling,
        // with case significant.
        if (unzLocateFile(zip.get(), it->second.c_str(), 1) == UNZ_OK) {
            unz_file_info64 fileInfo;
            if (unzGetCurrentFileInfo64(zip.get(), &fileInfo, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK
                && readCurrent(zip.get(), static_cast<uLong>(fileInfo.uncompressed_size), &m_icon))
                break;
            // Drops what a failed read left behind, then goes on to the next candidate.
            m_icon.clear();
        }
    }
    return true;
}

} // namespace simdev
