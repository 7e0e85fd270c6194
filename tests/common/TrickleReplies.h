// Canned answers that trickle in, for the download layers' tests of the low-speed bound: the
// bytes before `drip_from` come at once, then one byte every `drip_ms` milliseconds.
#pragma once

#include <string>

#include "LoopbackServer.h"

namespace testkit::trickle {

using testkit::http::Reply;

inline const std::string kBody(100, 't');
inline const std::string kHead = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
// The body as chunks of 3 and 100 bytes: its first chunk ("abc") comes at once.
inline const std::string kChunkedBody = "abc" + kBody;

// The header line by line, then a body of two bytes ("ok").
inline Reply HeadTrickles(int drip_ms = 150) {
    return {.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .drip_ms = drip_ms};
}
// The header and 3 bytes of kBody at once, the rest byte by byte.
inline Reply BodyTrickles(int drip_ms = 150) {
    return {.bytes = kHead + kBody, .drip_ms = drip_ms, .drip_from = kHead.size() + 3};
}
// The header and the first chunk at once, then the second chunk and the end byte by byte.
inline Reply ChunksTrickle(int drip_ms = 150) {
    return {
        .bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n64\r\n" + kBody + "\r\n0\r\n\r\n",
        .drip_ms = drip_ms,
        .drip_from = 55};
}
// The header at once, the body byte by byte (slowly, or fast enough for a low-speed bound of
// 20 bytes a second with drip_ms = 10).
inline Reply BodyByteByByte(int drip_ms) {
    return {.bytes = kHead + kBody, .drip_ms = drip_ms, .drip_from = kHead.size()};
}

// A header that promises 100 MB, then the body five bytes a second: a download that runs into no
// bound for hours (one byte a second is the low-speed bound's), so that only a close ends it.
inline Reply DripsForHours() {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n";
    return {.bytes = head + std::string(100000, 'd'), .drip_ms = 200, .drip_from = head.size()};
}

}  // namespace testkit::trickle
