// Device discovery: finds exactly one unit among the bridges, opens it, and shows its firmware
// version beside the one the maker's web server offers.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "app/settings.h"
#include "app/tfmmain.h"
#include "platform/clock.h"
#include "platform/net/http.h"

namespace {

const char* const kEol = "\r\n";
// The version file is tiny; anything past 1 KiB is not a version.
constexpr std::size_t kVersionFileMax = 1024;

QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

}  // namespace

void TfmMain::ReEnumerate() {
  // The version wait pumps messages; a second press of "Check the connections" meanwhile would
  // open a second handle on the same unit.
  if (discovering_) return;
  discovering_ = true;
  struct Done {
    bool* flag;
    ~Done() { *flag = false; }
  } done{&discovering_};

  btFTDI->hide();
  Link.CloseUnitLink();
  for (QWidget* w : {static_cast<QWidget*>(btUpdate), static_cast<QWidget*>(btUpdatePC),
                     static_cast<QWidget*>(btNext), static_cast<QWidget*>(btOpen),
                     static_cast<QWidget*>(btOpenPC)})
    w->setEnabled(false);
  ox::PumpEvents();
  ox::clock().SleepMs(10);

  if (Link.GetFTDeviceCount() != ox::d2xx::FT_OK) {
    lbCount->setText("Error");
    return;
  }
  QString report = QString("FTDI devices: %1").arg(Link.device_count) + kEol;
  int units = 0;
  int unit_index = -1;
  for (std::uint32_t i = 0; i < Link.device_count; ++i) {
    Link.QueryFTDescription(int(i));
    if (Link.device_text.find(ox::protocol::kUnitMarker) != std::string::npos) {
      ++units;
      unit_index = int(i);
    }
  }
  report += QString::number(units) + " device(s) is (are) found" + kEol;
  if (units == 0 && Link.device_count != 0) btFTDI->show();
  if (units != 1) {
    report += QString::fromUtf8("Невозможно провести настройку подключенного прибора.") + kEol +
              QString::fromUtf8("Убедитесь, что устройство подключено и оно только одно.");
    lbCount->setText(report);
    return;
  }
  Link.QueryFTDescription(unit_index);
  report += "Description: " + Latin1(Link.device_text) + kEol;
  Link.GetFTDeviceSerialNo(unit_index);
  report += "S/N: " + Latin1(Link.device_text) + kEol;
  lbCount->setText(report);

  // The unit's own index: with another bridge in front of it, device 0 is not the unit.
  if (!Link.OpenWindowProfile(unit_index)) return;

  Link.ReadVersion();
  report += "Firmware version: " + Latin1(Link.version_text);
  if (Link.version_text == ox::protocol::kVersionUnknown) report += " or less";
  lbCount->setText(report);

  const QString available = FetchAvailableVersion();
  Link.available_version = available.toStdString();
  if (available == "-1") {
    report += kEol + QString("Can't connect to the internet");
  } else {
    report += kEol + QString("Aviable firmware version: ") + available;
    btUpdate->setEnabled(true);
  }
  lbCount->setText(report);

  Link.SetOpen(true);
  for (QWidget* w : {static_cast<QWidget*>(btNext), static_cast<QWidget*>(btOpen),
                     static_cast<QWidget*>(btOpenPC), static_cast<QWidget*>(btUpdatePC),
                     static_cast<QWidget*>(btFTDI)})
    w->setEnabled(true);
}

// "-1" whenever no usable answer came: no base address (offline), no connection, an error
// status or an empty file. The label then says there is no connection and no update is offered.
QString TfmMain::FetchAvailableVersion() {
  const QString base = WebBaseAddress();
  if (base.isEmpty()) return "-1";
  ox::net::TransferOptions options;
  options.max_bytes = kVersionFileMax;
  options.connect_timeout_ms = 5000;
  options.total_timeout_ms = 10000;  // a short text; the window must not hang on a mute server
  options.user_agent = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  options.pump_events = true;
  const auto result = ox::net::HttpGet((base + "/~dorvane/ordavexHWV.txt").toStdString(), options);
  if (!result.Ok() || result.body.empty()) return "-1";
  const std::size_t zero = result.body.find('\0');
  return Latin1(result.body.substr(0, zero));
}
