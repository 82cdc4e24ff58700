// What the fake GPIB and VISA libraries share: a line connection to the simulated meter's TCP
// port, named by OX_FAKE_METER_PORT when the instrument is opened.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace fake {

inline int Connect() {
  const char* port = std::getenv("OX_FAKE_METER_PORT");
  if (!port) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(std::atoi(port)));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

inline bool Send(int fd, const void* data, long n) {
  return fd >= 0 && write(fd, data, std::size_t(n)) == n;
}

// Up to and including a line feed, at most `max` bytes; stops after 2 s of silence (a time-out).
inline long ReadLine(int fd, char* out, long max) {
  long n = 0;
  while (fd >= 0 && n < max) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    if (read(fd, out + n, 1) != 1) break;
    if (out[n++] == '\n') break;
  }
  return n;
}

}  // namespace fake
