#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "TarnwellCore/IPC/IPCError.h"
#include "TarnwellCore/IPCServer/IPCHandler.h"
#include "TarnwellCore/Support/Error.h"

namespace tarnwell::testing {

// Methods: "echo" returns its params; "now" does the same on the I/O thread; "fail" throws IPCError 1;
// "plain" throws a plain exception; "nan" returns an unencodable result; "gate" waits until the test opens
// the gate named by params and returns the name, and "hold" does the same on a quick worker; "block" waits
// until cancelled, and "linger" does too but its cancelling goes on 200 ms after it has ended; "ready" is
// answered "at once" by the I/O thread when its params are "yes" (an IPCError 7 for "bad"), and declined
// there otherwise, then answered "worker" by a quick worker.
class TestHandler : public IPCHandler {
  public:
    JSONValue handle(const std::string& method, const JSONValue& params, IPCConnectionID connection,
                     std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            ++started_;
            lastConnection_ = connection;
        }
        changed_.notify_all();
        if (method == "echo" || method == "now") return params;
        if (method == "ready") return "worker";
        if (method == "fail") throw IPCError(1, "boom");
        if (method == "plain") throw std::runtime_error("plain failure");
        if (method == "nan") return JSONValue::array({std::numeric_limits<double>::quiet_NaN()});
        if (method == "gate" || method == "hold") {
            std::string name = *params.stringValue();
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return opened_.count(name) > 0; });
            return name;
        }
        if (method == "block") {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [] { return false; });
            ++cancelled_;
            changed_.notify_all();
            throw Cancelled();
        }
        if (method == "linger") {
            auto woken = std::make_shared<bool>(false);
            auto lingering = std::make_unique<std::stop_callback<std::function<void()>>>(
                stop, std::function<void()>([this, woken] {
                    {
                        std::lock_guard lock(mutex_);
                        *woken = true;
                    }
                    changed_.notify_all();
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }));
            std::unique_lock lock(mutex_);
            // Kept past the end of this call, so that nothing here waits for the cancelling to finish.
            lingering_.push_back(std::move(lingering));
            changed_.wait(lock, [&] { return *woken; });
            ++cancelled_;
            throw Cancelled();
        }
        throw IPCError(-32601, "Unknown method");
    }

    // Waiting methods run on the server's slow workers, as the app's forge and command methods do.
    std::optional<JSONValue> handleAtOnce(const std::string& method, const JSONValue& params, IPCConnectionID,
                                          std::stop_token) override {
        if (method != "ready") return std::nullopt;
        if (params == JSONValue("bad")) throw IPCError(7, "refused at once");
        if (params == JSONValue("yes")) return JSONValue("at once");
        return std::nullopt;
    }

    IPCLane lane(const std::string& method) const override {
        if (method == "now") return IPCLane::immediate;
        if (method == "ready") return IPCLane::immediateWhenReady;
        return method == "gate" || method == "block" ? IPCLane::slow : IPCLane::quick;
    }

    void open(const std::string& gate) {
        {
            std::lock_guard lock(mutex_);
            opened_.insert(gate);
        }
        changed_.notify_all();
    }

    bool waitForStarted(int count) {
        return waitUntil([&] { return started_ >= count; });
    }
    bool waitForCancelled(int count) {
        return waitUntil([&] { return cancelled_ >= count; });
    }

  private:
    template <typename Condition>
    bool waitUntil(Condition condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), condition);
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<std::string> opened_;
    std::vector<std::unique_ptr<std::stop_callback<std::function<void()>>>> lingering_;
    int started_ = 0;
    int cancelled_ = 0;
    IPCConnectionID lastConnection_;
};

}  // namespace tarnwell::testing
