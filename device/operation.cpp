/*
 * Keeps an operation's pending commands in two parallel lists, where one index gives a command's
 * kind and priority, so both change together under m_lock. Commands are appended at the end and
 * consumed by priority, oldest first. The virtual hooks are called with m_lock released.
 */
#include "operation.h"

#include "devicelogging.h"

bool Operation::addCommand(OperationKind kind, OperationPriority priority)
{
    if (priority < PriorityLow || priority > PriorityHigh) {
        qCWarning(lcOperation) << "command" << kind << "refused: no queue for priority" << int(priority);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    pendingKinds.append(kind);
    pendingPriorities.append(priority);
    return true;
}

bool Operation::hasPendingCommand() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !pendingPriorities.isEmpty();
}

int Operation::pendingCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return pendingPriorities.size();
}

int Operation::newestPriority() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return pendingPriorities.isEmpty() ? -1 : pendingPriorities.last();
}

// Takes no lock itself: callers hold m_lock. Appending keeps age order, so the first match is the
// oldest; -1 means none.
int Operation::indexOfOldest(OperationPriority priority) const
{
    return pendingPriorities.indexOf(priority);
}

void Operation::runOldest(OperationPriority priority)
{
    int kind = -1;
    {
        // Held for the lookup only, since m_lock is not recursive and execute may add commands
        // here.
        std::lock_guard<std::mutex> lock(m_lock);
        const int i = indexOfOldest(priority);
        if (i >= 0)
            kind = pendingKinds.at(i);
    }
    if (kind >= 0)
        execute(OperationKind(kind));
    // Looked up afresh by priority. With priorities 2, 1, 1, running priority 1 consumes index 1
    // and leaves 2, 1.
    dropOldest(priority);
    if (kind >= 0)
        ran(OperationKind(kind));
}

void Operation::dropOldest(OperationPriority priority)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const int i = indexOfOldest(priority);
    if (i >= 0) {
        pendingKinds.removeAt(i);
        pendingPriorities.removeAt(i);
    }
}

void Operation::discardOldest(OperationPriority priority)
{
    int kind = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const int i = indexOfOldest(priority);
        if (i >= 0) {
            kind = pendingKinds.at(i);
            pendingKinds.removeAt(i);
            pendingPriorities.removeAt(i);
        }
    }
    if (kind >= 0)
        dropped(OperationKind(kind));
}
