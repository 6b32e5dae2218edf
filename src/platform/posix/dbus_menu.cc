/*
 * Serves a flat list of rows over D-Bus as a one-level menu and passes clicks back. Changes to
 * rows_ are made under mu_, raise revision_ and leave a mark in layoutChanged_ or rowsChanged_,
 * which sendChanges later turns into signals. The handlers in kVtable answer a host from the
 * current rows, whether or not their changes have been announced yet. Clicks take the other way,
 * from event or eventGroup through clickedNow to clicked_.
 */
#include "platform/posix/dbus_menu.h"

#include <cstdlib>
#include <utility>

namespace platform::posix {
namespace {

constexpr char kInterface[] = "com.canonical.dbusmenu";

// One property of a menu item, as GetLayout and its kin list them.
struct Property {
  const char* name;
  std::string text;  // for "s"
  int flag = -1;     // for "b"; -1: a string
};

// Reads an array of strings and frees what sd-bus allocated for it. An empty set needs r to tell
// its meaning: below 0 the read failed, otherwise the host named no property, which propertiesOf
// takes as a wish for all.
std::set<std::string> readNames(sd_bus_message* m, int& r) {
  char** names = nullptr;
  std::set<std::string> out;
  r = sd_bus_message_read_strv(m, &names);
  if (r < 0 || names == nullptr) return out;
  for (char** n = names; *n != nullptr; ++n) {
    out.emplace(*n);
    std::free(*n);
  }
  std::free(names);
  return out;
}

// Writes one dictionary entry, so the caller must have an array of "{sv}" open. A flag of 0 or 1
// goes out as a boolean, -1 sends text as a string.
int appendProperty(sd_bus_message* m, const Property& p) {
  if (p.flag < 0) return sd_bus_message_append(m, "{sv}", p.name, "s", p.text.c_str());
  return sd_bus_message_append(m, "{sv}", p.name, "b", p.flag);
}

// sd_bus_error_setf returns a negative errno, so a handler can return this result as it is and
// sd-bus answers the call with the error.
int unknownItem(sd_bus_error* error, int id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "there is no menu item %d", id);
}

}  // namespace

// For example "my_file" becomes "my__file".
std::string menuLabel(std::string_view title) {
  std::string label;
  for (char c : title) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// The id is the row's index in rows_. Rows are never removed or moved, so it stays valid, and
// separators take up indexes too: after one row and one separator the next row gets 2.
Tray::RowId DbusMenu::addRow(std::string_view title, Tray::OnClick onClick) {
  std::lock_guard lock(mu_);
  rows_.push_back({std::string(title), false, false, std::move(onClick)});
  ++revision_;
  layoutChanged_ = true;
  return static_cast<Tray::RowId>(rows_.size() - 1);
}

void DbusMenu::addSeparator() {
  std::lock_guard lock(mu_);
  rows_.push_back({"", true, false, nullptr});
  ++revision_;
  layoutChanged_ = true;
}

// An id out of range is ignored. From here on handlerOf gives an empty handler for the row, so a
// click that a host still reports runs nothing.
void DbusMenu::disableRow(Tray::RowId row) {
  std::lock_guard lock(mu_);
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  rows_[row].disabled = true;
  ++revision_;
  rowsChanged_.insert(row);
}

void DbusMenu::retitleRow(Tray::RowId row, std::string_view title) {
  std::lock_guard lock(mu_);
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  rows_[row].title = title;
  ++revision_;
  // A set, so several changes to one row before the next sendChanges are announced once.
  rowsChanged_.insert(row);
}

// Gives a copy, so the caller can run the handler without mu_ and the handler may change the menu
// itself.
Tray::OnClick DbusMenu::handlerOf(Tray::RowId row) {
  std::lock_guard lock(mu_);
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || rows_[row].disabled) return {};
  return rows_[row].onClick;
}

// mu_ is held. Since 0 is the root, three rows make 0 to 3 known and 4 unknown.
bool DbusMenu::knownId(int id) {
  return id >= 0 && static_cast<std::size_t>(id) <= rows_.size();
}

// The item's properties, named ones only unless `names` is empty. mu_ is held.
static std::vector<Property> propertiesOf(const std::string* title, bool separator, bool disabled,
                                          const std::set<std::string>& names) {
  std::vector<Property> all;
  // A null title stands for the root. Each kind of item has its own properties, so asking a
  // separator for "label" gives an empty list.
  if (title == nullptr) {
    all.push_back({"children-display", "submenu"});
  } else if (separator) {
    all.push_back({"type", "separator"});
  } else {
    all.push_back({"label", menuLabel(*title)});
    all.push_back({"enabled", "", disabled ? 0 : 1});
  }
  std::vector<Property> wanted;
  for (auto& p : all) {
    if (names.empty() || names.contains(p.name)) wanted.push_back(std::move(p));
  }
  return wanted;
}

// mu_ is held, and id must have passed knownId or come from idOf, as rows_ is indexed unchecked.
// The array is written even when no name matches, to keep the message's signature whole.
int DbusMenu::appendProperties(sd_bus_message* m, int id, const std::set<std::string>& names) {
  const Row* row = id == 0 ? nullptr : &rows_[id - 1];
  const auto properties = row ? propertiesOf(&row->title, row->separator, row->disabled, names)
                              : propertiesOf(nullptr, false, false, names);
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const Property& p : properties) {
    if (r >= 0) r = appendProperty(m, p);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

// The item `id` and, `depth` levels down (-1: all), its children, as "(ia{sv}av)". mu_ is held.
int DbusMenu::appendItem(sd_bus_message* m, int id, int depth, const std::set<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = appendProperties(m, id, names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  // Only the root has children. Depth 0 leaves them out and 1 lists the rows, which then get 0.
  // With -1 the rows get -2, and the test on id ends the recursion.
  if (id == 0 && depth != 0) {
    for (std::size_t i = 0; i < rows_.size() && r >= 0; ++i) {
      // Children are wrapped in variants because a D-Bus signature cannot contain itself.
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = appendItem(m, idOf(i), depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

int DbusMenu::getLayout(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  int parent = 0, depth = 0;
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  if (r < 0) return r;
  const auto names = readNames(call, r);
  if (r < 0) return r;
  // Held over both the revision and the items, so the number a host receives belongs to the rows
  // it receives.
  std::lock_guard lock(menu->mu_);
  if (!menu->knownId(parent)) return unknownItem(error, parent);
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &raw)) < 0) return r;
  BusMessage reply(raw);
  r = sd_bus_message_append(raw, "u", menu->revision_);
  if (r >= 0) r = menu->appendItem(raw, parent, depth, names);
  // With a null bus, sd_bus_send uses the one the message was made for.
  return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
}

int DbusMenu::getGroupProperties(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* menu = static_cast<DbusMenu*>(self);
  const void* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(call, 'i', &ids, &size);
  if (r < 0) return r;
  // size counts bytes and an "i" takes 4, so 12 bytes give three ids.
  std::vector<int> wanted(static_cast<const int*>(ids), static_cast<const int*>(ids) + size / 4);
  const auto names = readNames(call, r);
  if (r < 0) return r;
  std::lock_guard lock(menu->mu_);
  // None named: every item.
  if (wanted.empty()) {
    for (std::size_t i = 0; i <= menu->rows_.size(); ++i) wanted.push_back(static_cast<int>(i));
  }
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &raw)) < 0) return r;
  BusMessage reply(raw);
  r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
  for (int id : wanted) {
    // An unknown id is left out of the reply instead of failing the call for the others.
    if (r < 0 || !menu->knownId(id)) continue;
    r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
    if (r >= 0) r = sd_bus_message_append(raw, "i", id);
    if (r >= 0) r = menu->appendProperties(raw, id, names);
    if (r >= 0) r = sd_bus_message_close_container(raw);
  }
  if (r >= 0) r = sd_bus_message_close_container(raw);
  return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
}

int DbusMenu::getProperty(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  int id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  std::lock_guard lock(menu->mu_);
  if (!menu->knownId(id)) return unknownItem(error, id);
  const Row* row = id == 0 ? nullptr : &menu->rows_[id - 1];
  const auto found = row ? propertiesOf(&row->title, row->separator, row->disabled, {name})
                         : propertiesOf(nullptr, false, false, {name});
  if (found.empty()) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no %s", id, name);
  }
  const Property& p = found.front();
  if (p.flag < 0) return sd_bus_reply_method_return(call, "v", "s", p.text.c_str());
  return sd_bus_reply_method_return(call, "v", "b", p.flag);
}

// A click on a row goes to the tray; other events (hovered, opened, closed) change nothing.
int DbusMenu::clickedNow(int id) {
  std::unique_lock lock(mu_);
  if (!knownId(id)) return -1;
  // Released first because mu_ is not recursive: a callback that used this menu would otherwise
  // block on itself.
  lock.unlock();
  // Bus id 3 is row 2. A click on the root is accepted but passed to no one.
  if (id > 0) clicked_(id - 1);
  return 0;
}

int DbusMenu::event(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  int id = 0;
  const char* kind = nullptr;
  const int r = sd_bus_message_read(call, "is", &id, &kind);
  if (r < 0) return r;
  if (std::string_view(kind) != "clicked") {
    std::lock_guard lock(menu->mu_);
    if (!menu->knownId(id)) return unknownItem(error, id);
  } else if (menu->clickedNow(id) < 0) {
    return unknownItem(error, id);
  }
  return sd_bus_reply_method_return(call, "");
}

// Runs the events in order and replies with the unknown ids. With two rows, events for 1 and 9
// return 9 in the list, while an event for 9 alone makes the whole call fail. An empty group gets
// an empty list.
int DbusMenu::eventGroup(sd_bus_message* call, void* self, sd_bus_error* error) {
  auto* menu = static_cast<DbusMenu*>(self);
  std::vector<int> unknown;
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  int count = 0;
  // Entering gives 0 at the end of the array, which ends the loop without an error. If a later
  // entry cannot be read, clicks before it have already been passed on.
  while (r >= 0 && (r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
    int id = 0;
    const char* kind = nullptr;
    if ((r = sd_bus_message_read(call, "is", &id, &kind)) < 0) break;
    // sd-bus refuses to leave a struct that still has unread fields.
    if ((r = sd_bus_message_skip(call, "vu")) < 0) break;
    if ((r = sd_bus_message_exit_container(call)) < 0) break;
    ++count;
    const bool known = std::string_view(kind) == "clicked" ? menu->clickedNow(id) == 0 : [&] {
      std::lock_guard lock(menu->mu_);
      return menu->knownId(id);
    }();
    if (!known) unknown.push_back(id);
  }
  if (r < 0) return r;
  if (count > 0 && unknown.size() == static_cast<std::size_t>(count)) {
    return unknownItem(error, unknown.front());
  }
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_return(call, &raw)) < 0) return r;
  BusMessage reply(raw);
  r = sd_bus_message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(int));
  return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
}

// The menu is built afresh on every GetLayout: a host never needs to be told to update first.
int DbusMenu::aboutToShow(sd_bus_message* call, void*, sd_bus_error*) {
  int id = 0;
  const int r = sd_bus_message_read(call, "i", &id);
  return r < 0 ? r : sd_bus_reply_method_return(call, "b", 0);
}

// Each 0 is an element count, so the answer is two empty arrays whatever ids were asked about.
int DbusMenu::aboutToShowGroup(sd_bus_message* call, void*, sd_bus_error*) {
  const int r = sd_bus_message_skip(call, "ai");
  return r < 0 ? r : sd_bus_reply_method_return(call, "aiai", 0, 0);
}

// Serves all four properties of kVtable, told apart by name. The values are constant, so no lock
// is taken.
int DbusMenu::revisionProperty(sd_bus*, const char*, const char*, const char* property,
                               sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string_view name(property);
  if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
  if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
  if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

// The signatures must agree with what the handlers read and append; sd-bus checks a call's
// arguments against them before it runs the handler.
const sd_bus_vtable DbusMenu::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", revisionProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", revisionProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", revisionProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", revisionProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// The handlers cast their user data back to this object, so it must stay alive and in place while
// exported.
base::Status DbusMenu::exportOn(sd_bus* bus, BusSlot& slot) {
  return exportObject(bus, slot, kMenuPath, kInterface, kVtable, this, "the menu");
}

// Hosts differ in which signal they follow: every change sends LayoutUpdated, and a change to
// rows already shown also ItemsPropertiesUpdated with their new properties.
void DbusMenu::sendChanges(sd_bus* bus) {
  std::lock_guard lock(mu_);
  // Marks are taken and cleared under mu_, so a change another thread makes afterwards sets new
  // ones for the next call.
  const bool layout = std::exchange(layoutChanged_, false);
  const auto rows = std::exchange(rowsChanged_, {});
  if (!layout && rows.empty()) return;
  if (!rows.empty()) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus, &raw, kMenuPath, kInterface, "ItemsPropertiesUpdated");
    BusMessage signal(raw);
    if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
    for (Tray::RowId row : rows) {
      if (r >= 0) r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(raw, "i", idOf(row));
      if (r >= 0) r = appendProperties(raw, idOf(row), {});
      if (r >= 0) r = sd_bus_message_close_container(raw);
    }
    if (r >= 0) r = sd_bus_message_close_container(raw);
    // The second list, for removed properties, is empty: an item's set of properties never
    // shrinks.
    if (r >= 0) r = sd_bus_message_append(raw, "a(ias)", 0);
    if (r >= 0) sd_bus_send(bus, raw, nullptr);
  }
  // Parent 0 covers the whole menu. The revision can jump between signals: three rows added at the
  // start take it from 1 to 4.
  sd_bus_emit_signal(bus, kMenuPath, kInterface, "LayoutUpdated", "ui", revision_, 0);
}

}  // namespace platform::posix
