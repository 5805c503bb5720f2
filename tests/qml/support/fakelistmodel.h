#pragma once

#include "calllog.h"

#include <QAbstractListModel>
#include <QVariantMap>

// Base of the list-model fakes: rows are maps from role name to value; the selection lives in
// the "isSelected" role as in the real models. Tests fill rows with setRows() or appendRow().
class FakeListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    FakeListModel(CallLog *log, const QList<QByteArray> &roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(const QList<QVariantMap> &rows);
    void appendRow(const QVariantMap &row);
    void setValue(int row, const QByteArray &role, const QVariant &value);
    QVariant value(int row, const QByteArray &role) const;

    // The same for QML tests: rows as an array of objects, values by role name.
    Q_INVOKABLE void fill(const QVariantList &rows);
    Q_INVOKABLE void append(const QVariantMap &row) { appendRow(row); }
    Q_INVOKABLE void setRole(int row, const QString &role, const QVariant &value)
    {
        setValue(row, role.toLatin1(), value);
    }
    Q_INVOKABLE QVariant role(int row, const QString &role) const { return value(row, role.toLatin1()); }

signals:
    void countChanged();

protected:
    bool selected(int row) const { return value(row, "isSelected").toBool(); }
    void select(int row, bool on) { setValue(row, "isSelected", on); }
    bool allSelected() const;
    void removeRowAt(int row);

    CallLog *m_log;

private:
    QList<QByteArray> m_roles;
    QList<QVariantMap> m_rows;
};
