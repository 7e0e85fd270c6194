// The bounded waits of a transfer and the defaults both URL download (urlmon) and the HTTP
// client (indy) start from. Five bounds, named alike wherever they appear:
//   connect    from the start of the transfer until the connection stands: name resolution,
//              the TCP handshake, a proxy's tunnel (CONNECT) and the TLS handshake included;
//   idle       nothing arrives for that long (once connected, or once a proxy has begun to
//              answer the tunnel request);
//   low speed  fewer than a number of bytes a second arrive over a period (from the same
//              moments as idle);
//   total      the whole transfer, from the start to the last byte, redirects included.
#pragma once

namespace curlwait {

inline constexpr int kDefaultConnectMs = 15000;
inline constexpr int kDefaultIdleMs = 30000;
inline constexpr int kDefaultLowSpeedMs = 60000;  // the period of the low-speed bound
inline constexpr int kDefaultLowSpeedLimit = 1;   // bytes a second over that period
// URL download's whole-transfer bound, ten minutes; the HTTP client sets a longer one of its own.
inline constexpr int kDefaultTotalMs = 10 * 60 * 1000;

// The bounds of one transfer, in milliseconds. A TBounds starts at the defaults above; 0 is only
// ever an explicit choice.
struct TBounds {
    int connect_ms = kDefaultConnectMs;           // 0: curl's own limit of five minutes
    int idle_ms = kDefaultIdleMs;                 // 0: no bound
    int low_speed_ms = kDefaultLowSpeedMs;        // fewer than `low_speed_limit` bytes a second
    int low_speed_limit = kDefaultLowSpeedLimit;  // over the last `low_speed_ms`; either 0: no bound
    int total_ms = kDefaultTotalMs;               // 0: no bound

    // The defaults above, as a default-made TBounds holds them.
    static constexpr TBounds Defaults() { return {}; }
};

}  // namespace curlwait
