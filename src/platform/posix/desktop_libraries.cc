// libsystemd (sd-bus) and libpng are opened the first time the desktop code calls them, not when
// the program starts. A start that hands its files to a running companion never needs them, nor
// does a companion on a machine without a desktop session; yet loading them, with what they load
// in turn (libgcrypt, libgpg-error, liblz4, libzstd, liblzma, libcap, libz, libm), cost every
// start a dozen more libraries to map and relocate and every companion about 1.8 MiB.
//
// So the program does not link them. This file defines the functions it calls, under the
// libraries' own names and with the signatures their headers declare (the compiler holds each to
// its declaration), and each finds its namesake in the library on its first call. The code that
// speaks D-Bus or decodes PNG is written against the libraries' headers as usual.
//
// A library that cannot be opened is said once in the log; its functions then fail as on a system
// error: sd-bus's with -ELIBACC (the ones that return an object return null), libpng's with 0 and
// the reason in the image's message.
//
// The names are not exported (the program is not linked with -rdynamic), so a library opened here
// still binds to its own functions, never to these.

#include <dlfcn.h>
#include <png.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "base/logger.h"
#include "base/text.h"

namespace {

class Library {
 public:
  explicit constexpr Library(const char* soname) : soname_(soname) {}

  // The named function, or null when the library or the function is missing.
  void* symbol(const char* name) {
    std::call_once(opened_, [this] {
      handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) base::logLine(base::cat("cannot load ", soname_, ": ", dlerror()));
    });
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  }

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

Library systemdLibrary("libsystemd.so.0");
Library pngLibrary("libpng16.so.16");

template <typename Function>
Function* resolve(Library& library, const char* name) {
  return reinterpret_cast<Function*>(library.symbol(name));
}

}  // namespace

// NOLINTBEGIN(readability-identifier-naming): the libraries' names, by definition.

// SD_BUS_VTABLE_START records this variable's address in each object's table, so that sd-bus can
// tell the table's layout from older ones; it only checks that the address is there. 242 is the
// layout's version, the value the library's own copy has.
extern "C" const unsigned sd_bus_object_vtable_format = 242;

// Defines `name` to call its namesake in `library`, or to return `failed` when that is missing
// (nothing, for a function that returns nothing). The target is found once, on the first call.
#define FORWARD(library, result, name, parameters, arguments, failed)      \
  extern "C" result name parameters {                                      \
    static auto* const target = resolve<decltype(::name)>(library, #name); \
    if (target == nullptr) return failed;                                  \
    return target arguments;                                               \
  }

#define SD_BUS(result, name, parameters, arguments, failed) \
  FORWARD(systemdLibrary, result, name, parameters, arguments, failed)

SD_BUS(int, sd_bus_new, (sd_bus * *ret), (ret), -ELIBACC)
SD_BUS(int, sd_bus_open_user, (sd_bus * *ret), (ret), -ELIBACC)
SD_BUS(int, sd_bus_set_address, (sd_bus * bus, const char* address), (bus, address), -ELIBACC)
SD_BUS(int, sd_bus_set_bus_client, (sd_bus * bus, int b), (bus, b), -ELIBACC)
SD_BUS(int, sd_bus_start, (sd_bus * bus), (bus), -ELIBACC)
SD_BUS(sd_bus*, sd_bus_flush_close_unref, (sd_bus * bus), (bus), nullptr)
SD_BUS(int, sd_bus_get_fd, (sd_bus * bus), (bus), -ELIBACC)
SD_BUS(int, sd_bus_get_events, (sd_bus * bus), (bus), -ELIBACC)
SD_BUS(int, sd_bus_get_timeout, (sd_bus * bus, uint64_t* timeout_usec), (bus, timeout_usec),
       -ELIBACC)
SD_BUS(int, sd_bus_get_unique_name, (sd_bus * bus, const char** unique), (bus, unique), -ELIBACC)
SD_BUS(int, sd_bus_process, (sd_bus * bus, sd_bus_message** r), (bus, r), -ELIBACC)
SD_BUS(int, sd_bus_wait, (sd_bus * bus, uint64_t timeout_usec), (bus, timeout_usec), -ELIBACC)
SD_BUS(int, sd_bus_request_name, (sd_bus * bus, const char* name, uint64_t flags),
       (bus, name, flags), -ELIBACC)
SD_BUS(int, sd_bus_send, (sd_bus * bus, sd_bus_message* m, uint64_t* cookie), (bus, m, cookie),
       -ELIBACC)
SD_BUS(int, sd_bus_call,
       (sd_bus * bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error,
        sd_bus_message** reply),
       (bus, m, usec, ret_error, reply), -ELIBACC)
SD_BUS(int, sd_bus_call_method_asyncv,
       (sd_bus * bus, sd_bus_slot** slot, const char* destination, const char* path,
        const char* interface, const char* member, sd_bus_message_handler_t callback,
        void* userdata, const char* types, va_list ap),
       (bus, slot, destination, path, interface, member, callback, userdata, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_emit_signalv,
       (sd_bus * bus, const char* path, const char* interface, const char* member,
        const char* types, va_list ap),
       (bus, path, interface, member, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_add_match,
       (sd_bus * bus, sd_bus_slot** slot, const char* match, sd_bus_message_handler_t callback,
        void* userdata),
       (bus, slot, match, callback, userdata), -ELIBACC)
SD_BUS(int, sd_bus_match_signal,
       (sd_bus * bus, sd_bus_slot** ret, const char* sender, const char* path,
        const char* interface, const char* member, sd_bus_message_handler_t callback,
        void* userdata),
       (bus, ret, sender, path, interface, member, callback, userdata), -ELIBACC)
SD_BUS(int, sd_bus_add_object_vtable,
       (sd_bus * bus, sd_bus_slot** slot, const char* path, const char* interface,
        const sd_bus_vtable* vtable, void* userdata),
       (bus, slot, path, interface, vtable, userdata), -ELIBACC)
SD_BUS(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot * slot), (slot), nullptr)

SD_BUS(int, sd_bus_message_new_method_call,
       (sd_bus * bus, sd_bus_message** m, const char* destination, const char* path,
        const char* interface, const char* member),
       (bus, m, destination, path, interface, member), -ELIBACC)
SD_BUS(int, sd_bus_message_new_method_return, (sd_bus_message * call, sd_bus_message** m),
       (call, m), -ELIBACC)
SD_BUS(int, sd_bus_message_new_signal,
       (sd_bus * bus, sd_bus_message** m, const char* path, const char* interface,
        const char* member),
       (bus, m, path, interface, member), -ELIBACC)
SD_BUS(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * m), (m), nullptr)
SD_BUS(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * m), (m), nullptr)
SD_BUS(int, sd_bus_message_appendv, (sd_bus_message * m, const char* types, va_list ap),
       (m, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_message_append_array,
       (sd_bus_message * m, char type, const void* ptr, size_t size), (m, type, ptr, size),
       -ELIBACC)
SD_BUS(int, sd_bus_message_open_container, (sd_bus_message * m, char type, const char* contents),
       (m, type, contents), -ELIBACC)
SD_BUS(int, sd_bus_message_close_container, (sd_bus_message * m), (m), -ELIBACC)
SD_BUS(int, sd_bus_message_enter_container, (sd_bus_message * m, char type, const char* contents),
       (m, type, contents), -ELIBACC)
SD_BUS(int, sd_bus_message_exit_container, (sd_bus_message * m), (m), -ELIBACC)
SD_BUS(int, sd_bus_message_readv, (sd_bus_message * m, const char* types, va_list ap),
       (m, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_message_read_array,
       (sd_bus_message * m, char type, const void** ptr, size_t* size), (m, type, ptr, size),
       -ELIBACC)
SD_BUS(int, sd_bus_message_read_strv, (sd_bus_message * m, char*** l), (m, l), -ELIBACC)
SD_BUS(int, sd_bus_message_skip, (sd_bus_message * m, const char* types), (m, types), -ELIBACC)
SD_BUS(int, sd_bus_reply_method_returnv, (sd_bus_message * call, const char* types, va_list ap),
       (call, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_error_setfv,
       (sd_bus_error * e, const char* name, const char* format, va_list ap), (e, name, format, ap),
       -ELIBACC)
SD_BUS(int, sd_bus_add_object,
       (sd_bus * bus, sd_bus_slot** slot, const char* path, sd_bus_message_handler_t callback,
        void* userdata),
       (bus, slot, path, callback, userdata), -ELIBACC)
SD_BUS(int, sd_bus_call_methodv,
       (sd_bus * bus, const char* destination, const char* path, const char* interface,
        const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types,
        va_list ap),
       (bus, destination, path, interface, member, ret_error, reply, types, ap), -ELIBACC)
SD_BUS(int, sd_bus_get_property,
       (sd_bus * bus, const char* destination, const char* path, const char* interface,
        const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* type),
       (bus, destination, path, interface, member, ret_error, reply, type), -ELIBACC)
SD_BUS(int, sd_bus_get_property_string,
       (sd_bus * bus, const char* destination, const char* path, const char* interface,
        const char* member, sd_bus_error* ret_error, char** ret),
       (bus, destination, path, interface, member, ret_error, ret), -ELIBACC)
SD_BUS(const char*, sd_bus_message_get_member, (sd_bus_message * m), (m), nullptr)
SD_BUS(const char*, sd_bus_message_get_sender, (sd_bus_message * m), (m), nullptr)
SD_BUS(int, sd_bus_message_is_method_call,
       (sd_bus_message * m, const char* interface, const char* member), (m, interface, member),
       -ELIBACC)
SD_BUS(int, sd_bus_message_read_basic, (sd_bus_message * m, char type, void* p), (m, type, p),
       -ELIBACC)
SD_BUS(int, sd_bus_reply_method_errorfv,
       (sd_bus_message * call, const char* name, const char* format, va_list ap),
       (call, name, format, ap), -ELIBACC)
SD_BUS(int, sd_bus_error_has_name, (const sd_bus_error* e, const char* name), (e, name), 0)

SD_BUS(void, sd_bus_error_free, (sd_bus_error * e), (e), )

// The variadic functions pass their arguments on through the library's va_list forms: `name`
// takes `parameters`, the last named one `last`, and calls `target` with `arguments`.
#define VARIADIC(name, parameters, last, target, arguments) \
  extern "C" int name parameters {                          \
    va_list ap;                                             \
    va_start(ap, last);                                     \
    const int r = target arguments;                         \
    va_end(ap);                                             \
    return r;                                               \
  }

VARIADIC(sd_bus_message_append, (sd_bus_message * m, const char* types, ...), types,
         sd_bus_message_appendv, (m, types, ap))
VARIADIC(sd_bus_message_read, (sd_bus_message * m, const char* types, ...), types,
         sd_bus_message_readv, (m, types, ap))
VARIADIC(sd_bus_reply_method_return, (sd_bus_message * call, const char* types, ...), types,
         sd_bus_reply_method_returnv, (call, types, ap))
VARIADIC(sd_bus_error_setf, (sd_bus_error * e, const char* name, const char* format, ...), format,
         sd_bus_error_setfv, (e, name, format, ap))
VARIADIC(sd_bus_reply_method_errorf,
         (sd_bus_message * call, const char* name, const char* format, ...), format,
         sd_bus_reply_method_errorfv, (call, name, format, ap))
VARIADIC(sd_bus_call_method,
         (sd_bus * bus, const char* destination, const char* path, const char* interface,
          const char* member, sd_bus_error* ret_error, sd_bus_message** reply, const char* types,
          ...),
         types, sd_bus_call_methodv,
         (bus, destination, path, interface, member, ret_error, reply, types, ap))
VARIADIC(sd_bus_emit_signal,
         (sd_bus * bus, const char* path, const char* interface, const char* member,
          const char* types, ...),
         types, sd_bus_emit_signalv, (bus, path, interface, member, types, ap))
VARIADIC(sd_bus_call_method_async,
         (sd_bus * bus, sd_bus_slot** slot, const char* destination, const char* path,
          const char* interface, const char* member, sd_bus_message_handler_t callback,
          void* userdata, const char* types, ...),
         types, sd_bus_call_method_asyncv,
         (bus, slot, destination, path, interface, member, callback, userdata, types, ap))

namespace {

int pngMissing(png_imagep image) {
  image->warning_or_error = PNG_IMAGE_ERROR;
  std::snprintf(image->message, sizeof image->message, "libpng16.so.16 is not available");
  return 0;
}

}  // namespace

#define PNG(name, parameters, arguments) \
  FORWARD(pngLibrary, int, name, parameters, arguments, pngMissing(image))

PNG(png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size),
    (image, memory, size))
PNG(png_image_finish_read,
    (png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride,
     void* colormap),
    (image, background, buffer, row_stride, colormap))

FORWARD(pngLibrary, void, png_image_free, (png_imagep image), (image), )

#undef PNG
#undef VARIADIC
#undef SD_BUS
#undef FORWARD

// NOLINTEND(readability-identifier-naming)
