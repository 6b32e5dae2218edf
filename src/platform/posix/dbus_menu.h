// The tray's rows as a com.canonical.dbusmenu object, the menu a status notifier host draws. The
// rows change from any thread; everything that speaks on the bus runs on the tray loop's thread.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/session_bus.h"
#include "platform/tray.h"

namespace platform::posix {

inline constexpr char kMenuPath[] = "/MenuBar";

// The label as dbusmenu shows it: a lone "_" marks the next letter as the access key there, so
// a literal one is doubled.
std::string menuLabel(std::string_view title);

class DbusMenu {
 public:
  // `clicked` hears, on the loop's thread, each row a host reports clicked (whatever its state).
  explicit DbusMenu(std::function<void(Tray::RowId)> clicked) : clicked_(std::move(clicked)) {}

  // The model, from any thread.
  Tray::RowId addRow(std::string_view title, Tray::OnClick onClick);
  void addSeparator();
  void disableRow(Tray::RowId row);
  void retitleRow(Tray::RowId row, std::string_view title);
  // The row's handler while it is enabled, else an empty one.
  Tray::OnClick handlerOf(Tray::RowId row);

  // The loop's thread only: puts the object on `bus`, and tells its hosts what changed since.
  base::Status exportOn(sd_bus* bus, BusSlot& slot);
  void sendChanges(sd_bus* bus);

 private:
  struct Row {
    std::string title;
    bool separator = false, disabled = false;
    Tray::OnClick onClick;
  };
  // Ids on the bus: 0 is the root, row N is N + 1.
  static constexpr int idOf(std::size_t row) { return static_cast<int>(row) + 1; }

  static const sd_bus_vtable kVtable[];
  static int getLayout(sd_bus_message* call, void* self, sd_bus_error* error);
  static int getGroupProperties(sd_bus_message* call, void* self, sd_bus_error* error);
  static int getProperty(sd_bus_message* call, void* self, sd_bus_error* error);
  static int event(sd_bus_message* call, void* self, sd_bus_error* error);
  static int eventGroup(sd_bus_message* call, void* self, sd_bus_error* error);
  static int aboutToShow(sd_bus_message* call, void* self, sd_bus_error* error);
  static int aboutToShowGroup(sd_bus_message* call, void* self, sd_bus_error* error);
  static int revisionProperty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                              void* self, sd_bus_error*);

  int appendItem(sd_bus_message* m, int id, int depth, const std::set<std::string>& names);
  int appendProperties(sd_bus_message* m, int id, const std::set<std::string>& names);
  bool knownId(int id);
  int clickedNow(int id);

  const std::function<void(Tray::RowId)> clicked_;
  std::mutex mu_;
  std::vector<Row> rows_;
  unsigned revision_ = 1;
  bool layoutChanged_ = false;
  std::set<Tray::RowId> rowsChanged_;
};

}  // namespace platform::posix
