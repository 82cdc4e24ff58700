/*
 * Simulates a bench meter that answers SCPI-style lines over a pseudo-terminal, a loopback TCP
 * port, or both. The first Start call launches one thread, which polls a wake pipe, the listener,
 * the pty master and the accepted sockets, splits their input into lines and answers each one
 * through Handle. A measurement reads the first unit on the bus, picks a probe point, adds seeded
 * Gaussian noise and rounds the value. The fault counts start again at each SetFaults.
 */
#include "sim/meter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "sim/sim.h"

namespace ox::sim {
namespace {

bool IsIdentity(float slope, float intercept) { return slope == 1.0f && intercept == 0.0f; }

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// The seed is forced odd so the xorshift state is never zero, since a zero state stays zero. If
// the pipe fails, both ends become -1 and the thread relies on its poll timeout alone.
SimMeter::SimMeter(Bus& bus, MeterConfig config) : bus_(bus), config_(std::move(config)), rng_(config_.seed | 1) {
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
}

SimMeter::~SimMeter() {
  stop_ = true;
  if (wake_[1] >= 0) {
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  // The descriptors are closed only after the thread has joined, so none is closed under a running
  // poll.
  for (int fd : {pty_master_.load(), pty_slave_, listen_fd_.load(), wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void SimMeter::SetIdentity(const std::string& identity) {
  std::lock_guard lock(mu_);
  config_.identity = identity;
}

void SimMeter::SetProbe(Probe probe) {
  std::lock_guard lock(mu_);
  config_.probe = probe;
}

void SimMeter::SetFaults(const MeterFaults& faults) {
  std::lock_guard lock(mu_);
  faults_ = faults;
  measurements_ = 0;
  // From here on, hang_up_after counts only the lines received after this call.
  lines_at_faults_ = lines_.size();
}

std::vector<std::string> SimMeter::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

double SimMeter::Gauss() {
  // Box-Muller on a xorshift generator: repeatable runs for a given seed.
  auto next = [this] {
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    // The added 0.5 keeps u1 strictly above zero, so the log below stays finite.
    return (double(rng_ >> 11) + 0.5) / 9007199254740992.0;
  };
  const double u1 = next(), u2 = next();
  return std::sqrt(-2 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

double SimMeter::Measure(bool current) {
  int unit = -1;
  UnitSnapshot snap;
  // The first index where GetUnit succeeds is measured; with no unit, or with unreadable outputs,
  // the reading is 0.
  for (int i = 0; i < DeviceCount(bus_); ++i) {
    if (GetUnit(bus_, i, &snap)) {
      unit = i;
      break;
    }
  }
  Outputs o;
  if (unit < 0 || !GetOutputs(bus_, unit, &o)) return 0;  // open leads
  Probe probe = config_.probe;
  // An identity heater DAC (slope 1, intercept 0) sends voltage readings to the heater. Otherwise
  // an identity channel-2 constant for the asked quantity picks channel 2, and channel 1 is the
  // fallback.
  if (probe == Probe::Auto) {
    const auto& c = snap.working.constants;
    if (!current && IsIdentity(c.DAC_UH_slope, c.DAC_UH_int)) probe = Probe::Heater;
    else if (current ? IsIdentity(c.DAC_I_slope[1], c.DAC_I_int[1]) : IsIdentity(c.DAC_U_slope[1], c.DAC_U_int[1]))
      probe = Probe::Channel2;
    else probe = Probe::Channel1;
  }
  double v = 0;
  if (probe == Probe::Heater) v = current ? 0 : o.heater_v;
  else {
    const int ch = probe == Probe::Channel2 ? 1 : 0;
    v = current ? o.i[ch] : o.u[ch];
  }
  const double noise = current ? config_.amp_noise : config_.volt_noise;
  const double resolution = current ? config_.amp_resolution : config_.volt_resolution;
  v += noise * Gauss();
  // With a resolution of 0.001, a noisy 1.23456 becomes 1.235.
  return std::round(v / resolution) * resolution;
}

std::string SimMeter::Handle(std::string_view line) {
  std::string command;
  {
    std::lock_guard lock(mu_);
    // Each raw line is recorded before the fault checks, so Lines() also holds the ones that got
    // no answer.
    lines_.emplace_back(line);
    if (faults_.silent) return {};
    // With hang_up_after 3, the first three lines after SetFaults are answered and every later one
    // is not.
    if (faults_.hang_up_after > 0 && lines_.size() - lines_at_faults_ > std::size_t(faults_.hang_up_after)) return {};
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  command = Upper(line);
  if (command == "*IDN?") {
    std::lock_guard lock(mu_);
    return config_.identity + "\n";
  }
  if (command == "SYST:REM") remote_ = true;
  else if (command == "SYST:LOC") remote_ = false;
  // rfind at position 0 tests for a prefix, so anything after the query is accepted and ignored.
  const bool volt = command.rfind("MEAS:VOLT:DC?", 0) == 0;
  const bool curr = command.rfind("MEAS:CURR:DC?", 0) == 0;
  if (volt || curr) {
    double value;
    {
      std::lock_guard lock(mu_);
      ++measurements_;
      // Every garbage_every-th measurement since SetFaults gets a malformed reply instead of a
      // value.
      if (faults_.garbage_every > 0 && measurements_ % faults_.garbage_every == 0) return "#\x7F?E+\n";
      value = Measure(curr);
    }
    char text[40];
    // The format always gives a sign and eight decimals, such as +1.23500000E+00.
    std::snprintf(text, sizeof text, "%+.8E\n", value);
    return text;
  }
  // TRIG:..., SAMP:..., and whatever else: taken without a reply, as a meter does.
  return {};
}

bool SimMeter::StartPty(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return fail("posix_openpt");
  const char* name = (grantpt(master) == 0 && unlockpt(master) == 0) ? ptsname(master) : nullptr;
  if (!name) {
    close(master);
    return fail("ptsname");
  }
  pty_path_ = name;
  // Holding the far end open keeps the master readable between clients; raw, so that nothing
  // is echoed or translated before a client sets its own line.
  pty_slave_ = open(name, O_RDWR | O_NOCTTY);
  if (pty_slave_ < 0) return fail("open pty");
  termios t{};
  tcgetattr(pty_slave_, &t);
  cfmakeraw(&t);
  tcsetattr(pty_slave_, TCSANOW, &t);
  pty_master_ = master;
  Wake();
  return true;
}

void SimMeter::Wake() {
  // The first call starts the thread. The written byte makes a blocked poll return, and the thread
  // then rebuilds its descriptor list to include the new pty or listener.
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  const char c = 0;
  if (wake_[1] >= 0) (void)!write(wake_[1], &c, 1);
}

bool SimMeter::StartTcp(std::uint16_t port, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the system picks a free port, which getsockname reads back into tcp_port_.
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return fail("listen");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  tcp_port_ = ntohs(a.sin_port);
  listen_fd_ = fd;
  Wake();
  return true;
}

void SimMeter::Feed(int fd, std::string& pending, const char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    pending.push_back(data[i]);
    // A line ends at '\n' or, when no newline comes, after 4096 bytes, which bounds the size of
    // the buffer.
    if (data[i] != '\n' && pending.size() < 4096) continue;
    const std::string reply = Handle(pending);
    pending.clear();
    std::size_t off = 0;
    while (off < reply.size()) {
      const ssize_t w = write(fd, reply.data() + off, reply.size() - off);
      if (w <= 0) break;
      off += std::size_t(w);
    }
  }
}

void SimMeter::Serve() {
  std::map<int, std::string> pending;  // per connection: the line so far
  while (!stop_) {
    // This inserts the pty with an empty line buffer once it exists, so it is polled like a
    // connection.
    if (pty_master_ >= 0) pending[pty_master_];
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& [fd, _] : pending) fds.push_back({fd, POLLIN, 0});
    // A failed poll just loops again; the 200 ms timeout lets stop_ be seen even without a wake
    // byte.
    if (poll(fds.data(), fds.size(), 200) < 0) continue;
    if (stop_) break;
    for (const pollfd& p : fds) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (p.fd == wake_[0]) {
        char drain[16];
        (void)!read(wake_[0], drain, sizeof drain);
        continue;
      }
      if (p.fd == listen_fd_) {
        const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) pending[c];
        continue;
      }
      char buf[512];
      const ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        Feed(p.fd, pending[p.fd], buf, std::size_t(n));
      } else if (p.fd != pty_master_) {
        close(p.fd);
        pending.erase(p.fd);
      }
    }
  }
  // Only client sockets are closed here; the destructor closes the pty, the listener and the pipe.
  for (auto& [fd, _] : pending)
    if (fd != pty_master_) close(fd);
}

}  // namespace ox::sim
