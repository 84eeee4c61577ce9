// The GTK tray icon (XEmbed status icon) and its menu, built from the menu layout.
//
// GtkStatusIcon is deprecated in GTK 3 but is the only GTK tray that delivers a left click;
// the app-indicator alternative only ever opens the menu.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>

#include "tray/tray.h"

// GtkStatusIcon and its helpers are deprecated (see above); silence that for this file only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace dravelin::tray {
namespace {

// The tray lives until the process ends; nothing of the program holds it.
struct TrayWidgets {
  shell::Application* app = nullptr;
  TrayActions actions;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::shared_ptr<TrayHostState> host;
};

// Once, kTrayHostWait after the icon was made: without a host nobody can ever see it.
gboolean on_tray_host_deadline(gpointer data) {
  auto* tray = static_cast<TrayWidgets*>(data);
  if (!gtk_status_icon_is_embedded(tray->icon)) on_tray_host_missing(*tray->app, *tray->host);
  return G_SOURCE_REMOVE;
}

// A tray that comes up late (a panel that starts after the program at login) can bring the
// window back again, so closing may hide it once more.
void on_embedded_changed(GObject*, GParamSpec*, gpointer data) {
  auto* tray = static_cast<TrayWidgets*>(data);
  if (gtk_status_icon_is_embedded(tray->icon)) tray->host->missing = false;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "dravelin-id"));
  auto* tray = static_cast<TrayWidgets*>(data);
  if (id) on_tray_menu_event(*tray->app, id, tray->actions);
}

void on_icon_activate(GtkStatusIcon*, gpointer data) {
  on_tray_icon_event(
      *static_cast<shell::Application*>(data),
      IconEvent{IconEvent::Kind::kClick, IconEvent::Button::kLeft, IconEvent::State::kUp});
}

void on_icon_popup(GtkStatusIcon* icon, guint button, guint activate_time, gpointer data) {
  gtk_menu_popup(GTK_MENU(static_cast<TrayWidgets*>(data)->menu), nullptr, nullptr,
                 gtk_status_icon_position_menu, icon, button, activate_time);
}

GtkWidget* build_menu(std::span<const MenuNode> nodes, TrayWidgets* tray) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& node : nodes) {
    GtkWidget* widget = nullptr;
    const std::string text(node.text);
    switch (node.kind) {
      case MenuNode::Kind::kSeparator:
        widget = gtk_separator_menu_item_new();
        break;
      case MenuNode::Kind::kSubmenu:
        widget = gtk_menu_item_new_with_label(text.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(node.children, tray));
        break;
      case MenuNode::Kind::kItem:
        widget = gtk_menu_item_new_with_label(text.c_str());
        g_object_set_data_full(G_OBJECT(widget), "dravelin-id",
                               g_strndup(node.id.data(), node.id.size()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), tray);
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

}  // namespace

std::expected<void, std::string> create_tray(shell::Application& app, TrayActions actions,
                                             std::shared_ptr<TrayHostState> host) {
  const auto& icon = app.default_window_icon();
  if (!icon || icon->rgba.size() != static_cast<std::size_t>(icon->width) * icon->height * 4 ||
      icon->rgba.empty()) {
    return std::unexpected(std::string("the application has no default window icon"));
  }

  auto* tray = new TrayWidgets;
  tray->app = &app;
  tray->actions = std::move(actions);
  tray->menu = build_menu(menu_layout(), tray);
  g_object_ref_sink(tray->menu);

  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                                icon->height, icon->width * 4);
  g_bytes_unref(bytes);
  tray->icon = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  if (!tray->icon) {
    g_object_unref(tray->menu);
    delete tray;
    return std::unexpected(std::string("the tray icon cannot be created"));
  }
  gtk_status_icon_set_tooltip_text(tray->icon, std::string(kTooltip).c_str());
  gtk_status_icon_set_title(tray->icon, std::string(kTooltip).c_str());
  g_signal_connect(tray->icon, "activate", G_CALLBACK(on_icon_activate), &app);
  g_signal_connect(tray->icon, "popup-menu", G_CALLBACK(on_icon_popup), tray);
  gtk_status_icon_set_visible(tray->icon, TRUE);
  tray->host = host ? std::move(host) : std::make_shared<TrayHostState>();
  g_signal_connect(tray->icon, "notify::embedded", G_CALLBACK(on_embedded_changed), tray);
  g_timeout_add_seconds(static_cast<guint>(kTrayHostWait.count()), on_tray_host_deadline, tray);
  return {};
}

}  // namespace dravelin::tray

#pragma GCC diagnostic pop
