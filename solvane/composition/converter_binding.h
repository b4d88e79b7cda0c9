// The two converter libraries loaded at start-up: libtessel.so renders text and rich-text pages,
// libchronel.so draws the faces of the time-family areas. Each is loaded and bound on its own, so
// a missing one disables only what it renders; image preparation depends on neither, and starts
// its own library on first use.
#ifndef SOLVANE_COMPOSITION_CONVERTER_BINDING_H_
#define SOLVANE_COMPOSITION_CONVERTER_BINDING_H_

#include <cstdint>
#include <string>

namespace solvane::composition {

// libtessel.so: ConvertFileTopic writes path + the file name of `filename` + "-" + k + ".bmp"
// (".png" when picstyle is 1) for every page k from 1 and returns the page count, or -1.
using TextEditFn = void (*)();
using ConvertFileTopicFn = int32_t (*)(const char16_t* path, const char16_t* filename,
                                       int32_t filestyle, int32_t showstunt, int32_t w, int32_t h,
                                       int32_t picstyle, int32_t blanknum);
// libchronel.so: each conversion takes a face record of pointer-sized slots and the integer 1,
// and writes the picture and matrix files the record's last slots point to.
using OtherFileFn = void (*)();
using ConvertFaceFn = int32_t (*)(const uintptr_t* record, int32_t flag);

// The entry points; each is null when its library or the name is missing, and then never called.
struct ConverterBindings {
  ConvertFileTopicFn convert_file_topic = nullptr;
  TextEditFn init_txt_edit_file = nullptr;
  TextEditFn free_txt_edit_file = nullptr;

  OtherFileFn init_other_file = nullptr;
  OtherFileFn free_other_file = nullptr;       // bound, never called: the libraries stay loaded
  ConvertFaceFn convert_time = nullptr;        // ConvertTimefileResource
  ConvertFaceFn convert_lunar = nullptr;       // ConvertLuarfileResource
  ConvertFaceFn convert_count_down = nullptr;  // ConvertChrofileResource
  ConvertFaceFn convert_clock = nullptr;       // ConvertClockfileResource

  bool bound = false;  // BindConverters has run
  bool tessel_loaded = false;
  bool chronel_loaded = false;

  // The three text entry points, all of which a text unit needs.
  bool CanConvertText() const {
    return convert_file_topic != nullptr && init_txt_edit_file != nullptr &&
           free_txt_edit_file != nullptr;
  }
};

// Where the libraries are looked for: bare names take the standard search order (libsolvane.so
// carries RUNPATH $ORIGIN, so libraries beside it are found).
struct ConverterNames {
  std::string tessel = "libtessel.so";
  std::string chronel = "libchronel.so";
};

// Loads both libraries, binds every entry point found and calls initotherfile when bound. Runs
// once per process (Sdk_Init runs it through a start hook); later calls
// change nothing. True when both libraries and all their entry points were bound.
bool BindConverters(const ConverterNames& names = ConverterNames());

// The process's bindings: all null until BindConverters has run, fixed afterwards. Read-only, so
// any thread may use them once Sdk_Init has returned.
const ConverterBindings& Converters();

}  // namespace solvane::composition

#endif  // SOLVANE_COMPOSITION_CONVERTER_BINDING_H_
