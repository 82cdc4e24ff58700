#include "platform/meter/serialport.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>
#include <charconv>
#include <cstring>

#include "platform/clock.h"

namespace ox::meter {

std::string SerialPortPath(std::string_view name) {
  if (name.size() > 3 && (name.substr(0, 3) == "COM" || name.substr(0, 3) == "com")) {
    int n = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec == std::errc() && end == last && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return std::string(name);
}

namespace {

// The same line as below for a terminal libserialport does not know: 9600 8N2, no flow control.
int OpenTerminal(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!isatty(fd)) {
    close(fd);
    errno = ENOTTY;
    return -1;
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  cfsetspeed(&t, B9600);
  t.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines
  return fd;
}

}  // namespace

SerialPort::~SerialPort() {
  if (auto* p = static_cast<sp_port*>(port_)) {
    sp_close(p);
    sp_free_port(p);
  }
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<SerialPort> SerialPort::Open(std::string_view name, std::string* error) {
  const std::string path = SerialPortPath(name);
  sp_port* p = nullptr;
  auto fail = [&](const char* what) {
    if (error) {
      char* msg = sp_last_error_message();
      *error = std::string(what) + " " + path + ": " + (msg ? msg : "unknown error");
      sp_free_error_message(msg);
    }
    if (p) sp_free_port(p);
    return nullptr;
  };
  if (sp_get_port_by_name(path.c_str(), &p) != SP_OK) {
    p = nullptr;
    const int fd = OpenTerminal(path);
    if (fd >= 0) return std::unique_ptr<SerialPort>(new SerialPort(nullptr, fd));
    if (error) *error = "cannot open the port " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (sp_open(p, SP_MODE_READ_WRITE) != SP_OK) return fail("cannot open the port");
  // The line settings one by one: a pseudo-terminal refuses the modem lines, which is fine.
  sp_set_baudrate(p, 9600);
  sp_set_bits(p, 8);
  sp_set_parity(p, SP_PARITY_NONE);
  sp_set_stopbits(p, 2);
  sp_set_flowcontrol(p, SP_FLOWCONTROL_NONE);
  sp_set_dtr(p, SP_DTR_ON);
  sp_set_rts(p, SP_RTS_ON);
  return std::unique_ptr<SerialPort>(new SerialPort(p, -1));
}

bool SerialPort::Write(std::string_view bytes) {
  if (fd_ >= 0) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t w = write(fd_, bytes.data() + off, bytes.size() - off);
      if (w <= 0) return false;
      off += std::size_t(w);
    }
    return true;
  }
  auto* p = static_cast<sp_port*>(port_);
  const sp_return r = sp_blocking_write(p, bytes.data(), bytes.size(), 2000);
  return r == int(bytes.size());
}

std::string SerialPort::ReadLine(Clock& clock, double bound_ms, std::size_t max, bool* timed_out) {
  auto* p = static_cast<sp_port*>(port_);
  std::string line;
  const double end = clock.NowMs() + bound_ms;
  // The meter is a peer outside our clock: on a scaled clock it still gets up to a real second.
  const auto real_start = std::chrono::steady_clock::now();
  const double real_floor_ms = std::min(bound_ms, 1000.0);
  if (timed_out) *timed_out = false;
  while (line.size() < max) {
    const double left = end - clock.NowMs();
    const double real_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real_start).count();
    if (left <= 0 && real_ms >= real_floor_ms) {
      if (timed_out) *timed_out = true;
      break;
    }
    // Short slices, so the bound holds on a scaled clock too.
    const unsigned slice = unsigned(std::clamp(clock.ToRealMs(std::clamp(left, 1.0, 50.0)), 1.0, 50.0));
    char c = 0;
    int r = 0;
    if (fd_ >= 0) {
      pollfd pf{fd_, POLLIN, 0};
      r = poll(&pf, 1, int(slice));
      if (r > 0) r = int(read(fd_, &c, 1));
      // After a hang-up the descriptor is always ready and reads nothing: wait out the slice as
      // a silent line would, instead of spinning until the bound.
      if (r == 0 && (pf.revents & (POLLHUP | POLLERR))) std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    } else {
      r = sp_blocking_read(p, &c, 1, slice);
    }
    if (r < 0) break;
    if (r == 0) continue;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

void SerialPort::DropInput() {
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  else sp_flush(static_cast<sp_port*>(port_), SP_BUF_INPUT);
}

}  // namespace ox::meter
