/*
 * Keeps rows as in-memory maps and serves them to views through Qt's item-model interface. A
 * role's position in m_roles fixes its number, Qt::UserRole + 1 + position, and data() and
 * roleNames() have to agree on that formula. Changes to m_rows are wrapped in the matching model
 * notifications; countChanged follows a reset, an insert or a removal, but not setValue().
 */
#include "fakelistmodel.h"

FakeListModel::FakeListModel(CallLog *log, const QList<QByteArray> &roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_log(log)
    , m_roles(roles)
{
}

int FakeListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FakeListModel::data(const QModelIndex &index, int role) const
{
    // Reverses the numbering of roleNames(): Qt::UserRole + 1 gives column 0, while built-in roles
    // such as Qt::DisplayRole give a negative column and so an empty value.
    const int column = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roles.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roles.at(column)));
}

QHash<int, QByteArray> FakeListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

void FakeListModel::setRows(const QList<QVariantMap> &rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
    emit countChanged();
}

void FakeListModel::fill(const QVariantList &rows)
{
    QList<QVariantMap> maps;
    // An element that holds no object turns into an empty map and still takes up a row.
    for (const QVariant &row : rows)
        maps.append(row.toMap());
    setRows(maps);
}

void FakeListModel::appendRow(const QVariantMap &row)
{
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size()));
    m_rows.append(row);
    endInsertRows();
    emit countChanged();
}

void FakeListModel::setValue(int row, const QByteArray &role, const QVariant &value)
{
    if (row < 0 || row >= m_rows.size())
        return;
    m_rows[row].insert(QString::fromLatin1(role), value);
    const QModelIndex at = index(row);
    // No role list is passed, which tells views that any role of this row may have changed.
    emit dataChanged(at, at);
}

QVariant FakeListModel::value(int row, const QByteArray &role) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).value(QString::fromLatin1(role));
}

bool FakeListModel::allSelected() const
{
    // Without this check the loop would report an empty list as fully selected.
    if (m_rows.isEmpty())
        return false;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!selected(i))
            return false;
    }
    return true;
}

void FakeListModel::removeRowAt(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    emit countChanged();
}
