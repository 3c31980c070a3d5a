#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/setup.h"
#include "app/standin_parts.h"
#include "app/tray_handlers.h"
#include "shell/shell_app.h"
#include "shell/shell_plugins.h"
#include "util/fatal.h"

namespace skd {
namespace {

constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

// The pieces of other modules, gathered in one place so each lands by changing
// one line here.
ShellContext build_shell_context() { return standin_shell_context(); }

ShellPlugin store_plugin() { return standin_store_plugin(); }

LinkRule link_rule() { return standin_link_rule(); }

CommandDispatcher command_dispatcher() { return standin_dispatcher(); }

SetupParts setup_parts() { return standin_setup_parts(); }

struct StartupWork {
    std::optional<ShellContext> context;
    std::string failure;
};

void* build_context_body(void* data) {
    auto* work = static_cast<StartupWork*>(data);
    pthread_setname_np(pthread_self(), "create-context");
    try {
        work->context = build_shell_context();
    } catch (const std::exception& e) {
        work->failure = e.what();
    } catch (...) {
        work->failure = "unknown error";
    }
    return nullptr;
}

// The compiled-in context is built on its own thread with a large stack; the
// main thread waits for it here and nowhere else.
ShellContext build_context_on_startup_thread() {
    StartupWork work;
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

void run() {
    mark_main_thread();
    ShellBuilder builder;
    builder.plugins.push_back(single_instance_plugin(handle_second_instance));
    builder.plugins.push_back(shell_open_plugin(link_rule()));
    builder.plugins.push_back(store_plugin());
    builder.plugins.push_back(notification_plugin());
    builder.setup = [parts = setup_parts()](ShellApp& app) { return setup(app, parts); };
    builder.dispatcher = command_dispatcher();

    ShellContext context = build_context_on_startup_thread();
    auto app = ShellApp::build(std::move(builder), std::move(context));
    if (!app.ok()) fatal_error("error while running the application: " + app.error());
    app.value()->run();
}

}  // namespace skd
