/*
 * Keeps pair records in a map that one mutex guards, so connections on different threads can share
 * the store; the identifier is fixed at construction and needs no lock.
 */
#include "pairrecordstore.h"

#include "certificates.h"

namespace wire {

PairRecordStore::PairRecordStore()
    : m_buid(certificates::newUuid())
{
}

// Leaves *record untouched when the device has no record.
bool PairRecordStore::read(const std::string &udid, std::string *record) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_records.find(udid);
    if (it == m_records.end())
        return false;
    *record = it->second;
    return true;
}

void PairRecordStore::save(const std::string &udid, std::string record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_records[udid] = std::move(record);
}

bool PairRecordStore::remove(const std::string &udid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_records.erase(udid) > 0;
}

} // namespace wire
