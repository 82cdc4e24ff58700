// ordavex-tango: the Tango device server of the bias control unit, one BiasUnit device per unit.
#include <tango.h>

#include <cstdio>
#include <cstring>

#include "biasunitclass.h"

// Tango asks the server for its classes by this name.
void Tango::DServer::class_factory() { add_class(ox::tango::BiasUnitClass::init("BiasUnit")); }

namespace {

const char kHelp[] =
    "Usage: ordavex-tango INSTANCE [-file=FILE] [-ORBendPoint giop:tcp:HOST:PORT] [-vN]\n"
    "\n"
    "Tango device server of the two-channel bias control unit: one device of class BiasUnit\n"
    "per unit, chosen by the device property Selector (a serial number, #N for index N of the\n"
    "bridge list, usb:BUS-PORT for a port path, empty for the only unit on the bus).\n"
    "\n"
    "Options:\n"
    "  INSTANCE                 the server instance (ordavex-tango/INSTANCE in the database)\n"
    "  -file=FILE               read devices and properties from a Tango file database\n"
    "                           instead of the database at TANGO_HOST\n"
    "  -nodb -dlist DEV,...     serve the devices listed, without a database (Selector empty)\n"
    "  -ORBendPoint giop:tcp:HOST:PORT\n"
    "                           the address to listen on (needed without a database)\n"
    "  -vN                      Tango's trace level N (1..5)\n"
    "  -?                       Tango's own usage, with the instances known to the database\n"
    "  -h, --help               this help\n"
    "\n"
    "Attributes: I1 U1 I2 U2 (uA, mV) P (mbar) T (K) R (Ohm) Heater (V) BatP BatN StatusByte\n"
    "Sequence LostSamples Firmware Serial; writable Ch1Setpoint Ch2Setpoint HeaterSetpoint\n"
    "Ch1Mode Ch2Mode (Voltage, Current) Ch1Shorted Ch2Shorted. Commands: SaveEeprom,\n"
    "GetConstant NAME, SetConstant [VALUE] [NAME], Reconnect. States: ON streaming, ALARM when\n"
    "the unit reports BBERROR, DISABLE while it is unplugged, FAULT when it cannot be opened.\n"
    "\n"
    "ORDAVEX_BACKEND=sim serves simulated units (ORDAVEX_SIM_CONFIG names their scenario).\n";

}  // namespace

// Threads are started only as devices are polled; more devices than this share them.
constexpr unsigned long kPollingThreads = 64;

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  try {
    Tango::Util* tg = Tango::Util::init(argc, argv);
    // One polling thread serves every device by default, so a unit whose device is busy in a
    // long command would make the others' periodic events late. Each device gets a thread of
    // its own unless the administrator chose a pool size.
    if (tg->get_polling_threads_pool_size() <= 1) tg->set_polling_threads_pool_size(kPollingThreads);
    tg->server_init(false);
    std::printf("Ready to accept request\n");
    std::fflush(stdout);
    tg->server_run();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "ordavex-tango: out of memory\n");
    return 1;
  } catch (const CORBA::Exception& e) {
    Tango::Except::print_exception(e);
    return 1;
  }
  Tango::Util::instance()->server_cleanup();
  return 0;
}
