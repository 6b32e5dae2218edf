// The tray's icon as an org.kde.StatusNotifierItem object: its image and tooltip, which change
// from any thread, and the properties a host reads. Everything that speaks on the bus runs on
// the tray loop's thread.
#pragma once

#include <systemd/sd-bus.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/icon_pixmaps.h"
#include "platform/posix/session_bus.h"

namespace platform::posix {

inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

class StatusNotifierItem {
 public:
  void setPixmaps(std::vector<Pixmap> pixmaps);
  void setTooltip(std::string_view text);

  // The loop's thread only: puts the object on `bus`, and tells hosts what changed since.
  base::Status exportOn(sd_bus* bus, BusSlot& slot);
  void sendChanges(sd_bus* bus);

 private:
  static const sd_bus_vtable kVtable[];
  static int fixedProperty(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error*);
  static int iconPixmap(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                        void* self, sd_bus_error*);
  static int toolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* self, sd_bus_error*);
  static int ignoreCall(sd_bus_message* call, void*, sd_bus_error*);

  std::mutex mu_;
  std::vector<Pixmap> pixmaps_;
  std::string tooltip_;
  bool iconChanged_ = false, tooltipChanged_ = false;
};

}  // namespace platform::posix
