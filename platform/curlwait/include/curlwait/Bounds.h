// The bounded waits of a transfer and the defaults both URL download (urlmon) and the HTTP
// client (indy) start from. Three bounds, named alike wherever they appear:
//   connect    making the connection (name resolution and TLS included);
//   idle       once connected, nothing arrives for that long;
//   low speed  once connected, fewer than a number of bytes a second arrive over a period.
#pragma once

namespace curlwait {

inline constexpr int kDefaultConnectMs = 15000;
inline constexpr int kDefaultIdleMs = 30000;
inline constexpr int kDefaultLowSpeedMs = 60000;  // the period of the low-speed bound
inline constexpr int kDefaultLowSpeedLimit = 1;   // bytes a second over that period

// The bounds of one transfer, in milliseconds.
struct TBounds {
    int connect_ms = 0;       // 0: curl's own
    int idle_ms = 0;          // 0: no bound
    int low_speed_ms = 0;     // fewer than `low_speed_limit` bytes a second over the last
    int low_speed_limit = 0;  // `low_speed_ms`; either 0: no bound

    // The defaults above.
    static constexpr TBounds Defaults() {
        return {kDefaultConnectMs, kDefaultIdleMs, kDefaultLowSpeedMs, kDefaultLowSpeedLimit};
    }
};

}  // namespace curlwait
