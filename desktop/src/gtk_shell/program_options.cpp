/*
 * Gathers what the program needs to start: shell factory, library services, identity and embedded
 * files with their policy.
 */
#include "gtk_shell/program_options.hpp"

#include "app/build_info.hpp"
#include "program/library_store.hpp"
#include "gtk_shell/gtk_shell.hpp"
#include "platform/system_clock.hpp"

namespace velmora::gtk_shell {

program::RunOptions program_options() {
    // Static because the captureless lambda below reads it each time it is called, after this
    // function has returned.
    static const platform::SystemClock clock;
    program::RunOptions options;
    options.make_shell = make_shell;
    options.setup_services = program::library_store_services([] { return clock.monotonic_ms(); });
    options.setup_services.start_background_tasks = true;
    options.bundle_identifier = std::string(app::bundle_id());
    options.files = embedded::files();
    options.content_security_policy = embedded::content_security_policy();
    return options;
}

}  // namespace velmora::gtk_shell
