#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace simdev {

// Delivers arrival (1) and removal (2) messages to each subscriber on a thread of
// its own, in the order they were posted.
class Notifier
{
public:
    using Deliver = void (*)(void *subscription, void *device, uint32_t message);

    struct Subscription
    {
        Deliver deliver = nullptr;
        void *callback = nullptr;
        void *context = nullptr;
        std::thread thread;
        std::deque<std::pair<void *, uint32_t>> queue;
        bool stopping = false;
        bool running = false;
    };

    ~Notifier();

    Subscription *subscribe(Deliver deliver, void *callback, void *context, const std::vector<void *> &attached);
    bool unsubscribe(Subscription *subscription);
    void post(void *device, uint32_t message);
    // True once every posted message has been delivered and no callback runs.
    bool waitIdle(int timeoutMs);
    void stopAll();

private:
    void run(Subscription *subscription);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<std::unique_ptr<Subscription>> m_subscriptions;
};

} // namespace simdev
