/*
 * Each task moves to a heap object that GLib holds until it has run: run_task calls it through
 * run_loop_callback and free_task deletes it.
 */
#include "shell/main_loop.h"

#include <glib.h>

#include <exception>
#include <utility>

#include "util/fatal.h"

namespace skd {
namespace {

gboolean run_task(gpointer data) {
    run_loop_callback(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main_loop(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // The null context stands for GLib's default main context.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, heap, free_task);
}

void defer_on_main_loop(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    // With the default priority instead of the idle one, steady event traffic does not keep the
    // task waiting.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, heap, free_task);
}

void run_loop_callback(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        fatal_error(e.what());
    } catch (...) {
        fatal_error("unknown error on the main thread");
    }
}

}  // namespace skd
