#pragma once

#include <QList>

// The selection flags that sit beside a list model's rows, one per row at the same index.
class RowSelection
{
public:
    void append() { m_flags.append(false); }
    void removeAt(int row) { m_flags.removeAt(row); }
    bool contains(int row) const { return row >= 0 && row < m_flags.size(); }
    bool isSelected(int row) const { return contains(row) && m_flags.at(row); }
    // False for a row outside the list.
    bool setSelected(int row, bool selected)
    {
        if (!contains(row))
            return false;
        m_flags[row] = selected;
        return true;
    }
    // False for an empty list.
    bool isAllSelected() const { return !m_flags.isEmpty() && !m_flags.contains(false); }
    int size() const { return int(m_flags.size()); }

private:
    QList<bool> m_flags;
};
