// The program's entry: everything starts in `run`.
#include "app/build_info.hpp"
#include "app/run.hpp"
#include "app/library_store.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/system_clock.hpp"

int main(int argc, char** argv) {
    using namespace velmora;
    static const platform::SystemClock clock;
    app::RunOptions options;
    options.make_shell = platform::gtk::make_shell;
    options.setup_services = app::library_store_services([] { return clock.monotonic_ms(); });
    options.bundle_identifier = std::string(app::bundle_id());
    options.files = embedded::files();
    return app::run(argc, argv, options);
}
