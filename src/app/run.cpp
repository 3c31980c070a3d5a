#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/setup.h"
#include "app/standin_parts.h"
#include "app/tray_handlers.h"
#include "shell/shell_app.h"
#include "shell/shell_plugins.h"
#include "util/fatal.h"

namespace skd {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

struct StartupWork {
    std::function<ShellContext()> build;
    std::optional<ShellContext> context;
    std::string failure;
};

void* build_context_body(void* data) {
    auto* work = static_cast<StartupWork*>(data);
    pthread_setname_np(pthread_self(), "create-context");
    try {
        work->context = work->build();
    } catch (const std::exception& e) {
        work->failure = e.what();
    } catch (...) {
        work->failure = "unknown error";
    }
    return nullptr;
}

// The compiled-in context is built on its own thread with a large stack; the
// main thread waits for it here and nowhere else.
ShellContext build_context_on_startup_thread(std::function<ShellContext()> build) {
    StartupWork work;
    work.build = std::move(build);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, build_context_body, &work);
    pthread_attr_destroy(&attributes);
    if (started != 0) fatal_error("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!work.context) fatal_error("the generated application context failed during its creation: " + work.failure);
    return std::move(*work.context);
}

}  // namespace

// The pieces of other modules, gathered here so each lands by changing one line.
AppAssembly application_assembly() {
    AppAssembly assembly;
    assembly.build_context = standin_shell_context;
    assembly.store = standin_store_plugin();
    assembly.link_rule = standin_link_rule();
    assembly.dispatcher = standin_dispatcher();
    assembly.setup_parts = standin_setup_parts();
    return assembly;
}

void run_application(AppAssembly assembly) {
    mark_main_thread();
    ShellBuilder builder;
    builder.plugins.push_back(single_instance_plugin(handle_second_instance));
    builder.plugins.push_back(shell_open_plugin(std::move(assembly.link_rule)));
    builder.plugins.push_back(std::move(assembly.store));
    builder.plugins.push_back(notification_plugin());
    builder.setup = [parts = std::move(assembly.setup_parts)](ShellApp& app) { return setup(app, parts); };
    builder.dispatcher = std::move(assembly.dispatcher);

    ShellContext context = build_context_on_startup_thread(std::move(assembly.build_context));
    auto app = ShellApp::build(std::move(builder), std::move(context));
    if (!app.ok()) fatal_error("error while running the application: " + app.error());
    app.value()->run();
}

void run() { run_application(application_assembly()); }

}  // namespace skd
