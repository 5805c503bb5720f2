#pragma once

#include "plistnode.h"

#include <cstdint>
#include <string>

namespace simdev {

// Reads what the installation service needs from an uploaded package: the app's
// Info.plist (Payload/<name>.app/Info.plist), its icon file and its unpacked size.
class PackageReader
{
public:
    bool read(const std::string &zipBytes);

    const std::string &error() const { return m_error; }
    plist_t info() const { return m_info.get(); }
    const std::string &appFolder() const { return m_appFolder; } // "Payload/<name>.app"
    const std::string &icon() const { return m_icon; }
    uint64_t unpackedSize() const { return m_unpackedSize; }

private:
    std::string m_error;
    PlistPtr m_info;
    std::string m_appFolder;
    std::string m_icon;
    uint64_t m_unpackedSize = 0;
};

} // namespace simdev
