/*
 * Builds one newline-joined text from a damage line, the refused rows and the fate of the saved
 * list, leaving out either of the first two when it has nothing to say.
 */
#include "refusedrows.h"

#include <QStringList>

namespace {
// A message box shows a few lines; the list kept aside has them all.
constexpr int MaxListedRows = 5;
}

QString RefusedRows::report(const QString &damaged, const QString &heading, const QString &aside) const
{
    QStringList lines;
    if (!damaged.isEmpty())
        lines.append(damaged);
    if (!m_rows.isEmpty()) {
        lines.append(heading);
        for (int i = 0; i < m_rows.size() && i < MaxListedRows; ++i) {
            const QString path = m_rows.at(i).first.isEmpty() ? QStringLiteral("（无文件）") : m_rows.at(i).first;
            lines.append(path + QStringLiteral("：") + m_rows.at(i).second);
        }
        // With 7 rows, five are listed and this line gives the total, 7, not the 2 left out.
        if (m_rows.size() > MaxListedRows)
            lines.append(QStringLiteral("……共 %1 项").arg(m_rows.size()));
    }
    lines.append(aside.isEmpty() ? QStringLiteral("原列表未能另存。") : QStringLiteral("原列表已另存为：\n") + aside);
    return lines.join(QLatin1Char('\n'));
}
