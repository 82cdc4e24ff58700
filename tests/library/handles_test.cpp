// The handle API as a caller sees it through ordavex.h, on the scenario's bus (a plain bridge,
// then two units): the list, the selectors and their errors, one open per unit, the per-thread
// error, two units read from two threads, and calls on a closed handle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ordavex.h"

namespace {

std::string List() {
  const int32_t need = ox_list_units(nullptr, 0);
  EXPECT_GT(need, 0);
  std::string text(std::size_t(need), '\0');
  char small[4] = "xyz";
  EXPECT_EQ(ox_list_units(small, sizeof small), need);
  EXPECT_EQ(small[0], '\0');  // too small: nothing but an empty text
  EXPECT_EQ(ox_list_units(text.data(), need), need);
  text.resize(std::size_t(need) - 1);
  return text;
}

TEST(Handles, ListAndSelectors) {
  const std::string list = List();
  EXPECT_EQ(list.find("{\"index\":0,\"serial\":\"FT5QX2AB\",\"description\":\"FT232R USB UART\",\"path\":\"\",\"unit\":false}"), 1u)
      << list;
  EXPECT_NE(list.find("\"index\":2,\"serial\":\"FT5QX2AD\""), std::string::npos) << list;

  struct Case {
    const char* selector;
    const char* error;  // part of ox_last_error()
  } refused[] = {
      {nullptr, "FT5QX2AC, FT5QX2AD"}, {"", "choose one by serial"}, {"FT000000", "\"FT000000\""},
      {"#3", "no bridge #3"},          {"#x", "#N"},                  {"usb:1-1.2", "port paths"},
      {"#0", "Bridge #0 (FT5QX2AB) is not a unit."},  // the plain bridge: nothing is sent to it
  };
  for (const Case& c : refused) {
    EXPECT_EQ(ox_open_unit(c.selector), nullptr) << (c.selector ? c.selector : "(null)");
    EXPECT_NE(std::string(ox_last_error()).find(c.error), std::string::npos) << ox_last_error();
  }

  ox_unit* by_serial = ox_open_unit("FT5QX2AC");
  ASSERT_NE(by_serial, nullptr) << ox_last_error();
  EXPECT_EQ(ox_open_unit("#1"), nullptr);  // the same unit by its place
  EXPECT_NE(std::string(ox_last_error()).find("already open"), std::string::npos) << ox_last_error();
  // The error is this thread's own.
  std::string other;
  std::thread([&] { other = ox_last_error(); }).join();
  EXPECT_EQ(other, "");

  ox_unit* by_index = ox_open_unit("#2");
  ASSERT_NE(by_index, nullptr) << ox_last_error();
  EXPECT_EQ(ox_unit_state(by_serial), 1);

  // Two units, two reader threads, numbering from 0 without gaps on each.
  std::vector<ox_sample> got[2];
  std::thread readers[2];
  ox_unit* units[2] = {by_serial, by_index};
  for (int u = 0; u < 2; ++u) {
    readers[u] = std::thread([&, u] {
      ox_sample buf[16];
      while (got[u].size() < 20) {
        const int32_t n = ox_read_samples(units[u], buf, 16, 2000);
        if (n <= 0) break;
        got[u].insert(got[u].end(), buf, buf + n);
      }
    });
  }
  EXPECT_EQ(ox_set_mode(by_serial, 0, 0), 1);
  EXPECT_EQ(ox_set_value(by_index, 1, 0.5f), 1);
  for (auto& t : readers) t.join();
  for (int u = 0; u < 2; ++u) {
    ASSERT_GE(got[u].size(), 20u);
    for (std::size_t k = 0; k < got[u].size(); ++k) EXPECT_EQ(got[u][k].seq, k);
    EXPECT_EQ(got[u][0].m.STATUS & 0x80, 0x80);
    EXPECT_EQ(ox_lost_samples(units[u]), 0u);
  }
  TEEConstThread c;
  EXPECT_EQ(ox_get_constants(by_index, &c), 1) << ox_last_error();

  ox_close_unit(by_serial);
  ox_close_unit(by_index);
  // Calls on closed handles fail cleanly, and a closed unit can be opened again.
  EXPECT_EQ(ox_unit_state(by_serial), 0);
  EXPECT_EQ(ox_set_value(by_serial, 0, 1.0f), 0);
  EXPECT_NE(std::string(ox_last_error()).find("not an open unit"), std::string::npos);
  EXPECT_EQ(ox_set_value(nullptr, 0, 1.0f), 0);
  ox_close_unit(nullptr);
  ox_unit* again = ox_open_unit("FT5QX2AC");
  ASSERT_NE(again, nullptr) << ox_last_error();
  ox_close_unit(again);
}

// Text out of a JSON-returning call by its size rule.
template <class F>
std::string Json(F call) {
  const int32_t need = call(nullptr, 0);
  if (need <= 0) return {};
  std::string text(std::size_t(need), '\0');
  EXPECT_EQ(call(text.data(), need), need);
  text.resize(std::size_t(need) - 1);
  return text;
}

// The key names, the unit's identity and firmware, and a key and the table written through the
// header, with the errors a caller sees.
TEST(Handles, KeysInfoAndVerifiedWrites) {
  const std::string keys = Json([](char* j, int32_t n) { return ox_keys(j, n); });
  EXPECT_EQ(keys.find(R"([{"name":"PTSHOW","part":"option","unit":"","description":")"), 0u) << keys;
  EXPECT_NE(keys.find(R"({"name":"CH1_MAX_U","part":"limit","unit":"mV",)"), std::string::npos) << keys;
  EXPECT_NE(keys.find(R"({"name":"DAC_I_intercept2","part":"constant","unit":"code",)"), std::string::npos) << keys;
  std::size_t names = 0;
  for (std::size_t at = 0; (at = keys.find("\"name\":", at)) != std::string::npos; ++at) ++names;
  EXPECT_EQ(names, 40u);

  ox_unit* u = ox_open_unit("FT5QX2AC");
  ASSERT_NE(u, nullptr) << ox_last_error();
  const std::string info = Json([u](char* j, int32_t n) { return ox_unit_info(u, j, n); });
  EXPECT_EQ(info, R"j({"serial":"FT5QX2AC","description":"CB(BOOT_S250k_I$C0$42$00$82_O0)","path":"","firmware":"2.25"})j");
  char none[4] = "xyz";
  EXPECT_EQ(ox_unit_info(nullptr, none, sizeof none), -1);
  EXPECT_EQ(none[0], '\0');

  double held = 0, value = 0;
  ASSERT_EQ(ox_set_key(u, "heat_SLOPE", 0.000625, &held), 1) << ox_last_error();
  EXPECT_EQ(held, double(0.000625f));
  ASSERT_EQ(ox_get_key(u, "edHeatSlope", &value), 1) << ox_last_error();
  EXPECT_EQ(value, held);
  EXPECT_EQ(ox_set_key(u, "CH3_MAX_U", 1, nullptr), 0);
  EXPECT_NE(std::string(ox_last_error()).find("\"CH3_MAX_U\""), std::string::npos) << ox_last_error();
  EXPECT_EQ(ox_set_key(u, "CH1DSBL", 0.5, nullptr), 0);
  EXPECT_NE(std::string(ox_last_error()).find("Unit FT5QX2AC: CH1DSBL is an option"), std::string::npos) << ox_last_error();
  EXPECT_EQ(ox_get_key(u, "CH1DSBL", nullptr), 0);

  unsigned char adc[OX_TABLE_ADC_SIZE], temp[OX_TABLE_TEMP_SIZE], held_adc[OX_TABLE_ADC_SIZE], held_temp[OX_TABLE_TEMP_SIZE];
  for (int row = 0; row < 100; ++row) {
    const uint16_t code = uint16_t(500 + 650 * row);
    std::memcpy(adc + 2 * row, &code, 2);  // little-endian hosts only, as the header's records
    const float t = 300.0f - 2.9f * float(row);
    std::memcpy(temp + 4 * row, &t, 4);
  }
  ASSERT_EQ(ox_set_table(u, adc, temp, held_adc, held_temp), 1) << ox_last_error();
  EXPECT_EQ(std::memcmp(adc, held_adc, sizeof adc), 0);
  EXPECT_EQ(std::memcmp(temp, held_temp, sizeof temp), 0);
  EXPECT_EQ(ox_set_table(u, adc, nullptr, nullptr, nullptr), 0);
  ox_close_unit(u);
  EXPECT_EQ(ox_set_key(u, "PTSHOW", 1, nullptr), 0);
  EXPECT_NE(std::string(ox_last_error()).find("not an open unit"), std::string::npos);
}

}  // namespace
