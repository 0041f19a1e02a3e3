// The heartbeat's verdict after each ping: answered, missed, or missed twice
// in a row (the connection is given up).
#pragma once

#include <cstdint>

namespace sdk_core::transport {

class PongWatch {
public:
    enum class Verdict { Answered, Missed, GiveUp };

    // `last_pong` and `ping_tick` are clock ticks; a pong in the same tick
    // as the ping counts as its answer.
    Verdict check(std::int64_t last_pong, std::int64_t ping_tick) noexcept {
        if (last_pong >= ping_tick) {
            missed_last_cycle_ = false;
            return Verdict::Answered;
        }
        if (missed_last_cycle_) return Verdict::GiveUp;
        missed_last_cycle_ = true;
        return Verdict::Missed;
    }

private:
    bool missed_last_cycle_ = false;
};

}  // namespace sdk_core::transport
