#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

// The few socket calls the panel's connection stream needs (socket_io_posix.cpp /
// socket_io_win32.cpp).
namespace pistaro::web::socket_io {

// > 0 ready, 0 timed out, < 0 failed.
int wait_readable(socket_t sock, std::chrono::microseconds timeout);
int wait_writable(socket_t sock, std::chrono::microseconds timeout);
// Bytes received (0 at the end of the stream), or < 0 on failure. `peek` leaves them queued.
std::ptrdiff_t receive(socket_t sock, char* buffer, std::size_t size, bool peek = false);
// Bytes sent, or < 0 on failure; never raises a signal for a peer that has gone.
std::ptrdiff_t send_some(socket_t sock, const char* data, std::size_t size);
// The numeric address and port of the far end (remote) or of ours.
void address_of(socket_t sock, bool remote, std::string& ip, int& port);
// Ends both directions; the socket stays open for its owner to close.
void shut_down(socket_t sock);
void close_socket(socket_t sock);

}  // namespace pistaro::web::socket_io
