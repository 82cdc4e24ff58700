/* ordavex: access to the two-channel bias control unit on its USB serial bridge.
 *
 * Two APIs. The legacy functions (ox_Open ... ox_Value) drive one unit per process. The handle
 * API further down (ox_open_unit ... ox_set_table) drives any number of units, each chosen by
 * serial number, with numbered, timestamped samples, reconnection after an unplug, and named,
 * verified reads and writes of the unit's settings.
 *
 * Legacy API: one unit per process. Open it, drain its measurement records, read and write its calibration
 * constants and temperature table, save them to its EEPROM, set its outputs, close it.
 * Results typed ox_bool are one byte: 1 true, 0 false. Every function but ox_Open and ox_Close
 * returns 0 and sends nothing while the library is closed. Issue one command at a time; draining
 * may happen from any thread while the library is open. ox_Close (or unloading the library) from
 * another thread while a command runs is safe: that command sends nothing more and returns 0.
 *
 * Replies carry no request number. When a reply wait gives up, the next request of the same kind
 * (constants, a table page, a save) first waits for that late reply, until one reply bound
 * (about 2 s) after the give-up, and drops it, so a late reply never passes for the answer to a
 * later request; such a call may then take up to one bound longer. A reply to a request of
 * another kind ends that wait at once (the unit answers in order), and so does a new ox_Open.
 *
 * Set ORDAVEX_BACKEND=sim to drive the simulated unit instead of hardware. */
#ifndef ORDAVEX_H
#define ORDAVEX_H

#include <stdint.h>

/* ordavex.dll uses the stdcall convention (on 32-bit x86; 64-bit Windows has one convention),
 * every argument in a 4-byte slot (a double in two), with undecorated export names. */
#if defined(_WIN32) && !defined(_WIN64)
#define OX_CALL __stdcall
#else
#define OX_CALL
#endif

/* On Windows the DLL's export list (ordavex.def) names the exports. */
#if defined(OX_BUILDING_LIBRARY) && defined(__GNUC__) && !defined(_WIN32)
#define OX_API __attribute__((visibility("default")))
#else
#define OX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ox_bool;

/* Sizes of the records exchanged with the unit (packed, numbers little-endian). */
#define OX_MEAS_SIZE 38        /* one measurement record (TMeasData) */
#define OX_QUEUE_RECORDS 1024  /* records held until drained; ox_GetData needs room for this many */
#define OX_CONST_SIZE 96       /* calibration constants (TEEConstThread) */
#define OX_CONFIG_SIZE 21      /* set values and status bits (TConfigData) */
#define OX_TABLE_ADC_SIZE 200  /* temperature table: 100 ADC codes, unsigned 16-bit */
#define OX_TABLE_TEMP_SIZE 400 /* temperature table: 100 temperatures, 32-bit float */

#ifndef OX_NO_RECORD_TYPES
#pragma pack(push, 1)
/* A measurement record as the unit sends it (ox_GetData; little-endian hosts read it directly). */
typedef struct TMeasData {
  float I1, U1, I2, U2, P, T, R;
  uint16_t BATP, BATN;
  float HEATER;
  /* STATUS: 0x04/0x08 channel 1/2 current mode, 0x10/0x20 shorted; 0x80 is kept by the unit
     itself, and ox_PutData's values take effect only while it is set. */
  uint8_t STATUS;
  uint8_t BBERROR;
} TMeasData;

/* Set values for ox_PutData; STATUS bits 0..6 replace the unit's, bit 7 is ignored. */
typedef struct TConfigData {
  float I1, U1, I2, U2, HEATER;
  uint8_t STATUS;
} TConfigData;

/* Calibration constants; two-element arrays are channel 1, channel 2. */
typedef struct TEEConstThread {
  float I_slope[2], I_int[2], U_slope[2], U_int[2];
  float DAC_I_slope[2], DAC_I_int[2], DAC_U_slope[2], DAC_U_int[2];
  float R_slope, R_int, UH_slope, UH_int, DAC_UH_slope, DAC_UH_int, P_slope, P_int;
} TEEConstThread;
#pragma pack(pop)
#endif

/* Opens the unit (closing first if open) and starts receiving; 1 on success. The unit is the
   first USB bridge whose description carries the unit's marker "CB(BOOT", so another FTDI
   bridge listed before it (a USB-serial cable, a second instrument) is passed over; when no
   bridge carries the marker, bridge 0 is opened. */
OX_API ox_bool OX_CALL ox_Open(void);
/* Stops receiving and closes the bridge; queued records are kept; always 1. A command running in
   another thread meanwhile stops at its next send or poll and returns 0. */
OX_API ox_bool OX_CALL ox_Close(void);
/* Reads the 96-byte constants into `constants`; 0 (buffer untouched) without a reply in ~2 s. */
OX_API ox_bool OX_CALL ox_GetEeConst(void* constants);
/* Values written may move by one unit in the last place. The unit takes a frame whose check byte
   is 0xC0 for the start of the next frame and drops it, so before sending, ox_PutEeConst,
   ox_PutData, ox_PutEeTable and ox_Value check the frame and, when it would end in 0xC0, send one
   of its Single values as the neighbouring Single instead (a relative change of at most 2^-23; a
   zero becomes the smallest subnormal of its sign; infinities, NaNs and STATUS bytes are never
   changed). About one write in 256 is affected. What the unit then holds, what ox_GetEeConst and
   ox_GetEeTable return and what ox_SaveEeConst saves is that value, not the caller's; the
   caller's buffer is left as it was. In the same way a table page of ADC codes may carry one code
   changed by one, and ox_Mode and ox_Short may send another non-zero byte of the same meaning (or
   another channel byte with the same bit 0). A frame that cannot be mended (every Single of it
   infinite or NaN) is not sent: the call returns 0, and ox_PutEeTable stops at that page. */
/* Writes 96 bytes of constants into the unit's working memory; 1 when sent. */
OX_API ox_bool OX_CALL ox_PutEeConst(const void* constants);
/* Saves working constants, options, limits and table to EEPROM; 1 when the unit acknowledged. */
OX_API ox_bool OX_CALL ox_SaveEeConst(void);
/* Moves every queued record (38 bytes each, as received) into `records`; returns the count. */
OX_API int32_t OX_CALL ox_GetData(void* records);
/* Sends a 21-byte TConfigData to the unit; 1 when sent. */
OX_API ox_bool OX_CALL ox_PutData(const void* config);
/* Writes the table (200-byte ADC column, 400-byte temperature column) page by page; 1 when sent. */
OX_API ox_bool OX_CALL ox_PutEeTable(const void* adc, const void* temp);
/* Reads the table into the two columns; 0 at the first page without a reply (earlier pages kept). */
OX_API ox_bool OX_CALL ox_GetEeTable(void* adc, void* temp);
/* As ox_GetData, with every number of each record byte-reversed (big-endian); returns the count. */
OX_API int32_t OX_CALL ox_LVGetData(void* records);
/* Shorts (short != 0) or releases a channel (bit 0 of channel: 0 channel 1, 1 channel 2); 1 when sent. */
OX_API ox_bool OX_CALL ox_Short(uint8_t channel, uint8_t shorted);
/* Puts a channel into voltage (mode 0) or current (mode != 0) mode; 1 when sent. */
OX_API ox_bool OX_CALL ox_Mode(uint8_t channel, uint8_t mode);
/* Sets an output (0 channel 1, 1 channel 2, 2 heater) to `value` in its present mode; 1 when sent. */
OX_API ox_bool OX_CALL ox_Value(uint8_t output, float value);

/* ---- Handle API: any number of units in one process ----
 *
 * Each ox_unit has its own bridge, receive thread and sample queue. Calls on different handles
 * may run in parallel from any threads. On one handle, commands from several threads take turns
 * (each waits for the one before it; none fails for it), and ox_read_samples may run beside a
 * command. Functions returning ox_bool give 1 or 0; on 0 (and NULL, -1) ox_last_error() says why.
 * A handle must not be used after ox_close_unit returns for it (calls racing the close itself
 * are safe: they return 0). A unit cannot be opened twice in one process, and the legacy
 * functions do not see units opened here.
 *
 * Samples: every measurement frame received since the open takes the next seq (0, 1, 2, ...),
 * including a frame that arrived broken (too short for its record) and one dropped because the
 * queue was full; those are not delivered and are counted by ox_lost_samples, so a gap in seq
 * is always a lost sample. host_time_ns is the wall clock (Unix epoch, ns) when the read that
 * brought the frame's last byte returned. The queue holds 40000 samples (over 60 s of frames
 * back to back at the unit's line rate); when full, new frames are dropped and counted.
 *
 * Reconnect: when the bridge stops answering (the unit was unplugged) the handle stays valid
 * in state 2. A bridge with the same serial number is looked for every ~100 ms; when it is back
 * the library opens it and sends again, in this order, the modes, shorts and set values last
 * sent through this handle with ox_set_mode, ox_set_short and ox_set_value (not ox_put_config:
 * its STATUS byte carries more than these), then the state is 1 again and ox_reconnects counts
 * one more. ox_set_restore(unit, 0) turns the sending off. Samples queued before the unplug
 * stay; numbering goes on, the time spent away shows in host_time_ns. While the state is 2 every
 * command returns 0 at once, ox_read_samples returns what is queued or 0 at once, and
 * ox_last_error() says the unit is away. Calls that were running at the unplug return 0. */
typedef struct ox_unit ox_unit;
typedef struct ox_sample ox_sample;

#ifndef OX_NO_RECORD_TYPES
#pragma pack(push, 1)
struct ox_sample {
  uint64_t seq;         /* frame number since the open; gaps are lost samples */
  int64_t host_time_ns; /* wall clock at reception, ns since 1970-01-01 UTC */
  TMeasData m;          /* the record as the unit sent it (little-endian) */
  uint8_t pad[2];
}; /* 56 bytes */
#pragma pack(pop)
#endif

/* Lists every bridge as a JSON array (UTF-8, zero-terminated):
   [{"index":0,"serial":"FT5QX2AB","description":"CB(BOOT...","path":"","unit":true}, ...].
   "path" is the USB port path ("usb:1-2.3") where the bridge backend reports it, else "";
   "unit" says the description carries the unit's marker. Returns the bytes the text needs,
   its terminating zero included; the text is written only when `size` is at least that (else
   json[0] is set to 0 when size > 0), so call with NULL, 0 first to learn the size. -1 when
   the bridges cannot be listed. */
OX_API int32_t OX_CALL ox_list_units(char* json, int32_t size);
/* Opens a unit and starts receiving. The selector: NULL or "" the only unit on the bus (fails,
   naming the serial numbers, when there are several); a serial number; "#N" the bridge at
   index N of ox_list_units; "usb:BUS-PORT[.PORT...]" the bridge on that USB port (fails when
   the backend does not report paths). A bridge that is not a unit (its description lacks
   "CB(BOOT") is refused, however it is named. NULL on failure. */
OX_API ox_unit* OX_CALL ox_open_unit(const char* selector);
/* This thread's last failure, one sentence; "" when none yet. Valid until this thread's next
   call into the library. */
OX_API const char* OX_CALL ox_last_error(void);
/* Stops and frees the handle; commands still running on it in other threads return 0. NULL is
   ignored. */
OX_API void OX_CALL ox_close_unit(ox_unit* unit);
/* Moves up to `max` queued samples into `out`, oldest first; waits up to timeout_ms (0: not at
   all) for the first one. Returns the count: 0 on timeout, while away, or on a bad argument. */
OX_API int32_t OX_CALL ox_read_samples(ox_unit* unit, ox_sample* out, int32_t max, int32_t timeout_ms);
/* Samples numbered but not delivered since the open (broken frames and a full queue). */
OX_API uint64_t OX_CALL ox_lost_samples(ox_unit* unit);
/* 1 open, 2 waiting for the unit to come back after an unplug, 0 closed or not a handle. */
OX_API int32_t OX_CALL ox_unit_state(ox_unit* unit);
/* Times the unit was reopened after an unplug. */
OX_API uint32_t OX_CALL ox_reconnects(ox_unit* unit);
/* Whether a reconnect sends the modes, shorts and set values again (1, the default) or not (0).
   Returns 1, or 0 for a bad handle. */
OX_API ox_bool OX_CALL ox_set_restore(ox_unit* unit, ox_bool restore);
/* The commands, as their legacy counterparts on this unit (sizes, timing, late replies and the
   0xC0 mending are the same): ox_GetEeConst, ox_PutEeConst, ox_SaveEeConst, ox_PutData,
   ox_GetEeTable, ox_PutEeTable, ox_Mode, ox_Short, ox_Value. */
OX_API ox_bool OX_CALL ox_get_constants(ox_unit* unit, void* c96);
OX_API ox_bool OX_CALL ox_put_constants(ox_unit* unit, const void* c96);
OX_API ox_bool OX_CALL ox_save(ox_unit* unit);
OX_API ox_bool OX_CALL ox_put_config(ox_unit* unit, const void* cfg21);
OX_API ox_bool OX_CALL ox_get_table(ox_unit* unit, void* adc, void* temp);
OX_API ox_bool OX_CALL ox_put_table(ox_unit* unit, const void* adc, const void* temp);
OX_API ox_bool OX_CALL ox_set_mode(ox_unit* unit, uint8_t channel, uint8_t mode);
OX_API ox_bool OX_CALL ox_set_short(ox_unit* unit, uint8_t channel, uint8_t shorted);
OX_API ox_bool OX_CALL ox_set_value(ox_unit* unit, uint8_t output, float value);

/* ---- Keys, unit information and verified writes ----
 *
 * A key names one of the unit's options (PTSHOW, HEATER, SHOWBATT, CH1DSBL, CH2DSBL), limits
 * (CH1_MAX_U ... HEATER_STEP) or calibration constants (U_slope1 ... DAC_I_intercept2,
 * Heat_slope ... DAC_Heat_intercept, P_slope, P_intercept); the configuration program's control
 * names (cbPTSHOW, edCH1MAXU, edUslope1 or Uslope1) are accepted too. Options and limits travel
 * together, so a write of one of them sends the option byte and all limits as the unit held
 * them with that one value changed; a constant's write sends all constants likewise. These
 * writes change the unit's working memory only: ox_save stores them in its EEPROM. Writes are
 * verified: the part is read back and compared bit for bit with what was sent. A frame the unit
 * would drop (see ox_PutEeConst) goes with one number moved by one unit in the last place, and
 * the comparison is with what was sent, so the value held may differ from the one given by that
 * step (or, rarely, another value of the part may). There is no retry. */

/* The names of the unit's options, limits and constants, as a JSON array (size rule as
   ox_list_units): [{"name":"U_slope1","part":"constant","unit":"mV/code","description":"..."},...].
   "part" is "option", "limit" or "constant"; "unit" is the unit of measure ("" for options):
   channel set-points and readings in mV and uA, the heater's in V, pressure in mbar; a reading
   slope is per ADC code ("mV/code"), an output slope in DAC codes per unit ("code/mV"), an output
   intercept in codes. Names are matched in any case by ox_get_key and ox_set_key. */
OX_API int32_t OX_CALL ox_keys(char* json, int32_t size);
/* The unit behind a handle as a JSON object (size rule as ox_list_units):
   {"serial":"FT5QX2AB","description":"...","path":"usb:1-2","firmware":"2.25"};
   "description" and "path" as ox_list_units listed them at the open. "firmware" is null when
   the unit never answered the version request: the first call asks it (waits up to 1 s), and
   the answer is kept until the unit reconnects; a call while no answer is kept asks again.
   -1 for a bad handle. */
OX_API int32_t OX_CALL ox_unit_info(ox_unit* unit, char* json, int32_t size);
/* Reads one key's value from the unit (an option as 0 or 1). 0, with a reason, for an unknown
   key, a NULL value or a reply that did not come. */
OX_API ox_bool OX_CALL ox_get_key(ox_unit* unit, const char* name, double* value);
/* Writes one key: reads its part from the unit, changes that one value, sends the part, reads it
   back and compares with what was sent (after the 0xC0 mending); *held (may be NULL) gets the
   value the unit now holds (set whenever the read-back came, also when it differs). 0, with a
   reason naming the key, for an unknown key, a value the part cannot carry (an option takes 0
   or 1; a limit or constant is a 32-bit float: NaN and finite numbers beyond its range are
   refused, others are rounded to it), a refusal or a read-back that differs. */
OX_API ox_bool OX_CALL ox_set_key(ox_unit* unit, const char* name, double value, double* held);
/* Writes the temperature table (200-byte ADC column, 400-byte temperature column, as
   ox_put_table) page by page, reads it back and compares with what was sent; held_adc/held_temp
   (may be NULL) get what the unit now holds, filled once all six pages came back (also when
   they differ). On a failure part-way ox_last_error says which pages the unit now holds. */
OX_API ox_bool OX_CALL ox_set_table(ox_unit* unit, const void* adc, const void* temp,
                                    void* held_adc, void* held_temp);

#ifdef __cplusplus
}
#endif

#endif /* ORDAVEX_H */
