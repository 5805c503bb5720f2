/*
 * Reads a saved XML list row by row and gathers what goes wrong on the way. The constructor opens
 * the file and checks its root element; nextRow() then steps through the rows, and refuse() notes
 * those not taken. keepAsideAndTell() belongs last, since it closes the file under the reader.
 */
#include "savedlist.h"

#include "damagedstate.h"

#include <QStringList>

namespace {
// A message box shows a few lines; the list kept aside has them all.
constexpr int MaxListedRows = 5;
}

SavedList::SavedList(const QString &path, const QString &root, const QString &row)
    : m_file(path)
    , m_row(row)
{
    // No list yet is no damage: nothing was saved.
    if (!m_file.exists())
        return;
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_damaged = true;
        return;
    }
    m_reader.setDevice(&m_file);
    m_damaged = !m_reader.readNextStartElement() || m_reader.name() != root;
}

bool SavedList::nextRow()
{
    // Without a file the reader has no device and the loop ends at once. Elements of other names
    // are passed over.
    while (!isDamaged() && m_reader.device() && !m_reader.atEnd()) {
        if (m_reader.readNext() == QXmlStreamReader::StartElement && m_reader.name() == m_row)
            return true;
    }
    return false;
}

bool SavedList::keepAsideAndTell(const QString &damaged, const QString &heading)
{
    // A file cut short shows as a reader error only when reading reaches the cut, so this test is
    // final only after nextRow() has returned false.
    if (!isDamaged() && m_refused.isEmpty())
        return false;
    m_file.close();
    const QString aside = keepAside(m_file.fileName());
    QStringList lines;
    if (isDamaged())
        lines.append(damaged);
    if (!m_refused.isEmpty()) {
        lines.append(heading);
        for (int i = 0; i < m_refused.size() && i < MaxListedRows; ++i) {
            const QString path = m_refused.at(i).first.isEmpty() ? QStringLiteral("（无文件）") : m_refused.at(i).first;
            lines.append(path + QStringLiteral("：") + m_refused.at(i).second);
        }
        if (m_refused.size() > MaxListedRows)
            lines.append(QStringLiteral("……共 %1 项").arg(m_refused.size()));
    }
    lines.append(keptAsideText(aside));
    tellLater(QStringLiteral("下载"), lines.join(QLatin1Char('\n')));
    return true;
}
