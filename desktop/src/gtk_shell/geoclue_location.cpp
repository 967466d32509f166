/*
 * Runs location requests by id through GeoClue and reports a position, a refusal or a failure.
 * Each request is shared between the table and the asynchronous call, so either may let go first.
 * Answering does not remove it from the table: it stays, with its GeoClue object, until it is
 * finished, replaced under the same id, or the provider is destroyed.
 */
#include "gtk_shell/geoclue_location.hpp"

#include <gio/gio.h>
#include <geoclue.h>

namespace velmora::gtk_shell {

// One request: alive in the table until `finish`, and in GeoClue's callback until it ran.
struct GeoclueLocation::Pending {
    GCancellable* cancellable = g_cancellable_new();
    GClueSimple* simple = nullptr;
    std::function<void(platform::LocationReport)> answer;
    // Set before the cancellable is cancelled, so that a result already on its way is not
    // answered.
    bool finished = false;
    ~Pending() {
        if (simple) g_object_unref(simple);
        g_object_unref(cancellable);
    }
};

namespace {

void on_ready(GObject*, GAsyncResult* result, gpointer user_data) {
    // Takes back the reference that `start` allocated. It also keeps the request alive if the
    // answer calls `finish`, which erases the table's reference.
    std::unique_ptr<std::shared_ptr<GeoclueLocation::Pending>> held(
        static_cast<std::shared_ptr<GeoclueLocation::Pending>*>(user_data));
    auto& pending = **held;
    GError* error = nullptr;
    GClueSimple* simple = gclue_simple_new_finish(result, &error);
    if (!simple) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
        platform::LocationReport report{
            denied ? platform::LocationReport::Kind::Denied : platform::LocationReport::Kind::Failed, 0, 0,
            error && error->message ? error->message : "no location"};
        g_clear_error(&error);
        // A cancelled request ends silently, as the cancelling is done by this class itself.
        if (!cancelled && !pending.finished) pending.answer(std::move(report));
        return;
    }
    // Success can still arrive after a cancel; the new object is not stored then, so it is
    // released here.
    if (pending.finished) {
        g_object_unref(simple);
        return;
    }
    pending.simple = simple;  // released by `finish`, which also stops GeoClue's client
    GClueLocation* where = gclue_simple_get_location(simple);
    if (!where) {
        pending.answer({platform::LocationReport::Kind::Failed, 0, 0, "GeoClue gave no location"});
        return;
    }
    pending.answer({platform::LocationReport::Kind::Fix, gclue_location_get_latitude(where),
                    gclue_location_get_longitude(where), {}});
}

}  // namespace

GeoclueLocation::~GeoclueLocation() {
    for (auto& [id, pending] : requests_) {
        pending->finished = true;
        g_cancellable_cancel(pending->cancellable);
    }
}

bool GeoclueLocation::services_enabled() const {
    // The desktop's switch for location, where the desktop has one; without it, GeoClue decides.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return true;
    // GSettings ends the process when asked for a schema or key that is not installed, so both are
    // looked up before the settings object is made.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.location", TRUE);
    if (!schema) return true;
    const bool has_key = g_settings_schema_has_key(schema, "enabled");
    g_settings_schema_unref(schema);
    if (!has_key) return true;
    GSettings* settings = g_settings_new("org.gnome.system.location");
    const bool enabled = g_settings_get_boolean(settings, "enabled");
    g_object_unref(settings);
    return enabled;
}

void GeoclueLocation::start(std::uint64_t id, std::function<void(platform::LocationReport)> answer) {
    auto pending = std::make_shared<Pending>();
    pending->answer = std::move(answer);
    // An id used again silences its earlier request first; that one then lives only until its
    // callback has run.
    if (auto old = requests_.find(id); old != requests_.end()) {
        old->second->finished = true;
        g_cancellable_cancel(old->second->cancellable);
    }
    requests_[id] = pending;
    // The callback owns a heap copy of the shared pointer. GIO calls back once even after a
    // cancel, so the copy is freed in `on_ready`.
    gclue_simple_new(desktop_id_.c_str(), GCLUE_ACCURACY_LEVEL_CITY, pending->cancellable, on_ready,
                     new std::shared_ptr<Pending>(pending));
}

void GeoclueLocation::finish(std::uint64_t id) {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    it->second->finished = true;
    g_cancellable_cancel(it->second->cancellable);
    // If the callback has already run, this drops the last reference and the destructor releases
    // the GeoClue object; otherwise the request lasts until the callback returns.
    requests_.erase(it);
}

}  // namespace velmora::gtk_shell
