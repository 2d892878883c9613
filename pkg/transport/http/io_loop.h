#pragma once
// How an HTTP I/O thread runs its context.

#include <boost/asio/io_context.hpp>
#include <chrono>

namespace ravelin::transport::http {

// How long an I/O thread polls after its last handler before it sleeps. A client whose next
// request comes within it costs no wake-up: on 15 CPUs, a one-thread client at 16 connections
// got 105k /healthz per second without polling (0.44 context switches per request), 112k at
// 20 µs, 142k at 50 µs (0.10) and 152k at 100 µs, and one connection's p50 fell from 59 to
// 22 µs. The price is CPU while a light load lasts: 10.5 → 25 µs per request at 16 connections.
inline constexpr std::chrono::microseconds kIoSpin{50};

// Runs `io` until it is stopped. Once a handler has run, the thread keeps polling for up to
// `spin` before it blocks, so a request that follows soon is taken without the thread going
// to sleep and being woken for it.
void RunIoThread(boost::asio::io_context& io, std::chrono::nanoseconds spin);

}  // namespace ravelin::transport::http
