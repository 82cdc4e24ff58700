/* A Windows measurement program as LabVIEW or a C caller uses ordavex.dll: LoadLibrary and
 * GetProcAddress only, no import library, no header beyond the record sizes.
 *   win_client sim TRACE   the simulated unit (ORDAVEX_BACKEND=sim, ORDAVEX_SIM_TRACE=TRACE):
 *                          open, drain, set values, constants and table round trips, close;
 *                          then the handle API: list, open the only unit, read samples, close
 *   win_client absent      no simulator and no FTDI driver: the open fails, nothing crashes
 * Exit status 0 when every check holds. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define OX_NO_RECORD_TYPES
#include "ordavex.h"

#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);  \
      return 1;                                                            \
    }                                                                      \
  } while (0)

/* The exports as the DLL declares them, bound by name. */
typedef ox_bool(OX_CALL* NoArgs)(void);
typedef ox_bool(OX_CALL* InBuf)(const void*);
typedef ox_bool(OX_CALL* OutBuf)(void*);
typedef int32_t(OX_CALL* Drain)(void*);
typedef ox_bool(OX_CALL* InTable)(const void*, const void*);
typedef ox_bool(OX_CALL* OutTable)(void*, void*);
typedef ox_bool(OX_CALL* TwoBytes)(uint8_t, uint8_t);
typedef ox_bool(OX_CALL* ByteFloat)(uint8_t, float);
typedef int32_t(OX_CALL* ListUnits)(char*, int32_t);
typedef ox_unit*(OX_CALL* OpenUnit)(const char*);
typedef void(OX_CALL* CloseUnit)(ox_unit*);
typedef const char*(OX_CALL* LastError)(void);
typedef int32_t(OX_CALL* ReadSamples)(ox_unit*, ox_sample*, int32_t, int32_t);
typedef ox_bool(OX_CALL* UnitByteFloat)(ox_unit*, uint8_t, float);

static struct {
  NoArgs Open, Close, SaveEeConst;
  OutBuf GetEeConst;
  InBuf PutEeConst, PutData;
  Drain GetData, LVGetData;
  InTable PutEeTable;
  OutTable GetEeTable;
  TwoBytes Short, Mode;
  ByteFloat Value;
  ListUnits list_units;
  OpenUnit open_unit;
  CloseUnit close_unit;
  LastError last_error;
  ReadSamples read_samples;
  UnitByteFloat set_value;
} ox;

static int Bind(HMODULE dll, const char* name, void* slot) {
  FARPROC p = GetProcAddress(dll, name);
  memcpy(slot, &p, sizeof p);
  if (!p) fprintf(stderr, "no export %s\n", name);
  return p != NULL;
}

static unsigned char records[OX_QUEUE_RECORDS * OX_MEAS_SIZE];

/* Drains until at least `want` records came, for at most about 2 s. */
static int32_t Collect(Drain drain, int32_t want) {
  int32_t total = 0;
  for (int i = 0; i < 200 && total < want; ++i) {
    Sleep(10);
    total += drain(records + (size_t)total * OX_MEAS_SIZE);
  }
  return total;
}

/* True when the trace file holds a host-to-unit line with exactly these bytes. */
static int TraceHas(const char* path, const char* wire) {
  FILE* f = fopen(path, "r");
  char line[4096];
  int found = 0;
  if (!f) return 0;
  while (!found && fgets(line, sizeof line, f)) {
    const char* sent = strstr(line, " > ");
    if (sent && strncmp(sent + 3, wire, strlen(wire)) == 0) found = 1;
  }
  fclose(f);
  return found;
}

static int Simulated(const char* trace) {
  /* The trace keeps being written by the library; a file left from an earlier run goes first. */
  remove(trace);
  CHECK(ox.Close() == 1); /* closed: does nothing */
  CHECK(ox.GetData(records) == 0);
  CHECK(ox.Open() == 1);

  int32_t n = Collect(ox.GetData, 3);
  CHECK(n >= 3);
  CHECK(records[36] & 0x80); /* STATUS: bit 7 is the unit's own */
  n = Collect(ox.LVGetData, 1);
  CHECK(n >= 1);
  CHECK(records[36] & 0x80); /* STATUS keeps its place in LabVIEW's order */

  CHECK(ox.Value(2, 1.5f) == 1);
  CHECK(TraceHas(trace, "C0 56 05 02 00 00 DB DC 3F 69"));
  CHECK(ox.Short(0, 1) == 1 && ox.Short(0, 0) == 1);
  CHECK(ox.Mode(1, 0) == 1);

  unsigned char constants[OX_CONST_SIZE], changed[OX_CONST_SIZE], back[OX_CONST_SIZE];
  CHECK(ox.GetEeConst(constants) == 1);
  memcpy(changed, constants, sizeof changed);
  const float p_slope = 2.5f; /* P_slope: the 23rd Single */
  memcpy(changed + 22 * 4, &p_slope, 4);
  CHECK(ox.PutEeConst(changed) == 1);
  memset(back, 0, sizeof back);
  CHECK(ox.GetEeConst(back) == 1);
  CHECK(memcmp(back, changed, sizeof back) == 0);
  CHECK(ox.SaveEeConst() == 1);

  /* The scenario's table: ADC codes 1000..1099, temperatures 1..100. */
  uint16_t adc[100], adc2[100];
  float temp[100], temp2[100];
  CHECK(ox.GetEeTable(adc, temp) == 1);
  CHECK(adc[0] == 1000 && adc[99] == 1099 && temp[0] == 1.0f && temp[99] == 100.0f);
  for (int i = 0; i < 100; ++i) {
    adc[i] = (uint16_t)(2000 + 3 * i);
    temp[i] = 0.5f * (float)i;
  }
  CHECK(ox.PutEeTable(adc, temp) == 1);
  CHECK(ox.GetEeTable(adc2, temp2) == 1);
  CHECK(memcmp(adc, adc2, sizeof adc) == 0 && memcmp(temp, temp2, sizeof temp) == 0);

  unsigned char config[OX_CONFIG_SIZE] = {0};
  CHECK(ox.PutData(config) == 1);
  CHECK(ox.Close() == 1);
  CHECK(ox.GetData(records) == 0);
  CHECK(ox.Value(2, 1.5f) == 0); /* closed: nothing sent */

  /* The handle API: 56-byte samples, seq first (read as bytes: no record types here). */
  char json[1024];
  const int32_t need = ox.list_units(NULL, 0);
  CHECK(need > 2 && need <= (int32_t)sizeof json);
  CHECK(ox.list_units(json, sizeof json) == need && strstr(json, "\"unit\":true") != NULL);
  CHECK(ox.open_unit("#7") == NULL && strstr(ox.last_error(), "#7") != NULL);
  ox_unit* unit = ox.open_unit(NULL);
  CHECK(unit != NULL);
  static unsigned char samples[64 * 56];
  CHECK(ox.read_samples(unit, (ox_sample*)samples, 64, 2000) >= 1);
  uint64_t seq;
  memcpy(&seq, samples, sizeof seq);
  CHECK(seq == 0);
  CHECK(ox.set_value(unit, 2, 1.5f) == 1);
  ox.close_unit(unit);
  return 0;
}

static int Absent(void) {
  CHECK(ox.Open() == 0);
  CHECK(ox.GetData(records) == 0);
  CHECK(ox.GetEeConst(records) == 0);
  CHECK(ox.Close() == 1);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: win_client sim TRACE | absent\n");
    return 2;
  }
  HMODULE dll = LoadLibraryW(L"ordavex.dll");
  CHECK(dll != NULL);
  CHECK(Bind(dll, "ox_Open", &ox.Open) && Bind(dll, "ox_Close", &ox.Close) &&
        Bind(dll, "ox_GetEeConst", &ox.GetEeConst) && Bind(dll, "ox_PutEeConst", &ox.PutEeConst) &&
        Bind(dll, "ox_SaveEeConst", &ox.SaveEeConst) && Bind(dll, "ox_GetData", &ox.GetData) &&
        Bind(dll, "ox_PutData", &ox.PutData) && Bind(dll, "ox_PutEeTable", &ox.PutEeTable) &&
        Bind(dll, "ox_GetEeTable", &ox.GetEeTable) && Bind(dll, "ox_LVGetData", &ox.LVGetData) &&
        Bind(dll, "ox_Short", &ox.Short) && Bind(dll, "ox_Mode", &ox.Mode) && Bind(dll, "ox_Value", &ox.Value));
  CHECK(Bind(dll, "ox_list_units", &ox.list_units) && Bind(dll, "ox_open_unit", &ox.open_unit) &&
        Bind(dll, "ox_close_unit", &ox.close_unit) && Bind(dll, "ox_last_error", &ox.last_error) &&
        Bind(dll, "ox_read_samples", &ox.read_samples) && Bind(dll, "ox_set_value", &ox.set_value));

  int rc;
  if (strcmp(argv[1], "sim") == 0 && argc == 3) {
    rc = Simulated(argv[2]);
  } else if (strcmp(argv[1], "absent") == 0) {
    rc = Absent();
  } else {
    fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  if (rc != 0) return rc;
  /* Closed, so unloading really unloads it. */
  CHECK(FreeLibrary(dll));
  CHECK(GetModuleHandleW(L"ordavex.dll") == NULL);

  if (strcmp(argv[1], "sim") == 0) {
    /* Unloaded while open: the library stays loaded, and the process still ends at once. */
    dll = LoadLibraryW(L"ordavex.dll");
    CHECK(dll != NULL);
    CHECK(Bind(dll, "ox_Open", &ox.Open));
    CHECK(ox.Open() == 1);
    CHECK(FreeLibrary(dll));
    CHECK(GetModuleHandleW(L"ordavex.dll") != NULL);
  }
  printf("win_client %s: passed\n", argv[1]);
  return 0;
}
