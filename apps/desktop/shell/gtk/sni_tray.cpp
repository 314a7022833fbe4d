// StatusNotifierItem (org.kde.StatusNotifierItem) with a com.canonical.dbusmenu
// menu, spoken directly over GDBus: Activate is the left click, the host
// reads and clicks the menu through GetLayout and Event.
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>

#include "apps/desktop/shell/gtk/app_icon.h"
#include "apps/desktop/shell/gtk/backend.h"
#include "pkg/base/log.h"

namespace desktop::shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Hosts learn this path from the item's Menu property, so the menu object has to be exported here.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemIface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuIface = "com.canonical.dbusmenu";
// Also passed as the interface name when tryRegister() calls the watcher.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before onMethodCall() sees them, so the
// g_variant_get() formats below must match the argument types given here. The same holds for the
// values that itemProperty() and menuProperty() return. A method or property added here needs a
// branch in the matching function.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

// Parsed on the first call and kept for the life of the process, so every tray shares one
// description and the interface pointers looked up in it stay valid.
GDBusNodeInfo* nodeInfo() {
  static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// dbusmenu reads "_" as a mnemonic mark; a literal one is doubled.
std::string menuLabel(const std::string& text) {
  // For example, "my_host" becomes "my__host", which a host shows as "my_host" instead of
  // underlining the h.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Tells whether a host asked for this property. An empty list means all of them, as does a null
// one, which GetProperty passes to get the full set.
bool wanted(GVariant* names, const char* name) {
  if (names == nullptr || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* n = nullptr;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &n)) {
    if (std::strcmp(n, name) == 0) return true;
  }
  return false;
}

// The properties of one item (id 0 is the root).
GVariant* itemProperties(const MenuItem* item, GVariant* names) {
  // Returns a floating dictionary, which the container it is put into takes over; a caller that
  // keeps it must sink it first. A null item is described as the root, so callers have to sort out
  // unknown ids beforehand.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (item == nullptr) {
    // Marks the root as having children, so that hosts read the items under it.
    if (wanted(names, "children-display")) g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (item->isSeparator()) {
    // A separator has no label or enabled state, only its type.
    if (wanted(names, "type")) g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  } else {
    if (wanted(names, "label")) g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menuLabel(item->text()).c_str()));
    if (wanted(names, "enabled")) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    if (wanted(names, "visible")) g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// The element type is given explicitly because an array without children has nothing to infer it
// from.
GVariant* emptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Exports both objects, then asks for a bus name and watches for the watcher. The two answers
// arrive later from the main loop in either order, and tryRegister() acts once both are in. On an
// early return the tray stays unreachable, and shutdown() releases whatever was set up by then.
SniTray::SniTray(GlibShellApp& app) : app_(app) {
  if (!app_.toolkitReady()) return;  // inert: run() reports why
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    setReachable(false, fmt::format("no session bus ({})", error->message));
    g_error_free(error);
    return;
  }
  // One table serves both objects; the handlers tell them apart by interface name. The null entry
  // is the property setter, as every property is read-only.
  static const GDBusInterfaceVTable vtable = {&SniTray::onMethodCall, &SniTray::onGetProperty, nullptr, {}};
  itemRegistration_ = g_dbus_connection_register_object(bus_, kItemPath, g_dbus_node_info_lookup_interface(nodeInfo(), kItemIface),
                                                        &vtable, this, nullptr, &error);
  // The menu is tried only after the item succeeded, so error holds at most one failure when it is
  // read below.
  if (itemRegistration_ != 0) {
    menuRegistration_ = g_dbus_connection_register_object(
        bus_, kMenuPath, g_dbus_node_info_lookup_interface(nodeInfo(), kMenuIface), &vtable, this, nullptr, &error);
  }
  if (itemRegistration_ == 0 || menuRegistration_ == 0) {
    setReachable(false, fmt::format("could not export the tray entry ({})", error->message));
    g_error_free(error);
    return;
  }
  // The counter keeps names apart when one process creates several trays: process 4242 gets
  // org.kde.StatusNotifierItem-4242-1, then -2.
  static int counter = 0;
  busName_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++counter);
  // Asked for only after both objects are exported, so a host that sees the name finds them there.
  // The callbacks get a plain pointer to this object, which is why shutdown() has to give up the
  // name and the watch.
  ownId_ = g_bus_own_name_on_connection(bus_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, &SniTray::onNameAcquired,
                                        &SniTray::onNameLost, this, nullptr);
  // Called at once (from the main loop) when the watcher is absent, and
  // again whenever it appears or restarts.
  watchId_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &SniTray::onWatcherAppeared, &SniTray::onWatcherVanished, this, nullptr);
}

SniTray::~SniTray() { shutdown(); }

// Takes the tray off the bus. It can run more than once, as the destructor calls it again: each id
// and pointer is cleared after its release, so a second run finds nothing to release.
void SniTray::shutdown() {
  // Makes a registration reply that is still on its way see an expired pointer in onRegistered()
  // and leave this object alone.
  alive_.reset();
  // The menu's change handler captures this object, so it is taken out before the tray goes away.
  if (menu()) menu()->onChange(nullptr);
  if (watchId_ != 0) g_bus_unwatch_name(watchId_);
  if (ownId_ != 0) g_bus_unown_name(ownId_);
  // The registrations are removed while the connection reference is still held; dropping it comes
  // last.
  if (bus_ != nullptr) {
    if (itemRegistration_ != 0) g_dbus_connection_unregister_object(bus_, itemRegistration_);
    if (menuRegistration_ != 0) g_dbus_connection_unregister_object(bus_, menuRegistration_);
    g_object_unref(bus_);
  }
  watchId_ = ownId_ = itemRegistration_ = menuRegistration_ = 0;
  for (GVariant** cached : {&iconPixmaps_, &attentionPixmaps_}) {
    // The exchange nulls the cache before the unref, so a later shutdown() cannot release the same
    // icon twice.
    if (*cached != nullptr) g_variant_unref(std::exchange(*cached, nullptr));
  }
  bus_ = nullptr;
  // Set directly instead of through setReachable(), so a deliberate shutdown neither logs an
  // outage nor calls back into the application.
  reachable_ = false;
}

// Records whether the entry is known to be shown. The application is told only when a reachable
// tray is lost, not when one that never worked fails again or when it comes back.
void SniTray::setReachable(bool reachable, const std::string& why) {
  const bool was = reachable_;
  reachable_ = reachable;
  if (reachable) {
    // Arms the log again, so each outage costs one line: if the name is lost and then the watcher
    // vanishes, only the first reason is logged.
    unavailableLogged_ = false;
    return;
  }
  if (!unavailableLogged_) {
    unavailableLogged_ = true;
    base::logf("tray: unavailable, {}; closing the window minimises it instead of hiding it", why);
  }
  if (was) app_.trayReachabilityChanged(false);
}

// One half of what tryRegister() needs; onWatcherAppeared() brings the other. Whichever comes
// second sends the registration.
void SniTray::onNameAcquired(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->nameOwned_ = true;
  tray->tryRegister();
}

void SniTray::onNameLost(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->nameOwned_ = false;
  tray->setReachable(false, "its D-Bus name was lost");
}

// Runs again after a watcher restart. A new watcher knows nothing of this entry, so the
// registration is repeated under the same bus name.
void SniTray::onWatcherAppeared(GDBusConnection*, const char*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->watcherPresent_ = true;
  tray->tryRegister();
}

void SniTray::onWatcherVanished(GDBusConnection*, const char*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  tray->watcherPresent_ = false;
  tray->setReachable(false, "no StatusNotifierWatcher on the session bus");
}

namespace {
// Travels with the asynchronous call. The raw pointer may be used only while alive has not
// expired, as the reply can arrive after the tray is gone.
struct Registration {
  std::weak_ptr<int> alive;  // expires when the tray shuts down
  SniTray* tray;
};
}  // namespace

// Does nothing until the name is owned and the watcher is present, so both callbacks can call it
// without knowing about each other. Reachability is left as it is until onRegistered() gets the
// answer.
void SniTray::tryRegister() {
  if (!nameOwned_ || !watcherPresent_ || bus_ == nullptr) return;
  // Until the watcher answers, the entry is not known to be shown.
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         &SniTray::onRegistered, new Registration{alive_, this});
}

void SniTray::onRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  // Owns the data allocated in tryRegister(), so it is freed on every path, including when the
  // tray no longer exists.
  std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
  GError* error = nullptr;
  // Finished even for a tray that is gone, because the reply and the error have to be collected
  // and freed.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  if (!registration->alive.expired()) {
    if (error == nullptr) {
      registration->tray->setReachable(true, "");
    } else {
      registration->tray->setReachable(false, fmt::format("the StatusNotifierWatcher refused the entry ({})", error->message));
    }
  }
  if (error != nullptr) g_error_free(error);
}

// The NewTitle and NewToolTip signals carry no value: a host that receives them reads the
// properties again and gets the current label from itemProperty(). Only the label signal brings
// its text along.
void SniTray::labelChangedImpl() {
  emitSignal(kItemPath, kItemIface, "NewTitle", nullptr);
  emitSignal(kItemPath, kItemIface, "NewToolTip", nullptr);
  emitSignal(kItemPath, kItemIface, "XAyatanaNewLabel", g_variant_new("(ss)", label().c_str(), label().c_str()));
}

void SniTray::attentionChangedImpl() {
  // The status string here has to match what itemProperty() returns for Status, since hosts may
  // take it from either.
  emitSignal(kItemPath, kItemIface, "NewAttentionIcon", nullptr);
  emitSignal(kItemPath, kItemIface, "NewStatus", g_variant_new("(s)", attention() ? "NeedsAttention" : "Active"));
}

// Returns a new reference on each call. GDBus drops one when it has sent a property value, so
// without the extra reference the cached icon would be freed after the first read.
GVariant* SniTray::pixmaps(AppIcon icon) const {
  GVariant*& cached = icon == AppIcon::Attention ? attentionPixmaps_ : iconPixmaps_;
  // Rendered once, on first request: a panel asks again on every NewIcon.
  if (cached == nullptr) cached = g_variant_ref_sink(trayPixmaps(icon));
  return g_variant_ref(cached);
}

void SniTray::menuChangedImpl() {
  if (menu()) {
    // Later edits within the same menu are announced through this handler, while the signal below
    // announces the menu itself.
    menu()->onChange([this] {
      emitSignal(kMenuPath, kMenuIface, "LayoutUpdated", g_variant_new("(ui)", menu()->revision(), 0));
    });
  }
  // The parent given is 0, the root, so hosts reload the whole menu. Without a menu the revision
  // is 0, the same value layout() reports.
  emitSignal(kMenuPath, kMenuIface, "LayoutUpdated", g_variant_new("(ui)", menu() ? menu()->revision() : 0u, 0));
}

// Broadcasts a signal and takes over params, whether or not it is sent. Callers can therefore pass
// a fresh variant without checking if the tray is on the bus.
void SniTray::emitSignal(const char* path, const char* iface, const char* name, GVariant* params) {
  if (bus_ == nullptr || itemRegistration_ == 0) {
    // Nothing else will consume the floating variant here, so it is sunk and released to avoid a
    // leak.
    if (params != nullptr) g_variant_unref(g_variant_ref_sink(params));
    return;
  }
  g_dbus_connection_emit_signal(bus_, nullptr, path, iface, name, params, nullptr);
}

void SniTray::onMethodCall(GDBusConnection*, const char*, const char*, const char* iface, const char* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // The vtable is registered for two interfaces only, so whatever is not the item is the menu.
  if (std::strcmp(iface, kItemIface) == 0) {
    tray->itemMethod(method, params, invocation);
  } else {
    tray->menuMethod(method, params, invocation);
  }
}

void SniTray::itemMethod(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  if (m == "Activate") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // After the reply, from the main loop: the action may quit the
    // application, which takes this object off the bus.
    app_.post([this] { clicked(); });
    return;
  }
  if (m == "ProvideXdgActivationToken") {
    const char* token = nullptr;
    // The token is borrowed from params, which belong to the invocation, so it is handed on before
    // the reply below gives the invocation up.
    g_variant_get(params, "(&s)", &token);
    app_.setActivationToken(token);
  }
  // ContextMenu, SecondaryActivate, Scroll: nothing of our own. Hosts show
  // the dbusmenu themselves on a right click.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Builds the GetLayout reply: the revision, then the parent with its children. The menu is one
// level deep, so only the root has children and any other parent gets an empty list. Unknown
// parents must be rejected by the caller, or they would be described as the root.
GVariant* SniTray::layout(gint32 parent, GVariant* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  const MenuItem* parentItem = nullptr;
  if (parent == 0) {
    if (menu()) {
      for (const auto& item : menu()->items()) {
        // Each item carries its own empty child list, as the layout type requires one.
        // g_variant_new() uses the builder up, so every round needs a fresh one.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&children, "v",
                              g_variant_new("(i@a{sv}av)", item->id(), itemProperties(item.get(), names), &none));
      }
    }
  } else {
    parentItem = menu() ? menu()->find(parent) : nullptr;
  }
  return g_variant_new("(u(i@a{sv}av))", menu() ? menu()->revision() : 0u, parent, itemProperties(parentItem, names),
                       &children);
}

// Answers the menu's calls, each branch replying exactly once, since a reply gives up the
// invocation. Clicks are only noted here and run later through click(), after the host has its
// answer.
void SniTray::menuMethod(const char* method, GVariant* params, GDBusMethodInvocation* invocation) {
  const std::string_view m = method;
  // Id 0 is the root and is known even without a menu. For any other id, a true result also means
  // that menu() is not null, which the branches below rely on.
  const auto known = [this](gint32 id) { return id == 0 || (menu() && menu()->find(id) != nullptr); };
  if (m == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names = nullptr;
    // The @ format returns a reference of our own, so names has to be released on both the error
    // path and the normal one.
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    if (!known(parent)) {
      g_variant_unref(names);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, layout(parent, names));
    g_variant_unref(names);
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    std::vector<gint32> wantedIds;
    GVariantIter iter;
    gint32 id = 0;
    g_variant_iter_init(&iter, ids);
    while (g_variant_iter_next(&iter, "i", &id)) wantedIds.push_back(id);
    // An empty id list asks for every item; the root is not added to it.
    if (wantedIds.empty() && menu()) {
      for (const auto& item : menu()->items()) wantedIds.push_back(item->id());
    }
    for (gint32 w : wantedIds) {
      // Unknown ids are left out instead of failing the call: for ids 0 and 99, where 99 does not
      // exist, the reply holds the entry for 0 alone.
      if (!known(w)) continue;
      const MenuItem* item = w == 0 ? nullptr : menu()->find(w);
      g_variant_builder_add(&out, "(i@a{sv})", w, itemProperties(item, names));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    g_variant_unref(ids);
    g_variant_unref(names);
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (known(id)) {
      const MenuItem* item = id == 0 ? nullptr : menu()->find(id);
      // Sunk because the dictionary is only searched here and put into no container that would
      // take it over.
      GVariant* props = g_variant_ref_sink(itemProperties(item, nullptr));
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      g_variant_unref(props);
      if (value != nullptr) {
        // The format v takes its own reference to a value that is not floating, so the one from
        // the lookup is still ours to release.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
      }
    }
    // Reached for an unknown item as well as for a property the item does not have, such as
    // "label" on a separator.
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no property %s on item %d",
                                          name, id);
    return;
  }
  const auto click = [this](gint32 id) {
    // After the reply, from the main loop, and by id: the action may change
    // the menu or quit the application.
    app_.post([this, id] {
      // Looked up again when the posted task runs: the menu or the item may have gone since the
      // click arrived, and then nothing happens.
      if (!menu()) return;
      if (const MenuItem* item = menu()->find(id)) item->click();
    });
  };
  if (m == "Event") {
    gint32 id = 0;
    const char* eventId = nullptr;
    // The null pointers skip the event's data and timestamp, which play no part here.
    g_variant_get(params, "(i&svu)", &id, &eventId, nullptr, nullptr);
    if (!known(id)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "unknown menu item %d", id);
      return;
    }
    // Compared before the reply because eventId points into params, which may be freed together
    // with the invocation.
    const bool clicked = std::strcmp(eventId, "clicked") == 0;
    // Other events, such as hovering, get the same empty answer and have no further effect.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (clicked) click(id);
    return;
  }
  if (m == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(params, "(a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const char* eventId = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    // Collected first and posted after the reply, in the order the host sent them. Unknown ids go
    // into the error list while the known ones still take effect.
    std::vector<gint32> clicks;
    while (g_variant_iter_next(events, "(i&svu)", &id, &eventId, &data, &timestamp)) {
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
      } else if (std::strcmp(eventId, "clicked") == 0) {
        clicks.push_back(id);
      }
      // Each step of the iterator hands out a new reference to the event's data, so it is dropped
      // even though the data is not used.
      g_variant_unref(data);
    }
    g_variant_iter_free(events);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (gint32 c : clicks) click(c);
    return;
  }
  if (m == "AboutToShow") {
    // FALSE tells the host that its copy of the layout needs no refresh; changes are announced
    // through LayoutUpdated instead.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    // A null builder stands for an empty array here, because the format spells out the element
    // type.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s", method);
}

// Serves single reads and, property by property, GetAll. GDBus takes over the returned reference;
// a null result must come with error set, which is done here for both interfaces.
GVariant* SniTray::onGetProperty(GDBusConnection*, const char*, const char*, const char* iface, const char* property,
                                 GError** error, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  GVariant* value = std::strcmp(iface, kItemIface) == 0 ? tray->itemProperty(property) : tray->menuProperty(property);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return value;
}

// Values are computed from the current label, attention state and settings on each read, so a
// signal only has to tell hosts to read again. Null means the name is unknown.
GVariant* SniTray::itemProperty(std::string_view name) const {
  const std::string& appName = app_.settings().name;
  // The Id must not be empty, so an application without a name falls back to "app".
  const std::string id = appName.empty() ? "app" : appName;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(id.c_str());
  if (name == "Title") return g_variant_new_string(label().c_str());
  if (name == "Status") return g_variant_new_string(attention() ? "NeedsAttention" : "Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconThemePath") return g_variant_new_string("");
  if (name == "IconName") {
    // The themed name only where the theme has it (an installed copy);
    // otherwise hosts draw the pixmaps. Looked up here alone: it touches the
    // disk, and panels read the other properties often.
    const std::string& themed = app_.settings().iconName;
    // An empty name sends hosts to IconPixmap, so an icon appears even where the theme does not
    // have this one.
    return g_variant_new_string(!themed.empty() && themeHasIcon(themed) ? themed.c_str() : "");
  }
  if (name == "IconPixmap") return pixmaps(AppIcon::Normal);
  if (name == "AttentionIconPixmap") return pixmaps(AppIcon::Attention);
  if (name == "OverlayIconPixmap") return emptyPixmaps();
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", emptyPixmaps(), label().c_str(), "");
  // FALSE asks hosts to send Activate on a left click rather than open the menu.
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide") return g_variant_new_string(label().c_str());
  return nullptr;
}

// These values are fixed; the menu's contents travel through menuMethod() instead.
GVariant* SniTray::menuProperty(std::string_view name) const {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

}  // namespace desktop::shell::gtk
