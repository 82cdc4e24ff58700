// A scripted bridge backend for the link layer's tests: a list of devices, a status to fail
// any call with, and the bytes the "unit" sends, handed out one chunk per queue poll.
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/d2xx.h"

namespace oxtest {

using namespace ox::d2xx;

struct FakeDevice {
  std::string description;
  std::string serial;
};

class FakeBus final : public Backend {
 public:
  std::vector<FakeDevice> devices;
  std::map<std::string, FT_STATUS> fail;   // call name -> status to return
  std::deque<std::vector<std::uint8_t>> rx; // one chunk per GetQueueStatus
  std::vector<std::uint8_t> written;
  std::vector<std::string> calls;           // "Open(1)", "SetBaudRate(250000)", ...
  std::vector<std::uint8_t> after_purge;    // what the unit sends right after a purge
  // What the unit sends back to each write, in order; an empty entry: no answer to that write.
  std::deque<std::vector<std::uint8_t>> answers;
  std::uint32_t short_write = 0;            // write this many bytes less than asked
  int opened = -1;

  void Reset() { *this = FakeBus(); }

  const char* Name() const override { return "fake"; }
  FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override {
    if (flags == FT_LIST_NUMBER_ONLY) {
      calls.push_back("ListCount");
      if (auto s = Fail("ListCount")) return s;
      *static_cast<std::uint32_t*>(arg1) = std::uint32_t(devices.size());
      return FT_OK;
    }
    const auto index = std::uint32_t(reinterpret_cast<std::uintptr_t>(arg1));
    const bool serial = (flags & FT_OPEN_BY_SERIAL_NUMBER) != 0;
    calls.push_back(std::string(serial ? "ListSerial(" : "ListDescription(") + std::to_string(index) + ")");
    if (auto s = Fail(serial ? "ListSerial" : "ListDescription")) return s;
    if (index >= devices.size()) return FT_DEVICE_NOT_FOUND;
    const std::string& text = serial ? devices[index].serial : devices[index].description;
    std::strncpy(static_cast<char*>(arg2), text.c_str(), kListTextSize - 1);
    static_cast<char*>(arg2)[kListTextSize - 1] = 0;
    return FT_OK;
  }
  FT_STATUS Open(int index, FT_HANDLE* handle) override {
    calls.push_back("Open(" + std::to_string(index) + ")");
    if (auto s = Fail("Open")) return s;
    if (index < 0 || std::size_t(index) >= devices.size()) return FT_DEVICE_NOT_FOUND;
    opened = index;
    *handle = this;
    return FT_OK;
  }
  FT_STATUS Close(FT_HANDLE) override { return Note("Close"); }
  FT_STATUS Read(FT_HANDLE, void* buffer, std::uint32_t n, std::uint32_t* got) override {
    *got = 0;
    if (rx.empty()) return FT_OK;
    auto& chunk = rx.front();
    *got = std::min<std::uint32_t>(n, std::uint32_t(chunk.size()));
    std::memcpy(buffer, chunk.data(), *got);
    chunk.erase(chunk.begin(), chunk.begin() + *got);
    if (chunk.empty()) rx.pop_front();
    return FT_OK;
  }
  FT_STATUS Write(FT_HANDLE, const void* buffer, std::uint32_t n, std::uint32_t* done) override {
    calls.push_back("Write");
    *done = 0;
    if (auto s = Fail("Write")) return s;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    *done = n > short_write ? n - short_write : 0;
    written.insert(written.end(), p, p + *done);
    if (!answers.empty()) {
      if (!answers.front().empty()) rx.push_back(answers.front());
      answers.pop_front();
    }
    return FT_OK;
  }
  FT_STATUS Purge(FT_HANDLE, std::uint32_t mask) override {
    rx.clear();
    if (!after_purge.empty()) rx.push_back(after_purge);
    return Note("Purge(" + std::to_string(mask) + ")");
  }
  FT_STATUS GetQueueStatus(FT_HANDLE, std::uint32_t* queued) override {
    *queued = rx.empty() ? 0 : std::uint32_t(rx.front().size());
    return Fail("GetQueueStatus");
  }
  FT_STATUS SetBaudRate(FT_HANDLE, std::uint32_t baud) override {
    return Note("SetBaudRate(" + std::to_string(baud) + ")");
  }
  FT_STATUS SetDataCharacteristics(FT_HANDLE, std::uint8_t bits, std::uint8_t stop, std::uint8_t parity) override {
    return Note("SetDataCharacteristics(" + std::to_string(bits) + "," + std::to_string(stop) + "," +
                std::to_string(parity) + ")");
  }
  FT_STATUS SetFlowControl(FT_HANDLE, std::uint16_t flow, std::uint8_t, std::uint8_t) override {
    return Note("SetFlowControl(" + std::to_string(flow) + ")");
  }
  FT_STATUS SetTimeouts(FT_HANDLE, std::uint32_t r, std::uint32_t w) override {
    return Note("SetTimeouts(" + std::to_string(r) + "," + std::to_string(w) + ")");
  }
  FT_STATUS SetLatencyTimer(FT_HANDLE, std::uint8_t ms) override {
    return Note("SetLatencyTimer(" + std::to_string(ms) + ")");
  }
  FT_STATUS SetEventNotification(FT_HANDLE, std::uint32_t, ox::Event*) override { return FT_OK; }
  FT_STATUS SetUSBParameters(FT_HANDLE, std::uint32_t, std::uint32_t) override { return FT_OK; }
  FT_STATUS SetDivisor(FT_HANDLE, std::uint16_t) override { return FT_OK; }
  FT_STATUS EE_Program(FT_HANDLE, const FT_PROGRAM_DATA*) override { return FT_OK; }
  FT_STATUS CyclePort(FT_HANDLE) override { return FT_OK; }

 private:
  FT_STATUS Fail(const std::string& name) const {
    auto it = fail.find(name);
    return it == fail.end() ? FT_OK : it->second;
  }
  // Records a call and answers the failure configured for its name (the part before "(").
  FT_STATUS Note(const std::string& call) {
    calls.push_back(call);
    return Fail(call.substr(0, call.find('(')));
  }
};

// The one fake of the test program; handed to the link as its bridge's backend.
FakeBus& Bus();

}  // namespace oxtest
