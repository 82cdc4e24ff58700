// The Tango class BiasUnit: declares its attributes (from tango/fields.h), commands and the
// device property Selector, and makes one device per name the server is given.
#pragma once

#include <tango.h>

#include <string>
#include <vector>

namespace ox::tango {

class BiasUnitClass : public Tango::DeviceClass {
 public:
  static BiasUnitClass* init(const char* name);
  static BiasUnitClass* instance();

 protected:
  explicit BiasUnitClass(const std::string& name);

  void command_factory() override;
  void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
  void device_factory(const Tango::DevVarStringArray* names) override;

 private:
  static BiasUnitClass* instance_;
};

}  // namespace ox::tango
