// The simulated laboratory meter: a SCPI multimeter whose leads sit on the simulated unit's
// output under calibration. It answers "*IDN?" with a configurable identity, takes the setup and
// remote/local lines, and measures DC voltage and current from the unit's hidden true outputs with
// noise and a finite resolution. Reachable on a pseudo-terminal (the COM path) and on TCP.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ox::sim {

class Bus;

// Identities of three meter families: one the calibration treats as HP, one as Prist, one other.
inline constexpr const char* kHewlettIdentity = "HEWLETT-PACKARD,34401A,0,11-5-2";
inline constexpr const char* kPristIdentity = "Prist,V7-78/1,0,1.04";
inline constexpr const char* kOtherIdentity = "OX INSTRUMENTS,DMM-6500,0,1.0";

// Where the leads are. Auto: on the output whose constants are identity (the one a calibration
// run has put in raw units); the heater first, then channel 2, else channel 1.
enum class Probe { Auto, Channel1, Channel2, Heater };

// A meter that misbehaves: one that answers nothing, one whose every Nth reading is no number,
// one whose cable is pulled after some lines (nothing answers from then on). An empty identity
// is SetIdentity("").
struct MeterFaults {
  bool silent = false;
  int garbage_every = 0;     // every Nth measurement reply is garbage (0: never)
  int hang_up_after = 0;     // lines received (from SetFaults on) before the cable is pulled (0: never)
};

struct MeterConfig {
  std::string identity = kHewlettIdentity;
  Probe probe = Probe::Auto;
  double volt_noise = 5e-6;      // V rms
  double volt_resolution = 1e-6; // V
  double amp_noise = 5e-10;      // A rms
  double amp_resolution = 1e-10; // A
  std::uint64_t seed = 0x51A7E;
};

class SimMeter {
 public:
  SimMeter(Bus& bus, MeterConfig config = {});
  ~SimMeter();
  SimMeter(const SimMeter&) = delete;
  SimMeter& operator=(const SimMeter&) = delete;

  // One line as received (its CR LF included or not); the reply with its line feed, or empty for
  // a line that wants none.
  std::string Handle(std::string_view line);

  // A pseudo-terminal whose other end (PtyPath) a COM port client opens.
  bool StartPty(std::string* error = nullptr);
  const std::string& PtyPath() const { return pty_path_; }
  // A TCP listener on 127.0.0.1 (port 0: any free port).
  bool StartTcp(std::uint16_t port = 0, std::string* error = nullptr);
  std::uint16_t TcpPort() const { return tcp_port_; }

  // Every line received so far, exactly as it arrived (terminator included).
  std::vector<std::string> Lines() const;
  bool Remote() const { return remote_; }
  void SetIdentity(const std::string& identity);
  void SetProbe(Probe probe);
  void SetFaults(const MeterFaults& faults);

 private:
  void Wake();  // starts the server thread or makes it look at its sockets again
  void Serve();
  void Feed(int fd, std::string& pending, const char* data, std::size_t n);
  double Gauss();
  double Measure(bool current);

  Bus& bus_;
  MeterConfig config_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  MeterFaults faults_;
  int measurements_ = 0;
  std::size_t lines_at_faults_ = 0;
  std::atomic<bool> remote_{false};
  std::uint64_t rng_;
  std::atomic<int> pty_master_{-1}, listen_fd_{-1};
  int pty_slave_ = -1;
  int wake_[2] = {-1, -1};
  std::string pty_path_;
  std::uint16_t tcp_port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace ox::sim
