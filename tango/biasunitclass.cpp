/*
 * Builds the Tango class BiasUnit from the field table. Each kFields entry becomes a FieldAttr
 * whose read and write go back to the device with that entry's Field. Each of the four commands
 * unpacks its CORBA argument and calls the matching BiasUnit method. Tango drives the class
 * through init, then command_factory, attribute_factory and device_factory. Fields whose Field
 * index is below kPushedCount get change events pushed by the code, archive events where the table
 * gives a threshold, and a polling period. device_factory makes one BiasUnit per device name and
 * exports each one.
 */
#include "biasunitclass.h"

#include "biasunit.h"
#include "fields.h"

namespace ox::tango {

namespace {

// Maps the table's Kind to a Tango data type. The switch names every enumerator, so the trailing
// DEV_DOUBLE is reached only by a value outside the enum.
long TangoType(Kind kind) {
  switch (kind) {
    case Kind::kDouble: return Tango::DEV_DOUBLE;
    case Kind::kUShort: return Tango::DEV_USHORT;
    case Kind::kUChar: return Tango::DEV_UCHAR;
    case Kind::kULong64: return Tango::DEV_ULONG64;
    case Kind::kString: return Tango::DEV_STRING;
    case Kind::kEnum: return Tango::DEV_ENUM;
    case Kind::kBoolean: return Tango::DEV_BOOLEAN;
  }
  return Tango::DEV_DOUBLE;
}

// One attribute of the table: reads and writes go to the device by field.
class FieldAttr : public Tango::Attr {
 public:
  // The attribute is declared READ unless the table marks it writable, so write() below is only
  // reached for the writable fields.
  explicit FieldAttr(const FieldInfo& info)
      : Tango::Attr(info.name, TangoType(info.kind), info.writable ? Tango::READ_WRITE : Tango::READ),
        field_(info.field) {}
  // The cast holds because device_factory creates only BiasUnit devices for this class.
  void read(Tango::DeviceImpl* dev, Tango::Attribute& att) override {
    static_cast<BiasUnit*>(dev)->ReadField(att, field_);
  }
  void write(Tango::DeviceImpl* dev, Tango::WAttribute& att) override {
    static_cast<BiasUnit*>(dev)->WriteField(att, field_);
  }
  // No device state blocks any read or write here; whatever checks there are happen in ReadField
  // and WriteField.
  bool is_allowed(Tango::DeviceImpl*, Tango::AttReqType) override { return true; }

 private:
  Field field_;
};

class SaveEepromCmd : public Tango::Command {
 public:
  SaveEepromCmd()
      : Tango::Command("SaveEeprom", Tango::DEV_VOID, Tango::DEV_VOID, "",
                       "", Tango::OPERATOR) {}
  // Void in and out: Tango gets an empty Any back, and a DevFailed thrown by SaveEeprom goes to
  // the client as the command's failure.
  CORBA::Any* execute(Tango::DeviceImpl* dev, const CORBA::Any&) override {
    static_cast<BiasUnit*>(dev)->SaveEeprom();
    return new CORBA::Any();
  }
};

class GetConstantCmd : public Tango::Command {
 public:
  GetConstantCmd()
      : Tango::Command("GetConstant", Tango::DEV_STRING, Tango::DEV_DOUBLE,
                       "Name of an option, limit or constant as `ordavex get` takes it (U_slope1, CH1_MAX_U, PTSHOW)",
                       "The value the unit holds", Tango::OPERATOR) {}
  // insert wraps GetConstant's double in a new Any for the reply; an exception from GetConstant
  // leaves before anything is inserted.
  CORBA::Any* execute(Tango::DeviceImpl* dev, const CORBA::Any& in) override {
    Tango::DevString name;
    extract(in, name);
    return insert(static_cast<BiasUnit*>(dev)->GetConstant(name));
  }
};

class SetConstantCmd : public Tango::Command {
 public:
  SetConstantCmd()
      : Tango::Command("SetConstant", Tango::DEVVAR_DOUBLESTRINGARRAY, Tango::DEV_DOUBLE,
                       "dvalue: [value], svalue: [name]; written into the unit's working memory and read back",
                       "The value the unit holds afterwards", Tango::EXPERT) {}
  CORBA::Any* execute(Tango::DeviceImpl* dev, const CORBA::Any& in) override {
    const Tango::DevVarDoubleStringArray* arg = nullptr;
    extract(in, arg);
    // Exactly one name and one value are taken, so svalue[0] and dvalue[0] below always exist; an
    // empty or longer array is refused before the device is touched.
    if (arg->dvalue.length() != 1 || arg->svalue.length() != 1) {
      Tango::Except::throw_exception("ORDAVEX_BadArgument",
                                     "SetConstant takes one name (svalue) and one value (dvalue).",
                                     "SetConstant");
    }
    return insert(static_cast<BiasUnit*>(dev)->SetConstant(arg->svalue[0].in(), arg->dvalue[0]));
  }
};

class ReconnectCmd : public Tango::Command {
 public:
  ReconnectCmd()
      : Tango::Command("Reconnect", Tango::DEV_VOID, Tango::DEV_VOID, "", "", Tango::OPERATOR) {}
  // Void in and out like SaveEeprom; all the work and any failure belong to BiasUnit::Reconnect.
  CORBA::Any* execute(Tango::DeviceImpl* dev, const CORBA::Any&) override {
    static_cast<BiasUnit*>(dev)->Reconnect();
    return new CORBA::Any();
  }
};

}  // namespace

// The one class object, made by the first init call and returned by every later one.
BiasUnitClass* BiasUnitClass::instance_ = nullptr;

// DeviceClass's constructor takes a non-const string reference, so the const is cast away to pass
// the name.
BiasUnitClass::BiasUnitClass(const std::string& name) : Tango::DeviceClass(const_cast<std::string&>(name)) {}

// Only the first call creates the class; a later call returns that object and ignores its own name
// argument.
BiasUnitClass* BiasUnitClass::init(const char* name) {
  if (instance_ == nullptr) instance_ = new BiasUnitClass(name);
  return instance_;
}

BiasUnitClass* BiasUnitClass::instance() { return instance_; }

// SetConstant is declared EXPERT and the other three OPERATOR, so a client's display level decides
// which of them it shows.
void BiasUnitClass::command_factory() {
  command_list.push_back(new SaveEepromCmd);
  command_list.push_back(new GetConstantCmd);
  command_list.push_back(new SetConstantCmd);
  command_list.push_back(new ReconnectCmd);
}

// One attribute per kFields entry, in table order. The table lists fields in the same order as the
// Field enum, which lets the index cast below pick out the pushed ones.
void BiasUnitClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
  for (const FieldInfo& info : kFields) {
    auto* attr = new FieldAttr(info);
    Tango::UserDefaultAttrProp props;
    props.set_description(info.description);
    props.set_unit(info.unit);
    props.set_format(info.format);
    // The label order gives Voltage the value 0 and Current the value 1, the mode numbers the
    // device uses.
    if (info.kind == Kind::kEnum) {
      std::vector<std::string> labels = {"Voltage", "Current"};
      props.set_enum_labels(labels);
    }
    const int index = static_cast<int>(info.field);
    // Indices 0 to 12 (I1 through LostSamples) are pushed; Firmware, Serial and the writable
    // fields get neither events nor polling.
    if (index < kPushedCount) {
      // Every sample is pushed as it comes; the polling gives the periodic events.
      attr->set_change_event(true, false);
      // Sequence is the only pushed field with no archive threshold. Every other pushed field is
      // archived on the table's absolute change, for example 0.1 for T.
      if (info.archive_abs_change != nullptr) {
        props.set_archive_event_abs_change(info.archive_abs_change);
        // Here the detect flag is true, so Tango checks each pushed archive event against the
        // absolute change set on props.
        attr->set_archive_event(true, true);
      }
      attr->set_polling_period(kPeriodicMs);
    }
    attr->set_default_properties(props);
    attributes.push_back(attr);
  }
}

// Each device name from the server's list becomes a BiasUnit, which is stored in device_list and
// then exported.
void BiasUnitClass::device_factory(const Tango::DevVarStringArray* names) {
  for (CORBA::ULong i = 0; i < names->length(); ++i) {
    auto* dev = new BiasUnit(this, (*names)[i].in());
    device_list.push_back(dev);
    // With a database that is not a file database, the device is exported as the database knows
    // it. Under -nodb or -file=FILE it is exported under its own name.
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
      export_device(dev);
    } else {
      export_device(dev, dev->get_name().c_str());
    }
  }
}

}  // namespace ox::tango
