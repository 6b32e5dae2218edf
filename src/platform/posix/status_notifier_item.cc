/*
 * Serves the tray icon to whatever host shows it. Setters store a new image or tooltip under the
 * mutex and raise a flag; sendChanges later turns the flags into signals, and the host answers
 * those by reading the property again, which lands in the getters below. exportOn ties the vtable
 * to this item, so the static callbacks get it back as their userdata. Fixed properties and
 * ignored calls touch no item state and take no lock.
 */
#include "platform/posix/status_notifier_item.h"

#include <utility>

#include "platform/posix/dbus_menu.h"

namespace platform::posix {
namespace {

constexpr char kTitle[] = "Quenlark Companion";
constexpr char kId[] = "quenlark-companion";

// Writes an array of (width, height, bytes) structs. `r` carries the first failure: once it is
// negative the remaining steps are skipped and that code is returned. An empty list still gives a
// valid, empty array.
int appendPixmaps(sd_bus_message* m, const std::vector<Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const Pixmap& p : pixmaps) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  return r < 0 ? r : sd_bus_message_close_container(m);
}

}  // namespace

// Nothing is sent from here, so a caller on another thread never touches the bus connection.
// Several calls before the next sendChanges end in one signal, and the host reads the last image.
void StatusNotifierItem::setPixmaps(std::vector<Pixmap> pixmaps) {
  std::lock_guard lock(mu_);
  pixmaps_ = std::move(pixmaps);
  iconChanged_ = true;
}

void StatusNotifierItem::setTooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  tooltip_ = text;
  tooltipChanged_ = true;
}

// One getter for all the constant properties, told apart by the name sd-bus passes in. The type
// appended must match the signature the vtable gives for that name. Names not tested here fall
// through to the empty string at the end, so a new property of another type needs its own branch.
int StatusNotifierItem::fixedProperty(sd_bus*, const char*, const char*, const char* property,
                                      sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string_view name(property);
  if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
  if (name == "Id") return sd_bus_message_append(reply, "s", kId);
  if (name == "Title") return sd_bus_message_append(reply, "s", kTitle);
  if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
  if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
  // A left click on the icon opens the menu, where the host lets the item ask for that.
  if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 1);
  if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
    // The 0 is the element count of the array, so no struct fields follow it.
    return sd_bus_message_append(reply, "a(iiay)", 0);
  }
  // The icon names: none, the pixmaps stand for them.
  return sd_bus_message_append(reply, "s", "");
}

int StatusNotifierItem::iconPixmap(sd_bus*, const char*, const char*, const char*,
                                   sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  // Held while the pixels are copied into the reply, as setPixmaps may replace the vector from
  // another thread.
  std::lock_guard lock(item->mu_);
  return appendPixmaps(reply, item->pixmaps_);
}

// The tooltip's text is its title; it has no icon of its own and no second line.
int StatusNotifierItem::toolTip(sd_bus*, const char*, const char*, const char*,
                                sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* item = static_cast<StatusNotifierItem*>(self);
  std::lock_guard lock(item->mu_);
  // The fields in order: icon name, icon pixmaps, title, text.
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = appendPixmaps(reply, {});
  // The strings are copied into the message, so the pointer from c_str() need only last for this
  // call, which the lock ensures.
  if (r >= 0) r = sd_bus_message_append(reply, "ss", item->tooltip_.c_str(), "");
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Activate, SecondaryActivate, ContextMenu and Scroll: the menu is all there is, and with
// ItemIsMenu the host opens it itself.
int StatusNotifierItem::ignoreCall(sd_bus_message* call, void*, sd_bus_error*) {
  // The empty reply tells the caller that the call is done; without one it would wait for its
  // timeout.
  return sd_bus_reply_method_return(call, "");
}

// The CONST flag promises hosts that a value will not change while the object exists, so they may
// cache it; a property that becomes changeable must lose the flag. The offset 0 in the entries
// passes the userdata on unchanged, which is what lets iconPixmap and toolTip cast it straight to
// the item.
const sd_bus_vtable StatusNotifierItem::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", fixedProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", fixedProperty, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    // Changes are announced by the item's own signals, not PropertiesChanged.
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", iconPixmap, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", toolTip, 0, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", ignoreCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// `this` is handed over as a bare pointer, so the item must stay alive for as long as `slot` is
// held.
base::Status StatusNotifierItem::exportOn(sd_bus* bus, BusSlot& slot) {
  return exportObject(bus, slot, kItemPath, kItemInterface, kVtable, this, "the tray icon");
}

// The flags are read and cleared in one step under the lock, and the signals go out after it is
// released, so setters do not wait for the bus. A change made after the exchange raises its flag
// again and is announced by the next call.
void StatusNotifierItem::sendChanges(sd_bus* bus) {
  bool icon, tooltip;
  {
    std::lock_guard lock(mu_);
    icon = std::exchange(iconChanged_, false);
    tooltip = std::exchange(tooltipChanged_, false);
  }
  if (icon) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", nullptr);
  if (tooltip) sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewToolTip", nullptr);
}

}  // namespace platform::posix
