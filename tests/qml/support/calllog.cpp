/*
 * Formats calls as text lines and keeps them in order. Both methods that alter the list emit
 * changed() afterwards, so bindings on the lines are evaluated again.
 */
#include "calllog.h"

void CallLog::clear()
{
    m_lines.clear();
    emit changed();
}

QStringList CallLog::startingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &line : m_lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

void CallLog::record(const QString &name, const QVariantList &arguments)
{
    QStringList parts;
    for (const QVariant &argument : arguments) {
        if (argument.typeId() == QMetaType::Bool)
            parts.append(argument.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else
            parts.append(argument.toString());
    }
    // An empty argument list still gets its brackets: "Qt.quit" becomes "Qt.quit()", while
    // "setSelected" with 2 and true becomes "setSelected(2,true)".
    m_lines.append(name + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
    emit changed();
}
