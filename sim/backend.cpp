// The "sim" backend of the d2xx facade: every call goes to the process's virtual bus.
#include "sim/backend.h"

#include "sim/bus.h"

namespace ox::sim {
namespace {

using namespace ox::d2xx;

class SimBackend final : public Backend {
 public:
  const char* Name() const override { return "sim"; }
  FT_STATUS ListDevices(void* a, void* b, std::uint32_t f) override { return bus().ListDevices(a, b, f); }
  FT_STATUS Open(int index, FT_HANDLE* h) override { return bus().Open(index, h); }
  FT_STATUS Close(FT_HANDLE h) override { return bus().Close(h); }
  FT_STATUS Read(FT_HANDLE h, void* buf, std::uint32_t n, std::uint32_t* got) override {
    return bus().Read(h, buf, n, got);
  }
  FT_STATUS Write(FT_HANDLE h, const void* buf, std::uint32_t n, std::uint32_t* written) override {
    return bus().Write(h, buf, n, written);
  }
  FT_STATUS Purge(FT_HANDLE h, std::uint32_t mask) override { return bus().Purge(h, mask); }
  FT_STATUS GetQueueStatus(FT_HANDLE h, std::uint32_t* q) override { return bus().GetQueueStatus(h, q); }
  FT_STATUS SetBaudRate(FT_HANDLE h, std::uint32_t baud) override { return bus().SetBaudRate(h, baud); }
  FT_STATUS SetDataCharacteristics(FT_HANDLE h, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
    return bus().SetDataCharacteristics(h, bits, stop, parity);
  }
  FT_STATUS SetFlowControl(FT_HANDLE h, std::uint16_t, std::uint8_t, std::uint8_t) override {
    return bus().Check(h);  // the unit has no handshake lines; any setting is accepted
  }
  FT_STATUS SetTimeouts(FT_HANDLE h, std::uint32_t r, std::uint32_t w) override { return bus().SetTimeouts(h, r, w); }
  FT_STATUS SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) override { return bus().SetLatencyTimer(h, ms); }
  FT_STATUS SetEventNotification(FT_HANDLE h, std::uint32_t mask, ox::Event* e) override {
    return bus().SetEventNotification(h, mask, e);
  }
  FT_STATUS SetUSBParameters(FT_HANDLE h, std::uint32_t, std::uint32_t) override { return bus().Check(h); }
  FT_STATUS SetDivisor(FT_HANDLE h, std::uint16_t d) override { return bus().SetDivisor(h, d); }
  FT_STATUS EE_Program(FT_HANDLE h, const FT_PROGRAM_DATA* data) override { return bus().EE_Program(h, data); }
  FT_STATUS CyclePort(FT_HANDLE h) override { return bus().CyclePort(h); }

 private:
  static Bus& bus() { return Bus::Instance(); }
};

}  // namespace

d2xx::Backend* CreateBackend() {
  static SimBackend backend;
  return &backend;
}

}  // namespace ox::sim
