#include "versionorder.h"

#include <QStringList>

#include <algorithm>

namespace {

// A version part as a number of any length: its digits without leading zeros; a part that is
// not a plain number counts as 0 (the empty text).
QStringView numericPart(const QStringList &parts, qsizetype i)
{
    if (i >= parts.size())
        return {};
    QStringView part = QStringView(parts.at(i)).trimmed();
    if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return {};
    while (!part.isEmpty() && part.front() == u'0')
        part = part.mid(1);
    return part;
}

} // namespace

bool VersionOrder::isNewer(const QString &current, const QString &offered)
{
    const QStringList mine = current.split(QLatin1Char('.'));
    const QStringList theirs = offered.split(QLatin1Char('.'));
    const qsizetype parts = std::max(mine.size(), theirs.size());
    for (qsizetype i = 0; i < parts; ++i) {
        const QStringView a = numericPart(mine, i);
        const QStringView b = numericPart(theirs, i);
        if (a.size() != b.size())
            return b.size() > a.size();
        const int order = a.compare(b);
        if (order != 0)
            return order < 0;
    }
    return false;
}
