// A stand-in GPIB library for the binding and transport tests: it exports every name of both
// tables (NI-488.2 and linux-gpib) and talks to the simulated meter. Built once complete, once
// without ibnotify and once without only iblock. OX_FAKE_GPIB_FAIL=ibwrt makes writes fail.
#include <cstdlib>
#include <cstring>

#include "fake_meter_link.h"

extern "C" {
int user_ibsta = 0, user_iberr = 0, user_ibcnt = 0;
int ibsta = 0, iberr = 0, ibcnt = 0;
long ibcntl = 0;
int fake_onl_calls = 0;  // how often ibonl was called (the test reads it)
}

namespace {
int g_fd = -1;
void Status(int sta, int err, long cnt) {
  user_ibsta = ibsta = sta;
  user_iberr = iberr = err;
  user_ibcnt = ibcnt = int(cnt);
  ibcntl = cnt;
}
bool Failing(const char* call) {
  const char* f = std::getenv("OX_FAKE_GPIB_FAIL");
  return f && std::strcmp(f, call) == 0;
}
constexpr int kErr = 0x8000, kCmpl = 0x0100, kEnd = 0x2000;
}  // namespace

extern "C" {
int ibdev(int, int pad, int, int, int, int) {
  if (Failing("ibdev")) return Status(kErr, 3, 0), -1;  // EADR
  g_fd = fake::Connect();
  Status(kCmpl, 0, 0);
  return g_fd >= 0 ? 1 + pad : -1;
}
int ibclr(int) {
  Status(Failing("ibclr") ? kErr | kCmpl : kCmpl, Failing("ibclr") ? 6 : 0, 0);
  return ibsta;
}
int ibwrt(int, const void* buffer, long count) {
  if (Failing("ibwrt") || !fake::Send(g_fd, buffer, count)) return Status(kErr | 0x4000 | kCmpl, 6, 0), ibsta;
  Status(kCmpl, 0, count);
  return ibsta;
}
int ibrd(int, void* buffer, long count) {
  const long n = fake::ReadLine(g_fd, static_cast<char*>(buffer), count);
  Status(kCmpl | kEnd, 0, n);
  return ibsta;
}
int ibonl(int, int) {
  ++fake_onl_calls;
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  Status(kCmpl, 0, 0);
  return ibsta;
}

#define STUB(name) \
  int name() { return 0; }
STUB(ibask) STUB(ibbnaA) STUB(ibbna) STUB(ibcac) STUB(ibcmd) STUB(ibcmda) STUB(ibconfig)
STUB(ibdma) STUB(ibeos) STUB(ibeot) STUB(ibfindA) STUB(ibfind) STUB(ibgts) STUB(ibist)
STUB(iblines) STUB(ibln) STUB(ibloc) STUB(iblockxA) STUB(iblockx) STUB(ibpad) STUB(ibpct)
STUB(ibppc) STUB(ibrda) STUB(ibrdfA) STUB(ibrdf) STUB(ibrpp) STUB(ibrsc) STUB(ibrsp) STUB(ibrsv)
STUB(ibsad) STUB(ibsic) STUB(ibsre) STUB(ibstop) STUB(ibtmo) STUB(ibtrg) STUB(ibunlock)
STUB(ibunlockx) STUB(ibwait) STUB(ibwrta) STUB(ibwrtfA) STUB(ibwrtf) STUB(AllSpoll)
STUB(DevClear) STUB(DevClearList) STUB(EnableLocal) STUB(EnableRemote) STUB(FindLstn)
STUB(FindRQS) STUB(PassControl) STUB(PPoll) STUB(PPollConfig) STUB(PPollUnconfig)
STUB(RcvRespMsg) STUB(ReadStatusByte) STUB(Receive) STUB(ReceiveSetup) STUB(ResetSys) STUB(Send)
STUB(SendCmds) STUB(SendDataBytes) STUB(SendIFC) STUB(SendList) STUB(SendLLO) STUB(SendSetup)
STUB(SetRWLS) STUB(TestSRQ) STUB(TestSys) STUB(Trigger) STUB(TriggerList) STUB(WaitSRQ)
STUB(ThreadIbsta) STUB(ThreadIberr) STUB(ThreadIbcnt) STUB(ThreadIbcntl)
#ifndef FAKE_WITHOUT_IBNOTIFY
STUB(ibnotify)
#endif
#ifndef FAKE_WITHOUT_IBLOCK
STUB(iblock)
#endif
}
