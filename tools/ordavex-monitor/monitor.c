/* ordavex-monitor: streams the unit's measurement records as CSV and prints its constants and
 * temperature table, through libordavex's public header only. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ordavex.h"

/* Opens the unit through the library's C API, then either prints its constants and temperature
   table or streams its measurement records as CSV until a signal or the set duration ends the run.
   The signal handlers only set g_stop, which the streaming loop reads once per pass, so a stop
   still gets one last drain of the record queue. Each record is decoded from fixed byte offsets as
   little-endian values, whatever the host's byte order. Every exit after a successful ox_Open goes
   through ox_Close. */
static volatile sig_atomic_t g_stop = 0;

static void OnSignal(int sig) {
  (void)sig;
  /* Setting a sig_atomic_t flag is all the handler does; the printing stays in the main loop. */
  g_stop = 1;
}

static void Usage(FILE* out) {
  fprintf(out,
          "Usage: ordavex-monitor [--duration SECONDS] [--interval MS] [--constants] [--table]\n"
          "\n"
          "Opens the bias control unit (the first USB serial bridge) and writes its measurement\n"
          "records to standard output as CSV, one line per record, after the header line\n"
          "  time,I1,U1,I2,U2,P,T,R,BATP,BATN,HEATER,STATUS,BBERROR\n"
          "time is the number of seconds since the start at which the record was collected;\n"
          "STATUS is hexadecimal. Streaming runs until Ctrl-C, or for the given duration.\n"
          "\n"
          "  --duration SECONDS  stop after this many seconds (fractions allowed)\n"
          "  --interval MS       how often the record queue is collected (default 50, at most 20000;\n"
          "                      the library keeps 1024 records between collections)\n"
          "  --constants         print the unit's calibration constants and exit\n"
          "  --table             print the unit's temperature table and exit\n"
          "                      (with --duration, the records are streamed afterwards)\n"
          "  --help              show this text\n"
          "\n"
          "Set ORDAVEX_BACKEND=sim to use the simulated unit instead of hardware.\n");
}

static double NowSeconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  /* CLOCK_MONOTONIC keeps the CSV times steady when the wall clock is changed during a run. */
  return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static void SleepMs(long ms) {
  /* The milliseconds are split into seconds and nanoseconds: 1500 ms becomes {1, 500000000}. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  /* A signal cuts the sleep short, which is what Ctrl-C wants. */
  nanosleep(&ts, NULL);
}

/* Records arrive little-endian whatever the host. */
static float F32(const unsigned char* p) {
  /* The bytes are assembled first and then copied bit for bit into a float, so 00 00 C0 3F gives
     1.5. */
  uint32_t u = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

static unsigned U16(const unsigned char* p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }

static void PrintRecord(double t, const unsigned char* r) {
  printf("%.3f", t);
  /* Seven floats sit at offsets 0 to 24 (I1 to R), then BATP and BATN as 16-bit values at 28 and
     30, HEATER as a float at 32, STATUS at 36 and BBERROR at 37. */
  for (int i = 0; i < 7; ++i) printf(",%.7g", F32(r + 4 * i));
  printf(",%u,%u,%.7g,0x%02X,%u\n", U16(r + 28), U16(r + 30), F32(r + 32), r[36], r[37]);
}

static int PrintConstants(void) {
  static const char* const names[24] = {
      "I_slope[1]",     "I_slope[2]",     "I_int[1]",     "I_int[2]",        "U_slope[1]",     "U_slope[2]",
      "U_int[1]",       "U_int[2]",       "DAC_I_slope[1]", "DAC_I_slope[2]", "DAC_I_int[1]",  "DAC_I_int[2]",
      "DAC_U_slope[1]", "DAC_U_slope[2]", "DAC_U_int[1]", "DAC_U_int[2]",    "R_slope",        "R_int",
      "UH_slope",       "UH_int",         "DAC_UH_slope", "DAC_UH_int",      "P_slope",        "P_int"};
  unsigned char c[OX_CONST_SIZE];
  if (!ox_GetEeConst(c)) {
    fprintf(stderr, "ordavex-monitor: the unit did not send its constants\n");
    return 0;
  }
  /* The names array must follow the unit's order of the 24 four-byte values. */
  for (int i = 0; i < 24; ++i) printf("%s,%.9g\n", names[i], F32(c + 4 * i));
  return 1;
}

static int PrintTable(void) {
  unsigned char adc[OX_TABLE_ADC_SIZE], temp[OX_TABLE_TEMP_SIZE];
  if (!ox_GetEeTable(adc, temp)) {
    fprintf(stderr, "ordavex-monitor: the unit did not send its temperature table\n");
    return 0;
  }
  printf("row,ADC,T\n");
  /* Rows are numbered from 1; each row takes a two-byte ADC code and a four-byte temperature. */
  for (int i = 0; i < 100; ++i) printf("%d,%u,%.7g\n", i + 1, U16(adc + 2 * i), F32(temp + 4 * i));
  return 1;
}

static int ParseNumber(const char* text, double lo, double hi, double* out) {
  char* end = NULL;
  errno = 0;
  double v = strtod(text, &end);
  /* Empty text, trailing characters ("50ms"), overflow and NaN are all refused; NaN fails because
     every comparison with it is false. */
  if (errno || end == text || *end || !(v >= lo && v <= hi)) return 0;
  *out = v;
  return 1;
}

int main(int argc, char** argv) {
  double duration = -1, interval = 50;
  int constants = 0, table = 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    } else if (!strcmp(a, "--constants")) {
      constants = 1;
    } else if (!strcmp(a, "--table")) {
      table = 1;
    } else if (!strcmp(a, "--duration") || !strcmp(a, "--interval")) {
      /* The third character tells "--duration" from "--interval". */
      int is_duration = a[2] == 'd';
      /* Durations run from 0 to 1e9 seconds and intervals from 1 to 20000 ms; ++i uses up the
         value argument. */
      if (i + 1 >= argc ||
          !ParseNumber(argv[++i], is_duration ? 0 : 1, is_duration ? 1e9 : 20000, is_duration ? &duration : &interval)) {
        fprintf(stderr, "ordavex-monitor: %s needs a number in range (see --help)\n", a);
        return 2;
      }
    } else {
      fprintf(stderr, "ordavex-monitor: unknown argument \"%s\" (see --help)\n", a);
      return 2;
    }
  }

#ifdef _WIN32
  /* Windows has no sigaction; its C runtime delivers Ctrl-C as SIGINT to signal(). */
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
#else
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
#endif

  if (!ox_Open()) {
    fprintf(stderr,
            "ordavex-monitor: cannot open the unit: no USB serial bridge found, or it refused the "
            "line settings (set ORDAVEX_BACKEND=sim for the simulated unit)\n");
    return 1;
  }

  int ok = 1;
  /* PrintConstants is called before `&& ok`, so it runs even after an earlier failure. */
  if (constants) ok = PrintConstants() && ok;
  if (table) ok = PrintTable() && ok;
  /* With --duration, the program streams records after printing the constants or table instead of
     exiting. */
  if ((constants || table) && duration < 0) {
    ox_Close();
    return ok ? 0 : 1;
  }

  static unsigned char records[OX_QUEUE_RECORDS * OX_MEAS_SIZE];
  const double start = NowSeconds();
  printf("time,I1,U1,I2,U2,P,T,R,BATP,BATN,HEATER,STATUS,BBERROR\n");
  for (;;) {
    /* The stop decision comes before the drain, so records queued since the last pass are still
       printed before the loop ends. */
    const int stopping = g_stop || (duration >= 0 && NowSeconds() - start >= duration);
    const int32_t n = ox_GetData(records);
    /* Every record from one drain gets the same time, the moment of collection. */
    const double t = NowSeconds() - start;
    for (int32_t i = 0; i < n; ++i) PrintRecord(t, records + (size_t)i * OX_MEAS_SIZE);
    fflush(stdout);
    if (stopping) break;
    double wait = interval;
    if (duration >= 0) {
      /* The last sleep is cut short to end near the duration: with 1 s set, 0.98 s gone and a 50
         ms interval, the wait is 20 ms. */
      const double left = (duration - (NowSeconds() - start)) * 1000;
      if (left < wait) wait = left > 0 ? left : 0;
    }
    SleepMs((long)wait);
  }
  ox_Close();
  return ok ? 0 : 1;
}
