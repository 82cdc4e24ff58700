/* The public header compiled as C, used the way a C measurement program uses it: open the
 * simulated unit, collect records, read the constants, close; then the same unit through a
 * handle. Exit status 0 on success. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "ordavex.h"

#define CHECK(cond)                                             \
  do {                                                          \
    if (!(cond)) {                                              \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                 \
    }                                                           \
  } while (0)

static unsigned char records[OX_QUEUE_RECORDS * OX_MEAS_SIZE];

int main(void) {
  CHECK(sizeof(TMeasData) == OX_MEAS_SIZE);
  CHECK(sizeof(TConfigData) == OX_CONFIG_SIZE);
  CHECK(sizeof(TEEConstThread) == OX_CONST_SIZE);
  CHECK(sizeof(ox_bool) == 1);
  CHECK(sizeof(ox_sample) == 56);

  CHECK(ox_Close() == 1);
  CHECK(ox_Open() == 1);
  int32_t total = 0;
  for (int i = 0; i < 200 && total < 3; ++i) {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
    total += ox_GetData(records);
  }
  CHECK(total >= 3);
  TMeasData first;
  memcpy(&first, records, sizeof first);
  CHECK(first.STATUS & 0x80);

  TEEConstThread c;
  memset(&c, 0, sizeof c);
  CHECK(ox_GetEeConst(&c) == 1);
  CHECK(c.P_slope != 0.0f);
  CHECK(ox_Close() == 1);
  CHECK(ox_GetData(records) == 0);

  ox_unit* unit = ox_open_unit(NULL);
  CHECK(unit != NULL);
  ox_sample samples[8];
  const int32_t n = ox_read_samples(unit, samples, 8, 2000);
  CHECK(n >= 1 && samples[0].seq == 0 && (samples[0].m.STATUS & 0x80));
  CHECK(ox_get_constants(unit, &c) == 1);
  ox_close_unit(unit);
  printf("C client: %d records, P_slope %g\n", (int)total, c.P_slope);
  return 0;
}
