/*
 * Runs one thread per subscriber, each draining its own queue, so a slow callback delays no other
 * subscriber. One mutex guards the list and the queues; m_wake announces new messages or a stop,
 * and m_idle tells waitIdle that a callback ended or a subscriber left. Callbacks run with the
 * mutex released, so they may post or unsubscribe.
 */
#include "notifier.h"

#include <algorithm>
#include <chrono>

namespace simdev {

Notifier::~Notifier()
{
    stopAll();
}

Notifier::Subscription *Notifier::subscribe(Deliver deliver, void *callback, void *context,
                                            const std::vector<void *> &attached)
{
    auto subscription = std::make_unique<Subscription>();
    subscription->deliver = deliver;
    subscription->callback = callback;
    subscription->context = context;
    // Devices already attached are queued as arrivals before the thread starts, ahead of whatever
    // is posted later.
    for (void *device : attached)
        subscription->queue.emplace_back(device, 1);
    Subscription *raw = subscription.get();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subscriptions.push_back(std::move(subscription));
    // run needs m_mutex, held here, so it cannot proceed before raw->thread is assigned;
    // unsubscribe reads that thread's id.
    raw->thread = std::thread(&Notifier::run, this, raw);
    return raw;
}

bool Notifier::unsubscribe(Subscription *subscription)
{
    std::unique_ptr<Subscription> owned;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compared by address only, so a pointer no longer listed gives false without being
        // dereferenced.
        auto it = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                               [&](const auto &s) { return s.get() == subscription; });
        if (it == m_subscriptions.end())
            return false;
        (*it)->stopping = true;
        owned = std::move(*it);
        m_subscriptions.erase(it);
    }
    m_wake.notify_all();
    m_idle.notify_all();
    // Waits for a running callback, unless the callback itself unsubscribes: then its
    // thread still uses the record until the callback returns, so the record stays.
    if (owned->thread.get_id() == std::this_thread::get_id()) {
        owned->thread.detach();
        owned.release();
    } else {
        owned->thread.join();
    }
    return true;
}

void Notifier::post(void *device, uint32_t message)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &subscription : m_subscriptions)
            subscription->queue.emplace_back(device, message);
    }
    m_wake.notify_all();
}

bool Notifier::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return std::all_of(m_subscriptions.begin(), m_subscriptions.end(),
                           [](const auto &s) { return s->queue.empty() && !s->running; });
    });
}

void Notifier::stopAll()
{
    // unsubscribe takes the mutex and edits the list, so the pointers are gathered first and the
    // lock let go.
    std::vector<Subscription *> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &s : m_subscriptions)
            all.push_back(s.get());
    }
    for (Subscription *s : all)
        unsubscribe(s);
}

void Notifier::run(Subscription *subscription)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return subscription->stopping || !subscription->queue.empty(); });
        // Tested before the queue is read, so messages still waiting at a stop are dropped.
        if (subscription->stopping)
            break;
        const auto event = subscription->queue.front();
        subscription->queue.pop_front();
        // The queue may be empty now; without this flag waitIdle could return while the callback
        // runs.
        subscription->running = true;
        lock.unlock();
        subscription->deliver(subscription, event.first, event.second);
        lock.lock();
        subscription->running = false;
        m_idle.notify_all();
    }
    subscription->running = false;
}

} // namespace simdev
