#pragma once

#include <map>
#include <mutex>
#include <string>

namespace wire {

// What usbmuxd keeps for the computer: its system identifier (BUID) and a pair record per
// device (by UDID), as property-list bytes. Kept in memory for the wire device's lifetime.
class PairRecordStore
{
public:
    PairRecordStore();

    const std::string &systemBuid() const { return m_buid; }
    bool read(const std::string &udid, std::string *record) const;
    void save(const std::string &udid, std::string record);
    bool remove(const std::string &udid);

private:
    const std::string m_buid;
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_records;
};

} // namespace wire
