#pragma once

#include <QList>

#include <mutex>

// What a queued device command does; the class of the operation decides what each kind means.
enum OperationKind {
    KindGetSize = 0,
    KindInstall = 1,
    KindUninstall = 2,
    KindUpdate = 3,
    KindDeviceInfo = 4,
    KindInstalledApps = 5,
};

class OperationThread;

// An object that device commands are attached to. A caller adds one command and then hands
// the object to OperationThread::addOperation once; the operation thread later runs the
// oldest command of the queue the entry sits in. Not owned by the queue: the owner keeps it
// alive while it has a command pending.
class Operation
{
public:
    enum OperationPriority {
        PriorityLow = 0,
        PriorityNormal = 1,
        PriorityHigh = 2,
    };

    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    // Appends a command as the newest. A priority outside low..high is refused (false), so a
    // command can never be left pending without a queue that would run it.
    bool addCommand(OperationKind kind, OperationPriority priority);
    bool hasPendingCommand() const;
    int pendingCount() const;

protected:
    // The work of one command, on the operation thread with the queue mutex held. A kind the
    // class does not handle does nothing; the command is consumed either way.
    virtual void execute(OperationKind kind) = 0;
    // A queued command dropped without running (the device left), on the thread that dropped it
    // with the queue mutex held: whoever waits for its result learns that none will come.
    virtual void dropped(OperationKind kind) { (void)kind; }
    // After a command has run and been consumed, on the operation thread with the queue mutex
    // held: the queue touches the operation no more once this returns, so an owner may let it go
    // as soon as what this posts has arrived.
    virtual void ran(OperationKind kind) { (void)kind; }

private:
    friend class OperationThread;

    // Runs the oldest command queued at this priority and consumes it.
    void runOldest(OperationPriority priority);
    // Drops the oldest command at this priority (one per queue entry removed).
    void dropOldest(OperationPriority priority);
    // The same for a command that never ran, which is then reported to dropped().
    void discardOldest(OperationPriority priority);
    // Priority of the newest command, or -1 when nothing is pending.
    int newestPriority() const;
    int indexOfOldest(OperationPriority priority) const;

    mutable std::mutex m_lock; // guards the two lists; never held while taking the queue mutex
    QList<int> pendingKinds;
    QList<int> pendingPriorities;
};
