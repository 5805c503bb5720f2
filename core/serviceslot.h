#pragma once

#include <QtGlobal>

#include <atomic>
#include <utility>

// Where a long-lived service is found once it has been made. The program makes each service
// once, in ServiceLifetime, and a test makes the ones it reaches, both through make(); the
// service's instance() only answers what was made (null before and after), never makes one.
// The destructor of a service withdraws it, so nothing finds an object that is gone.
template <typename Service>
class ServiceSlot
{
public:
    static Service *get() { return s_current.load(); }

    // Makes the service when none is announced and announces it; answers the announced one.
    template <typename... Args>
    static Service *make(Args &&...args)
    {
        if (Service *current = get())
            return current;
        auto *service = new Service(std::forward<Args>(args)...);
        s_current = service;
        return service;
    }

    // For a constructor that cannot work without the service: ends the program, naming the
    // service, when it was not made before (ServiceLifetime's order, or a test's own).
    static Service *required(const char *user)
    {
        Service *service = get();
        if (!service)
            qFatal("%s needs a service that was not made before it: %s", user, Q_FUNC_INFO);
        return service;
    }

    // Called by the destructor, and before it by a release that other threads may race.
    static void withdraw(Service *service) { s_current.compare_exchange_strong(service, nullptr); }

private:
    static inline std::atomic<Service *> s_current{nullptr};
};
