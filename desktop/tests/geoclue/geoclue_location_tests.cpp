// The GeoClue adapter against a stand-in location service: a private message bus (its own
// dbus-daemon) stands in for the system bus, and the service of this file owns GeoClue's name
// on it, with GeoClue's manager, client and location objects. The adapter runs GeoClue's own
// client library unchanged. The suite skips only where dbus-daemon is missing.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gtk_shell/geoclue_location.hpp"

// POSIX leaves this declaration to the program. The daemon is spawned with it and so inherits the
// environment of the test process.
extern char** environ;

namespace velmora::gtk_shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBusName = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kClientPath = "/org/freedesktop/GeoClue2/Client/1";
constexpr const char* kLocationPath = "/org/freedesktop/GeoClue2/Client/1/Location/1";

// GDBus checks what arrives against this description before a handler runs: an unknown method, an
// argument of the wrong type or a write to a read-only property is answered by GDBus itself. A
// member that is missing here can therefore never reach on_call, on_get or on_set.
constexpr const char* kInterfaces = R"XML(
<node>
  <interface name="org.freedesktop.GeoClue2.Manager">
    <property name="InUse" type="b" access="read"/>
    <property name="AvailableAccuracyLevel" type="u" access="read"/>
    <method name="GetClient"><arg name="client" type="o" direction="out"/></method>
    <method name="CreateClient"><arg name="client" type="o" direction="out"/></method>
    <method name="DeleteClient"><arg name="client" type="o" direction="in"/></method>
    <method name="AddAgent"><arg name="id" type="s" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Client">
    <property name="Location" type="o" access="read"/>
    <property name="DistanceThreshold" type="u" access="readwrite"/>
    <property name="TimeThreshold" type="u" access="readwrite"/>
    <property name="DesktopId" type="s" access="readwrite"/>
    <property name="RequestedAccuracyLevel" type="u" access="readwrite"/>
    <property name="Active" type="b" access="read"/>
    <method name="Start"/>
    <method name="Stop"/>
    <signal name="LocationUpdated"><arg name="old" type="o"/><arg name="new" type="o"/></signal>
  </interface>
  <interface name="org.freedesktop.GeoClue2.Location">
    <property name="Latitude" type="d" access="read"/>
    <property name="Longitude" type="d" access="read"/>
    <property name="Accuracy" type="d" access="read"/>
    <property name="Altitude" type="d" access="read"/>
    <property name="Speed" type="d" access="read"/>
    <property name="Heading" type="d" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Timestamp" type="(tt)" access="read"/>
  </interface>
</node>
)XML";

// What the stand-in answers to a client's Start.
struct Behaviour {
    // Fix accepts the start and then signals a position; Refuse and Fail answer with two different
    // D-Bus errors; Silent accepts the start and sends no signal, so that the caller is left
    // waiting.
    enum class Start { Fix, Refuse, Fail, Silent } start = Start::Fix;
    double lat = 0;
    double lon = 0;
};

// A message bus of the test's own, from dbus-daemon with the session configuration (which
// lets any name be owned); its address stands in for the system bus's.
class PrivateBus {
public:
    // Walks PATH from the left and gives the first entry that holds an executable dbus-daemon, or
    // nothing. With "/a:/b" the first entry is characters 0 to 2, the second 3 to 5, and then from
    // is 6, past the length of 5, which ends the loop.
    static std::optional<std::string> daemon_path() {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t from = 0;
        while (from <= dirs.size()) {
            // For the last entry find gives npos. Taking the length instead keeps to + 1 from
            // wrapping round to 0, which would begin the walk again without end.
            const std::size_t to = std::min(dirs.find(':', from), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(from, to - from)) / "dbus-daemon";
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            from = to + 1;
        }
        return std::nullopt;
    }

    // Spawns the daemon with its standard output on a pipe and blocks until the address line has
    // come. False means no pipe, no process or no address; in the last case pid_ stays set, and
    // the destructor still ends the process.
    bool start(const std::string& daemon) {
        int out[2];
        if (::pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child gets the write end as descriptor 1, the one that --print-address=1 names, and
        // gives up its copy of the read end.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // --nofork keeps the daemon in the spawned process itself, so that pid_ is the process to
        // signal and to wait for.
        std::vector<std::string> args = {daemon, "--session", "--nofork", "--print-address=1"};
        // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
        // has returned. The null pointer marks the end of the list.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed above, the read below comes to an end if the daemon
        // dies without printing; with that end still open it would block for good.
        if (spawned != 0) {
            ::close(out[0]);
            // After a failed spawn the value of pid_ is unspecified, and the destructor would
            // signal any number above 0.
            pid_ = -1;
            return false;
        }
        // The address is the first line the daemon prints.
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        ::close(out[0]);
        return !address_.empty();
    }

    // Waiting after the signal reaps the process, so that no zombie stays behind. Without a
    // spawned daemon nothing happens.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// GeoClue's service as far as a client needs it: one client object and, once started, one
// location. It serves on a thread of its own, so that nothing the client library does while
// the test's thread waits can keep it from answering.
class StandIn {
public:
    // Starts the service's thread and blocks until serve reports. By then the objects are
    // registered and the name has been asked for, so a client may call as soon as the constructor
    // returns; owned() tells whether it worked.
    explicit StandIn(const std::string& address, Behaviour behaviour) : behaviour_(behaviour) {
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] { serve(address, ready); });
        owned_ = started.get();
    }

    ~StandIn() {
        // The quit is queued on the service's own context and so runs inside its loop. Called
        // directly, it could come before g_main_loop_run has begun, be lost, and leave the join
        // waiting for good.
        if (loop_) g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        // serve uses this object's members until it returns, and it releases the loop, the context
        // and the connection itself, so the members may go only after the join.
        thread_.join();
    }

    // Whether it owns GeoClue's name on the bus.
    bool owned() const { return owned_; }

    // What the client wrote and called. The service's thread fills it while the test's thread
    // reads it, so seen() hands out a copy made under the lock.
    struct Seen {
        std::string desktop_id;
        guint32 accuracy_level = 0;
        int starts = 0;
    };
    Seen seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    // The body of the service's thread: connect, register, take the name, report, run the loop,
    // release. The loop runs even after a failed step, so that the destructor can end the thread
    // in the same way whatever happened.
    void serve(const std::string& address, std::promise<bool>& ready) {
        context_ = g_main_context_new();
        // GDBus calls the handlers in the context that is the thread's default at registration.
        // Without this push they would go to the global default context, which the test's thread
        // iterates, and not to this thread.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        // This makes a connection of its own, not the shared one of g_bus_get, so it can be closed
        // at the end. The message bus flag makes it greet the daemon first, which a bus demands
        // before it grants a name.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* info = connection_ ? g_dbus_node_info_new_for_xml(kInterfaces, &error) : nullptr;
        std::vector<guint> registrations;
        bool owned = false;
        if (info) {
            // One table of handlers serves the three objects: on_call goes by the method's name,
            // on_get by the object's path, on_set by the property's name.
            static const GDBusInterfaceVTable vtable = {on_call, on_get, on_set, {}};
            const std::pair<const char*, const char*> objects[] = {
                {kManagerPath, "org.freedesktop.GeoClue2.Manager"},
                {kClientPath, "org.freedesktop.GeoClue2.Client"},
                {kLocationPath, "org.freedesktop.GeoClue2.Location"},
            };
            bool all = true;
            for (const auto& [path, name] : objects) {
                GDBusInterfaceInfo* iface = g_dbus_node_info_lookup_interface(info, name);
                // An id of 0 means that the registration failed. It is kept in the list and passed
                // over when unregistering.
                const guint id = g_dbus_connection_register_object(connection_, path, iface, &vtable, this, nullptr, nullptr);
                all = all && id != 0;
                registrations.push_back(id);
            }
            // The name is taken last, so that a client which sees it on the bus finds the objects
            // already in place.
            owned = all && own_name();
        }
        g_clear_error(&error);
        // The loop has to exist before the promise is set. The destructor may run soon after that
        // and reads loop_ and context_ without a lock, relying on the promise for the order.
        loop_ = g_main_loop_new(context_, FALSE);
        ready.set_value(owned);
        g_main_loop_run(loop_);
        for (guint id : registrations) {
            if (id) g_dbus_connection_unregister_object(connection_, id);
        }
        // Leaving the bus is what gives the name up, since the daemon drops the names of a
        // connection that ends. The test of the refusals needs this, as it builds a second service
        // on the same bus.
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (info) g_dbus_node_info_unref(info);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    // Waits up to five seconds for the daemon's answer. Because of the flag, a name that another
    // connection holds gives a plain refusal and no place in a queue; a failed call counts as not
    // owned too.
    bool own_name() {
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", kBusName, 4u /* do not queue */),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply) return false;
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        return result == 1;  // the primary owner
    }

    // Runs on the service's thread. Each path must answer the invocation exactly once: the
    // answering call uses it up, and a path without one would leave the client waiting for its
    // timeout.
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<StandIn*>(data);
        const std::string_view m = method;
        if (m == "GetClient" || m == "CreateClient") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
            return;
        }
        // These are accepted without effect: the count of starts and located_ keep their values. A
        // null value makes an empty reply, which fits methods without results.
        if (m != "Start") {
            // Stop, DeleteClient, AddAgent.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        {
            // Counted before the behaviour is looked at, so that a refused or failed start shows
            // as 1 as well. The lock is released before the answer goes out.
            std::lock_guard lock(s->mutex_);
            ++s->seen_.starts;
        }
        switch (s->behaviour_.start) {
        case Behaviour::Start::Refuse:
            // What GeoClue answers when its agent, or the user through it, says no.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "'app.velmora.desktop' disallowed, no agent for UID 0");
            return;
        // The same form of answer as the refusal with another error name; the tests expect Denied
        // for the one and Failed for the other.
        case Behaviour::Start::Fail:
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "no location source");
            return;
        case Behaviour::Start::Silent:
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        case Behaviour::Start::Fix: {
            // Set before the reply and the signal, so that a client which reads Location after
            // either of them gets the location's path and not "/".
            s->located_ = true;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // The position arrives after the start, as a signal.
            GSource* later = g_idle_source_new();
            // The callback runs on this thread's loop after the handler has returned, so the reply
            // to Start goes out before the signal. The plain pointer holds because the loop ends
            // before the object does.
            g_source_set_callback(
                later,
                [](gpointer p) -> gboolean {
                    auto* self = static_cast<StandIn*>(p);
                    g_dbus_connection_emit_signal(self->connection_, nullptr, kClientPath, "org.freedesktop.GeoClue2.Client",
                                                  "LocationUpdated", g_variant_new("(oo)", "/", kLocationPath), nullptr);
                    return G_SOURCE_REMOVE;
                },
                s, nullptr);
            // g_idle_add would use the global default context, which the test's thread iterates.
            // The context keeps a reference of its own, so the local one is given up next.
            g_source_attach(later, s->context_);
            g_source_unref(later);
            return;
        }
        }
    }

    // The path picks the group of properties; what is neither manager nor client is the location,
    // the one other path registered. GDBus takes over the floating value that is returned, and
    // null has to come with error set.
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* property,
                            GError** error, gpointer data) {
        auto* s = static_cast<StandIn*>(data);
        const std::string_view p = property;
        const Seen seen = s->seen();
        if (std::string_view(path) == kManagerPath) {
            if (p == "InUse") return g_variant_new_boolean(seen.starts > 0);
            if (p == "AvailableAccuracyLevel") return g_variant_new_uint32(8);
        } else if (std::string_view(path) == kClientPath) {
            if (p == "Location") return g_variant_new_object_path(s->located_ ? kLocationPath : "/");
            if (p == "DistanceThreshold" || p == "TimeThreshold") return g_variant_new_uint32(0);
            if (p == "DesktopId") return g_variant_new_string(seen.desktop_id.c_str());
            if (p == "RequestedAccuracyLevel") return g_variant_new_uint32(seen.accuracy_level);
            if (p == "Active") return g_variant_new_boolean(seen.starts > 0);
        } else {
            if (p == "Latitude") return g_variant_new_double(s->behaviour_.lat);
            if (p == "Longitude") return g_variant_new_double(s->behaviour_.lon);
            if (p == "Accuracy") return g_variant_new_double(1000);
            if (p == "Altitude" || p == "Speed" || p == "Heading") return g_variant_new_double(-1);
            if (p == "Description") return g_variant_new_string("");
            if (p == "Timestamp") return g_variant_new("(tt)", guint64{1716026400}, guint64{0});
        }
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    // Keeps the two values the tests look at. A write to either threshold is accepted and dropped,
    // and on_get goes on answering 0. The typed getters fit because GDBus has already turned away
    // values of another type.
    static gboolean on_set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                           GVariant* value, GError**, gpointer data) {
        auto* s = static_cast<StandIn*>(data);
        const std::string_view p = property;
        std::lock_guard lock(s->mutex_);
        if (p == "DesktopId") s->seen_.desktop_id = g_variant_get_string(value, nullptr);
        if (p == "RequestedAccuracyLevel") s->seen_.accuracy_level = g_variant_get_uint32(value);
        return TRUE;
    }

    // Constant from construction on, so the service's thread reads it without the lock.
    const Behaviour behaviour_;
    // Started in the constructor's body, when the members below are already initialised; from the
    // initialiser list it would run before them.
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    bool owned_ = false;
    bool located_ = false;  // the service's thread only
    mutable std::mutex mutex_;
    Seen seen_;
};

// One daemon serves the whole suite, while GoogleTest builds a new fixture, and so a new adapter,
// for each test. A test that needs the service makes its own StandIn with the answers it wants.
class GeoclueAdapter : public ::testing::Test {
protected:
    // Returns quietly when something is missing, and SetUp then tells the cases apart: no daemon
    // installed skips the test, a daemon without an address fails it.
    static void SetUpTestSuite() {
        const auto daemon = PrivateBus::daemon_path();
        if (!daemon) return;
        bus_ = new PrivateBus;
        // The address has to be in the environment before GIO first opens its shared connection to
        // the system bus, hence here and not in a test.
        if (!bus_->start(*daemon)) return;
        // GeoClue's client library speaks to the system bus: here it is the private one. The
        // desktop portal is never asked outside a sandbox.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        ::unsetenv("GTK_USE_PORTAL");
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override {
        if (!PrivateBus::daemon_path()) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_TRUE(bus_ && !bus_->address().empty()) << "dbus-daemon did not start";
        location.set_desktop_id("app.velmora.desktop");
    }

    // Runs the main loop until the adapter answers or `seconds` pass; the answers it gave.
    std::vector<platform::LocationReport> ask(double seconds, std::function<void()> after_start = {}) {
        std::vector<platform::LocationReport> answers;
        // The callback refers to the local vector, which lives through finish and the settling
        // below. A second or late report would therefore land in answers and break the tests'
        // checks of its size.
        location.start(1, [&answers](platform::LocationReport r) { answers.push_back(std::move(r)); });
        if (after_start) after_start();
        // The iterations do not block, and a short sleep follows each, so that the deadline is
        // noticed even when no event arrives.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (answers.empty() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
        location.finish(1);
        // Whatever GeoClue's library still does after the end (it deletes its client) is let
        // through, and must change nothing.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (std::chrono::steady_clock::now() < settled) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
        return answers;
    }

    static inline PrivateBus* bus_ = nullptr;
    GeoclueLocation location;
};

TEST_F(GeoclueAdapter, GivesThePositionOfTheServiceAndNamesTheApplication) {
    StandIn service(bus_->address(), {Behaviour::Start::Fix, 35.3717, 138.9270});
    ASSERT_TRUE(service.owned());
    // Twenty seconds is a limit, not a wait: once an answer is in, ask returns after about 100 ms
    // more.
    const auto answers = ask(20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, platform::LocationReport::Kind::Fix) << answers[0].error;
    // The coordinates cross the bus as 64-bit doubles, so they are expected back without rounding.
    EXPECT_DOUBLE_EQ(answers[0].lat, 35.3717);
    EXPECT_DOUBLE_EQ(answers[0].lon, 138.9270);
    // GeoClue's agent asks the user in the application's name, its desktop file: the bundle
    // identifier; a city's accuracy is all the weather needs.
    const auto seen = service.seen();
    EXPECT_EQ(seen.desktop_id, "app.velmora.desktop");
    EXPECT_EQ(seen.accuracy_level, 4u);
    EXPECT_EQ(seen.starts, 1);
}

TEST_F(GeoclueAdapter, AStartTheServiceRefusesIsDeniedAndAnyOtherFailureIsNoPosition) {
    struct Case {
        Behaviour::Start start;
        platform::LocationReport::Kind kind;
    };
    // Both turns use the same adapter and the same request number, so the second also shows that a
    // finished request does not stand in the way of the next.
    for (const Case c : {Case{Behaviour::Start::Refuse, platform::LocationReport::Kind::Denied},
                         Case{Behaviour::Start::Fail, platform::LocationReport::Kind::Failed}}) {
        StandIn service(bus_->address(), {c.start, 0, 0});
        ASSERT_TRUE(service.owned());
        const auto answers = ask(20);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].kind, c.kind) << answers[0].error;
        EXPECT_EQ(service.seen().starts, 1);
    }
}

// No StandIn is made here, so nothing in this test takes GeoClue's name on the private bus. The
// report has to carry a text besides its kind.
TEST_F(GeoclueAdapter, WithoutTheServiceOnTheBusThereIsNoPosition) {
    const auto answers = ask(20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].kind, platform::LocationReport::Kind::Failed);
    EXPECT_FALSE(answers[0].error.empty());
}

TEST_F(GeoclueAdapter, ARequestEndedBeforeThePositionCameIsNeverAnswered) {
    // The service takes the start and sends no position: the command's wait ends the request.
    StandIn service(bus_->address(), {Behaviour::Start::Silent, 1, 2});
    ASSERT_TRUE(service.owned());
    // Here the limit is reached: ask waits the full 1.5 s, ends the request and dispatches for
    // another 100 ms, in which a late report would show.
    const auto answers = ask(1.5);
    EXPECT_TRUE(answers.empty());
    // The request did reach the service, so the silence is not that of a start that was never
    // sent.
    EXPECT_EQ(service.seen().starts, 1);
}

}  // namespace
}  // namespace velmora::gtk_shell
