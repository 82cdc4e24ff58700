// A stand-in VISA library for the transport tests: the five entry points the meter code binds,
// talking to the simulated meter (OX_FAKE_METER_PORT) whatever the resource name.
#include <cstdint>

#include "fake_meter_link.h"

namespace {
int g_fd = -1;
}

extern "C" {
int fake_visa_closes = 0;  // viClose calls (the test reads it)

std::int32_t viOpenDefaultRM(std::uint32_t* rm) {
  *rm = 1;
  return 0;
}
std::int32_t viOpen(std::uint32_t, const char*, std::uint32_t, std::uint32_t, std::uint32_t* vi) {
  g_fd = fake::Connect();
  *vi = 2;
  return g_fd >= 0 ? 0 : -1;
}
std::int32_t viClose(std::uint32_t vi) {
  ++fake_visa_closes;
  if (vi == 2 && g_fd >= 0) close(g_fd), g_fd = -1;
  return 0;
}
std::int32_t viWrite(std::uint32_t, unsigned char* buffer, std::uint32_t count, std::uint32_t* written) {
  *written = fake::Send(g_fd, buffer, count) ? count : 0;
  return 0;
}
std::int32_t viRead(std::uint32_t, unsigned char* buffer, std::uint32_t count, std::uint32_t* got) {
  *got = std::uint32_t(fake::ReadLine(g_fd, reinterpret_cast<char*>(buffer), count));
  return 0;
}
}
