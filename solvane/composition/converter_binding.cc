#include "solvane/composition/converter_binding.h"

#include <mutex>

#include "solvane/platform/dynamic_library.h"
#include "solvane/platform/trace.h"
#include "solvane/sdk/lifecycle.h"

namespace solvane::composition {

namespace {

// Bound once, never cleared: the libraries stay loaded until the process ends, so entry points
// handed out remain valid whatever the host does with Sdk_Release.
struct BoundLibraries {
  platform::DynamicLibrary tessel;
  platform::DynamicLibrary chronel;
  ConverterBindings bindings;
  bool complete = false;
};

BoundLibraries& Bound() {
  static auto* bound = new BoundLibraries;  // never destroyed: see above
  return *bound;
}

template <class Fn>
bool Bind(const platform::DynamicLibrary& library, const char* name, Fn* entry) {
  *entry = reinterpret_cast<Fn>(library.Symbol(name));
  if (*entry == nullptr && library.IsOpen()) platform::Trace(std::string("converter: no ") + name);
  return *entry != nullptr;
}

bool Load(platform::DynamicLibrary* library, const std::string& name) {
  if (library->Open(name)) return true;
  platform::Trace("converter: " + library->error());
  return false;
}

void BindAll(const ConverterNames& names, BoundLibraries* bound) {
  ConverterBindings& b = bound->bindings;
  bool complete = true;
  // Each library on its own: a missing clock renderer must not take rich text with it, nor
  // the other way round.
  b.tessel_loaded = Load(&bound->tessel, names.tessel);
  complete &= b.tessel_loaded;
  complete &= Bind(bound->tessel, "ConvertFileTopic", &b.convert_file_topic);
  complete &= Bind(bound->tessel, "inittxteditfile", &b.init_txt_edit_file);
  complete &= Bind(bound->tessel, "freetxteditfile", &b.free_txt_edit_file);

  b.chronel_loaded = Load(&bound->chronel, names.chronel);
  complete &= b.chronel_loaded;
  complete &= Bind(bound->chronel, "initotherfile", &b.init_other_file);
  complete &= Bind(bound->chronel, "freeotherfile", &b.free_other_file);
  complete &= Bind(bound->chronel, "ConvertTimefileResource", &b.convert_time);
  complete &= Bind(bound->chronel, "ConvertLuarfileResource", &b.convert_lunar);
  complete &= Bind(bound->chronel, "ConvertChrofileResource", &b.convert_count_down);
  complete &= Bind(bound->chronel, "ConvertClockfileResource", &b.convert_clock);
  if (b.init_other_file != nullptr) b.init_other_file();
  // The imaging library is not started here: it starts with the first picture that needs it.
  b.bound = true;
  bound->complete = complete;
}

std::once_flag bind_once;

// Sdk_Init binds through this hook, so the sdk layer knows nothing of composition.
const bool hook_registered = (sdk::AddStartHook([] { BindConverters(); }), true);

}  // namespace

bool BindConverters(const ConverterNames& names) {
  (void)hook_registered;
  std::call_once(bind_once, [&] { BindAll(names, &Bound()); });
  return Bound().complete;
}

const ConverterBindings& Converters() { return Bound().bindings; }

}  // namespace solvane::composition
