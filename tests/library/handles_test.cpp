// The handle API as a caller sees it through ordavex.h, on the scenario's bus (a plain bridge,
// then two units): the list, the selectors and their errors, one open per unit, the per-thread
// error, two units read from two threads, and calls on a closed handle.
#include <gtest/gtest.h>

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

}  // namespace
